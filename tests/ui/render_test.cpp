// Renders the window to PNG files for a person to look at. Runs only when
// MARIVELL_UI_SHOTS names a folder.
#include "ui_fixture.h"

#include <QDialog>
#include <QPixmap>

#include <cstdlib>

namespace marivell::test {
namespace {

class render_test : public window_fixture {
protected:
    void fill_sample_project() {
        const std::string song = folder.write("media/オープニング曲.mp3", "x");
        const std::string bgm = folder.write("media/bgm_loop_long_name_for_the_row.wav", "x");
        const std::string missing = folder.path() + "/media/消えたファイル.mp3";
        cache_metadata(song, 192);
        cache_metadata(bgm, 65.4, "pcm_s16le");
        json faded = media_item(bgm);
        faded["fade_in_seconds"] = 2.0;
        faded["volume_percent"] = 80;
        faded["effect_preset"] = "echo";
        json loop = control_item("loop_start");
        loop["loop_count"] = 2;
        json wait = control_item("wait_seconds");
        wait["seconds"] = 90;
        json jump = control_item("jump_button");
        jump["button_id"] = 5;
        set_timeline({media_item(song), loop, faded, control_item("loop_end"), wait, control_item("wait_click"), jump,
                      media_item(missing), control_item("mystery")});
        {
            std::lock_guard guard(project_guard());
            project.loaded_files = {song, bgm};
            project.pon_buttons[0].path = song;
            playback_state.current_index = 2;
            playback_state.clip_offset_seconds = 20;
        }
        ui_state.selected_timeline_clip_id = 1;
    }

    void shoot(const std::string& name) {
        ui::refresh_loaded_files();
        ui::refresh_timeline();
        ui::refresh_pon_buttons();
        ui::update_timeline_tools_state();
        window->show();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        process_events_until([] { return false; }, std::chrono::milliseconds(150));
        const char* shots = std::getenv("MARIVELL_UI_SHOTS");
        const std::string base = std::string(shots) + "/" + name;
        ASSERT_TRUE(window->grab().save(QString::fromStdString(base + ".png")));
        ASSERT_TRUE(find("frame_timeline")->grab().save(QString::fromStdString(base + "_timeline.png")));
        ASSERT_TRUE(find("frame_timeline_detail")->grab().save(QString::fromStdString(base + "_detail.png")));
        QDialog* dialog = ui::create_settings_dialog(window);
        dialog->show();
        process_events_until([] { return false; }, std::chrono::milliseconds(50));
        ASSERT_TRUE(dialog->grab().save(QString::fromStdString(base + "_settings.png")));
        delete dialog;
    }
};

struct render_case {
    const char* name;
    window_options options;
    const char* view_mode;
};

TEST_F(render_test, window_in_each_palette) {
    if (!std::getenv("MARIVELL_UI_SHOTS")) GTEST_SKIP() << "MARIVELL_UI_SHOTS not set";
    const render_case cases[] = {
        {"fresh", {"light", false}, nullptr},
        {"light", {"light", false}, "detail"},
        {"dark", {"dark", false}, "detail"},
        {"dev", {"light", true}, "detail"},
        {"light_overview", {"light", false}, "overview"},
        {"dark_overview", {"dark", false}, "overview"},
    };
    for (const render_case& c : cases) {
        open_window(c.options);
        if (c.view_mode) {
            fill_sample_project();
            ui::set_timeline_view_mode(c.view_mode);
        }
        shoot(c.name);
        delete window;
        window = nullptr;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

}  // namespace
}  // namespace marivell::test
