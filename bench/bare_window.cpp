// The reference for start-up: a bare Qt Widgets window (QApplication, QMainWindow, QLabel)
// that prints the monotonic time of its first paint and ends.
#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QMainWindow>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

class first_paint_reporter : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && watched->isWidgetType()) {
            timespec now{};
            ::clock_gettime(CLOCK_MONOTONIC, &now);
            std::printf("%lld\n", now.tv_sec * 1000000000LL + now.tv_nsec);
            std::fflush(nullptr);
            std::_Exit(0);
        }
        return false;
    }
};

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    first_paint_reporter reporter;
    application.installEventFilter(&reporter);
    QMainWindow window;
    window.setCentralWidget(new QLabel(QStringLiteral("Marivell")));
    window.resize(1840, 1010);
    window.show();
    return QApplication::exec();
}
