// A main window built the way start-up builds it, in a temporary application folder.
#pragma once

#include "catalogue/catalogue.h"
#include "media/media_metadata.h"
#include "playback/playback_engine.h"
#include "playback/playback_state.h"
#include "pon/pon_state.h"
#include "shell/app_settings.h"
#include "shell/app_state.h"
#include "shell/operator_seam.h"
#include "support/test_support.h"
#include "timeline/project_model.h"
#include "ui/main_window.h"
#include "ui/views.h"
#include "ui/window_widgets.h"

#include <QApplication>
#include <QBackingStore>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>
#include <string>

namespace marivell::test {

struct window_options {
    std::string theme_mode = "light";
    bool dev_mode = false;
    std::optional<json> catalogue = std::nullopt;   // nothing: the built-in catalogue
};

class window_fixture : public ::testing::Test {
protected:
    temp_folder folder;
    main_window* window = nullptr;

    void SetUp() override { reset_process_records(); }

    // The records are fresh (SetUp and the previous TearDown reset them); a test may set
    // tool paths and the like before it opens the window.
    void open_window(const window_options& options = {}) {
        init_app_paths(folder.path());
        select_language(options.catalogue ? *options.catalogue : build_builtin_catalogue(), "ja");
        reset_project_record();   // the untitled name of that catalogue
        app_settings = DEFAULT_APP_SETTINGS;
        app_settings.theme_mode = options.theme_mode;
        DEV_MODE = options.dev_mode;
        THEME = select_theme();
        window = open_main_window();
        set_operator(nullptr);
    }

    // Leaves nothing behind for the next test: no window (nor a stray dialog), no record
    // state, no pending call, no quit request of the toolkit.
    void TearDown() override {
        delete window;
        window = nullptr;
        for (QWidget* stray : QApplication::topLevelWidgets()) stray->deleteLater();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        reset_process_records();
        clear_quit_request();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // A closing test asks the toolkit to leave its event loop while none runs; that request
    // would end every later modal dialog at once. Running the main loop for one turn
    // consumes it.
    static void clear_quit_request() {
        QTimer::singleShot(0, QCoreApplication::instance(), [] { QCoreApplication::exit(0); });
        QCoreApplication::exec();
    }

    // Deletes the window and what it left for later deletion (a test that opens several).
    void close_window() {
        delete window;
        window = nullptr;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // A click of the primary button in the middle of `widget`, through the application as
    // the toolkit delivers it (so the focus rules see it).
    static void click(QWidget* widget) {
        const QPointF at(widget->width() / 2.0, widget->height() / 2.0);
        const QPointF global = widget->mapToGlobal(at);
        QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(widget, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(widget, &release);
    }

    // A key pressed and released where the window sends its keys: its focus widget.
    void press_key(Qt::Key key) {
        QWidget* target = window->focusWidget() ? window->focusWidget() : window;
        const QString text = key == Qt::Key_Space ? QStringLiteral(" ") : QString();
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
        QApplication::sendEvent(target, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
        QApplication::sendEvent(target, &release);
    }

    template <typename T = QWidget>
    T* find(const char* name) const {
        return window ? window->findChild<T*>(QString::fromLatin1(name)) : nullptr;
    }

    // A geometry in the coordinates of the window's client area (below the menu bar).
    QRect client_rect(const QWidget* widget) const {
        QWidget* root = window->root_frame();
        return QRect(widget->mapTo(root, QPoint(0, 0)), widget->size());
    }

    // Puts a finished probe result in the metadata cache, so no probe runs.
    static void cache_metadata(const std::string& path, double duration, const std::string& codec = "mp3") {
        cache_media_metadata(path, duration, codec);
    }

    static void set_timeline(std::vector<json> items) {
        std::lock_guard guard(project_guard());
        project.timeline = std::move(items);
        normalize_timeline_ids();
    }
};

// A window fixture (`Base`) whose player is the fake ffplay, which plays a file for the
// seconds that the file's "duration=" line gives; media() writes such a file and puts its
// length in the metadata cache.
template <typename Base = window_fixture>
class fake_player_fixture : public Base {
protected:
    void SetUp() override {
        Base::SetUp();
        FFPLAY_PATH = install_fake_tool(this->folder.path(), "ffplay");
        set_ffplay_supports_audio_device_option(false);
    }
    void TearDown() override {
        stop_timeline_playback(false);
        FFPLAY_PATH.reset();
        set_ffplay_supports_audio_device_option(true);
        Base::TearDown();
    }
    std::string media(const std::string& name, double seconds) {
        const std::string path = this->folder.write(name, "duration=" + format_machine_real(seconds));
        Base::cache_metadata(path, seconds);
        return path;
    }
};

// Items as the program builds them (ids are renumbered by set_timeline).
inline json media_item(const std::string& path) { return build_media_clip(path); }
inline json control_item(const std::string& kind) { return test::control_clip_of_type(kind); }

inline std::string text_of(const QWidget* widget) {
    if (auto* label = qobject_cast<const QLabel*>(widget)) return label->text().toStdString();
    if (auto* text = qobject_cast<const fixed_text*>(widget)) return text->text().toStdString();
    if (auto* button = qobject_cast<const QAbstractButton*>(widget)) return button->text().toStdString();
    return {};
}

// Whether the screen (the backing store of `window`) shows `widget` as a fresh paint of the
// window shows it now: a widget whose change was never painted fails. Posted events run
// first. True on a platform that paints elsewhere than into an image (nothing to compare).
inline bool screen_shows_as_painted(QWidget* window, QWidget* widget) {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    QBackingStore* store = window->backingStore();
    const auto* screen = store ? dynamic_cast<const QImage*>(store->paintDevice()) : nullptr;
    if (!screen) return true;   // the offscreen platform paints into an image
    const qreal ratio = window->devicePixelRatio();
    const QRect pixels(widget->mapTo(window, QPoint(0, 0)) * ratio, widget->size() * ratio);
    QImage painted_now(screen->size(), screen->format());
    painted_now.setDevicePixelRatio(ratio);
    window->render(&painted_now);   // what the whole window paints now
    return screen->copy(pixels) == painted_now.copy(pixels);
}

// The rows of a list whose holder keeps them in groups, in the order the list shows them.
inline std::vector<QWidget*> grouped_rows(QWidget* holder) {
    std::vector<QWidget*> rows;
    if (!holder || !holder->layout()) return rows;
    QLayout* groups = holder->layout();
    for (int g = 0; g < groups->count(); ++g) {
        QWidget* group = groups->itemAt(g)->widget();
        if (!group || !group->layout()) continue;
        for (int r = 0; r < group->layout()->count(); ++r)
            if (QWidget* row = group->layout()->itemAt(r)->widget()) rows.push_back(row);
    }
    return rows;
}

}  // namespace marivell::test
