#include "shell/progress_job.h"

#include "platform/thread_priority.h"
#include "shell/app_state.h"
#include "shell/operator_seam.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <memory>
#include <thread>

namespace marivell {

std::atomic<int> progress_dialog_delay_ms{300};

namespace {
// Often enough that the end of a job is taken up at once, seldom enough to cost nothing.
constexpr int POLL_INTERVAL_MS = 20;

struct job_state {
    std::atomic<bool> cancelled{false};
    std::atomic<bool> finished{false};
};

// Until the modal dialog opens, the operator's presses and keys are dropped: the work was
// started by the window's state, which another command must not change meanwhile.
class input_hold : public QObject {
protected:
    bool eventFilter(QObject* /*watched*/, QEvent* event) override {
        switch (event->type()) {
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonRelease:
            case QEvent::MouseButtonDblClick:
            case QEvent::KeyPress:
            case QEvent::KeyRelease:
            case QEvent::Shortcut:
            case QEvent::ShortcutOverride:
            case QEvent::Wheel:
            case QEvent::Drop:
                return true;
            default:
                return false;
        }
    }
};
}  // namespace

bool run_progress_job(progress_job job) {
    auto state = std::make_shared<job_state>();
    if (!QCoreApplication::instance()) {
        job.work(state->cancelled);
        return true;
    }
    // The worker owns its body and the shared state, so a job left behind after a cancel
    // keeps what it uses.
    std::thread([state, work = std::move(job.work)] {
        lower_current_thread_priority();
        work(state->cancelled);
        state->finished.store(true);
    }).detach();

    auto hold = std::make_unique<input_hold>();
    QCoreApplication::instance()->installEventFilter(hold.get());
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(POLL_INTERVAL_MS);
    QElapsedTimer clock;
    clock.start();
    std::shared_ptr<progress_dialog> dialog;
    std::pair<int, std::string> shown{-1, {}};
    bool cancelled = false;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (!cancelled) {
            if (!dialog && clock.elapsed() >= progress_dialog_delay_ms.load()) {
                dialog = get_operator().open_progress_dialog(job.title, job.text, true);
                hold.reset();   // the modal dialog holds the window from here on
            }
            if (dialog && job.progress) {
                std::pair<int, std::string> now = job.progress();
                if (now != shown) {
                    dialog->update(now.first, now.second);
                    shown = std::move(now);
                }
            }
            // A cancel pressed before the result is taken up wins, even over work that has
            // just finished.
            if ((dialog && dialog->cancel_requested()) || app_state.closing.load()) {
                cancelled = true;
                state->cancelled.store(true);
                if (job.on_cancel) job.on_cancel();
                if (!job.wait_after_cancel) {
                    loop.quit();
                    return;
                }
            }
        }
        if (state->finished.load()) loop.quit();
    });
    poll.start();
    loop.exec();
    poll.stop();
    if (dialog) dialog->close();
    return !cancelled;
}

}  // namespace marivell
