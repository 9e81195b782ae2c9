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
#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace marivell::test {

struct window_options {
    std::string theme_mode = "light";
    bool dev_mode = false;
    std::optional<json> catalogue;   // nothing: the built-in catalogue
};

class window_fixture : public ::testing::Test {
protected:
    temp_folder folder;
    main_window* window = nullptr;

    void open_window(const window_options& options = {}) {
        init_app_paths(folder.path());
        select_language(options.catalogue ? *options.catalogue : build_builtin_catalogue(), "ja");
        reset_project_record();
        {
            std::lock_guard guard(project_guard());
            project.name = lang_text("project_untitled");
        }
        reset_media_runtime_state();
        stop_timeline_playback(false);
        {
            std::lock_guard guard(project_guard());
            playback_state.current_index = 0;
            playback_state.clip_offset_seconds = 0;
            playback_state.elapsed_seconds = 0;
            playback_state.paused = false;
        }
        pon_state.locked = false;
        app_state.closing.store(false);
        app_state.timeline_runtime_clip_id.reset();
        ui_state.selected_timeline_clip_id.reset();
        ui_state.pending_timeline_target_request.reset();
        app_settings = DEFAULT_APP_SETTINGS;
        app_settings.theme_mode = options.theme_mode;
        DEV_MODE = options.dev_mode;
        THEME = select_theme();
        window = open_main_window();
        set_operator(nullptr);
    }

    void TearDown() override {
        delete window;
        window = nullptr;
        set_operator(nullptr);
        DEV_MODE = false;
        app_settings = DEFAULT_APP_SETTINGS;
        THEME = THEME_DEFAULT;
        select_language(build_builtin_catalogue(), "ja");
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    template <typename T = QWidget>
    T* find(const char* name) const {
        return window ? window->findChild<T*>(QString::fromLatin1(name)) : nullptr;
    }

    // A geometry in the coordinates of the window's client area (below the menu bar).
    QRect client_rect(const QWidget* widget) const {
        QWidget* root = window->centralWidget();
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

// Items as the program builds them (ids are renumbered by set_timeline).
inline json media_item(const std::string& path) { return build_media_clip(path); }
inline json control_item(const std::string& kind) { return build_control_clip(kind); }

inline std::string text_of(const QWidget* widget) {
    if (auto* label = qobject_cast<const QLabel*>(widget)) return label->text().toStdString();
    if (auto* button = qobject_cast<const QAbstractButton*>(widget)) return button->text().toStdString();
    return {};
}

}  // namespace marivell::test
