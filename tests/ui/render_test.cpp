// Renders the window to PNG files for a person to look at. Runs only when
// MARIVELL_UI_SHOTS names a folder; MARIVELL_README_SHOTS names the folder of the
// README's pictures (docs/ in the repository). From the repository's root:
//   MARIVELL_README_SHOTS=$PWD/docs QT_QPA_PLATFORM=offscreen build/tests/marivell_ui_tests --gtest_filter='readme*'
#include "playback/run_status.h"
#include "ui_fixture.h"

#include <QDialog>
#include <QPixmap>

#include <cstdlib>

namespace marivell::test {
namespace {

// Fills a window with a sample project and saves grabs of it as PNG files. Each test skips itself
// unless its environment variable names the target folder. For each palette a new window is
// opened, the project and playback records are written directly, the views are rebuilt from them,
// and the window is grabbed and then removed before the next one opens. No picture is compared
// with another, so a test fails only when a step such as saving a file fails. The derived fixture
// swaps the sample for a small show and shares the rebuilding step.
class render_test : public window_fixture {
protected:
    void fill_sample_project() {
        const std::string song = folder.write("media/オープニング曲.mp3", "x");
        const std::string bgm = folder.write("media/bgm_loop_long_name_for_the_row.wav", "x");
        // Never written to disk and given no metadata, so its timeline row is drawn as a missing
        // file.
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
        // Ids follow this order from 1 and indexes from 0. The last entry has a type unlike the
        // other control items, so the picture also covers a row of that sort.
        set_timeline({media_item(song), loop, faded, control_item("loop_end"), wait, control_item("wait_click"), jump,
                      media_item(missing), control_item("mystery")});
        {
            std::lock_guard guard(project_guard());
            project.loaded_files = {song, bgm};
            project.pon_buttons[0].path = song;
            // Index 2 is the faded bgm clip inside the loop, standing 20 s into its 65.4 s. The
            // selection below is clip 1, at index 0, so the current row and the selected row can
            // be told apart in the picture.
            playback_state.current_index = 2;
            playback_state.clip_offset_seconds = 20;
        }
        ui_state.selected_timeline_clip_id = 1;
    }

    // Rebuilds every view from the records and lets the window settle on screen.
    void show_filled_window() {
        // The fill functions write to the records without telling the views, so each view has to
        // be refreshed before the grab.
        ui::refresh_loaded_files();
        ui::refresh_timeline();
        ui::refresh_pon_buttons();
        ui::update_timeline_tools_state();
        window->show();
        // Rows replaced by the refresh wait for deletion; they are removed now so that none is
        // left in the picture.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The condition is never true, so this simply runs the event loop for the full 150 ms.
        process_events_until([] { return false; }, std::chrono::milliseconds(150));
    }

    void shoot(const std::string& name) {
        show_filled_window();
        // Must be set when this is called, since a null pointer cannot become a std::string. The
        // calling test skips itself first if it is not.
        const char* shots = std::getenv("MARIVELL_UI_SHOTS");
        const std::string base = std::string(shots) + "/" + name;
        // A failed save returns from shoot() only, so the caller still removes the window and goes
        // on to the next case.
        ASSERT_TRUE(window->grab().save(QString::fromStdString(base + ".png")));
        ASSERT_TRUE(find("frame_timeline")->grab().save(QString::fromStdString(base + "_timeline.png")));
        ASSERT_TRUE(find("frame_timeline_detail")->grab().save(QString::fromStdString(base + "_detail.png")));
        QDialog* dialog = ui::create_settings_dialog(window);
        dialog->show();
        process_events_until([] { return false; }, std::chrono::milliseconds(50));
        ASSERT_TRUE(dialog->grab().save(QString::fromStdString(base + "_settings.png")));
        // Deleted here, while its parent window still exists; the caller deletes that window next.
        delete dialog;
    }
};

// A small show as an operator builds it: every kind of row, one missing file, a few pon
// buttons, playback standing inside the loop.
class readme_render_test : public render_test {
protected:
    void fill_show_project() {
        const std::string preshow = folder.write("show/客入れBGM.mp3", "x");
        const std::string opening = folder.write("show/オープニング.wav", "x");
        const std::string scene = folder.write("show/第1場_雨音ループ.wav", "x");
        const std::string applause = folder.write("show/拍手.wav", "x");
        const std::string bell = folder.write("show/開演ベル.wav", "x");
        const std::string ending = folder.path() + "/show/エンディング.mp3";   // moved away
        cache_metadata(preshow, 600);
        cache_metadata(opening, 95.5, "pcm_s16le");
        cache_metadata(scene, 42, "pcm_s16le");
        cache_metadata(applause, 12.3, "pcm_s16le");
        cache_metadata(bell, 8, "pcm_s16le");
        json preshow_clip = media_item(preshow);
        preshow_clip["fade_out_seconds"] = 5.0;
        preshow_clip["volume_percent"] = 70;
        json opening_clip = media_item(opening);
        opening_clip["fade_in_seconds"] = 1.5;
        json loop = control_item("loop_start");
        loop["loop_count"] = 3;
        json rain = media_item(scene);
        rain["effect_preset"] = "muffle";
        json wait = control_item("wait_seconds");
        wait["seconds"] = 10;
        json jump = control_item("jump_button");
        jump["button_id"] = 4;
        // Ids run from 1: preshow 1, wait_click 2, opening 3, loop_start 4, rain 5, loop_end 6,
        // wait 7, jump 8, ending 9. The cue and loop calls of the run view test rely on these
        // numbers, so a change in the order here has to be carried over there.
        set_timeline({preshow_clip, control_item("wait_click"), opening_clip, loop, rain, control_item("loop_end"),
                      wait, jump, media_item(ending)});
        {
            std::lock_guard guard(project_guard());
            project.name = "春公演";
            project.loaded_files = {preshow, bell, opening, scene, applause};
            // Keyed by path: the library can show this name in place of the file name
            // 第1場_雨音ループ.wav.
            project.media_names[scene] = "雨音ループ";
            project.pon_buttons[0].path = bell;
            project.pon_buttons[1].path = applause;
            project.pon_buttons[3].path = applause;
            project.master_volume_percent = 90;
            // Index 4 is the rain clip, id 5, standing 14 s into its 42 s, which leaves 28 s. The
            // selected clip 3 is the opening, outside the loop.
            playback_state.current_index = 4;
            playback_state.clip_offset_seconds = 14;
        }
        ui_state.selected_timeline_clip_id = 3;
        // The project's name was written straight into the record, so the title has to be brought
        // up to date by hand.
        update_window_title();
    }
};

TEST_F(readme_render_test, readme_window_in_light_and_dark) {
    const char* folder_name = std::getenv("MARIVELL_README_SHOTS");
    if (!folder_name) GTEST_SKIP() << "MARIVELL_README_SHOTS not set";
    // The light picture shows the detail view; the dark one the overview, where every kind
    // of row fits in the window at once.
    for (const char* theme : {"light", "dark"}) {
        open_window({.theme_mode = theme});
        FFPLAY_PATH = install_fake_tool(folder.path(), "ffplay");   // the controls as on a real stage
        fill_show_project();
        ui::set_timeline_view_mode(std::string(theme) == "light" ? list_view_mode::detail : list_view_mode::overview);
        show_filled_window();
        const std::string path = std::string(folder_name) + "/window_" + theme + ".png";
        ASSERT_TRUE(window->grab().save(QString::fromStdString(path)));
        // The pointer is cleared along with the window, so neither the next open_window() nor the
        // teardown meets a deleted one.
        delete window;
        window = nullptr;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// The run view of show mode on a laptop screen, in each palette.
TEST_F(readme_render_test, readme_run_view_in_each_palette) {
    const char* folder_name = std::getenv("MARIVELL_README_SHOTS");
    if (!folder_name) GTEST_SKIP() << "MARIVELL_README_SHOTS not set";
    const std::pair<const char*, window_options> palettes[] = {
        {"light", {.theme_mode = "light"}},
        {"dark", {.theme_mode = "dark"}},
        {"dev", {.theme_mode = "light", .dev_mode = true}},
    };
    // A show in a different state in each: the loop's second pass playing with a pon sound
    // on top, paused in the loop, waiting for a click.
    ::setenv("FAKE_PLAY_DURATION", "30", 1);
    for (const auto& [name, options] : palettes) {
        open_window(options);
        FFPLAY_PATH = install_fake_tool(folder.path(), "ffplay");
        fill_show_project();
        const std::string state = name;
        {
            std::lock_guard guard(project_guard());
            playback_state.session_running = false;   // as the previous picture left it
            playback_state.clip_started_at.reset();
            // Played marks are kept apart from the project records, so those of the previous
            // picture are dropped before clips 1 to 4 are marked as played.
            forget_played_cues();
            for (int id : {1, 2, 3, 4}) note_cue_played(id);
            // Clip 4 is the loop_start row. This call begins its first pass; the light picture
            // adds a further turn with false and so stands in the second of three passes.
            note_loop_turn(4, true);
            if (state == "light") {
                note_loop_turn(4, false);
                playback_state.session_running = true;
                // The clip starts now, on top of the 14 s offset that fill_show_project() left in
                // place.
                playback_state.clip_started_at = monotonic_seconds();
            } else if (state == "dark") {
                playback_state.paused = true;   // held in the rain loop: the status line counts what is left
            } else {
                // This picture stands earlier in the show, so the marks set above are taken back
                // and only the preshow clip counts as played.
                forget_played_cues();
                note_cue_played(1);
                playback_state.current_index = 1;
                playback_state.clip_offset_seconds = 0;
                playback_state.session_running = true;
                playback_state.waiting_for_click = true;
                // Has to agree with current_index: index 1 is the wait_click row, whose id is 2.
                playback_state.waiting_clip_id = 2;
            }
        }
        // Called after the block above has released project_guard.
        if (state == "light") trigger_pon_button(2);
        ui::set_show_mode(true);
        ui::refresh_master_volume_widgets();
        window->resize(1366, 768);
        show_filled_window();
        const std::string path = std::string(folder_name) + "/run_view_" + name + ".png";
        ASSERT_TRUE(window->grab().save(QString::fromStdString(path)));
        // The pon sound of the light picture would otherwise still be playing when the next window
        // opens.
        stop_pon_audio();
        close_window();
    }
    ::unsetenv("FAKE_PLAY_DURATION");
}

struct render_case {
    const char* name;
    window_options options;
    std::optional<list_view_mode> view_mode;   // nothing: the fresh window
};

TEST_F(render_test, window_in_each_palette) {
    if (!std::getenv("MARIVELL_UI_SHOTS")) GTEST_SKIP() << "MARIVELL_UI_SHOTS not set";
    const render_case cases[] = {
        {"fresh", {.theme_mode = "light"}, std::nullopt},
        {"light", {.theme_mode = "light"}, list_view_mode::detail},
        {"dark", {.theme_mode = "dark"}, list_view_mode::detail},
        {"dev", {.theme_mode = "light", .dev_mode = true}, list_view_mode::detail},
        {"light_overview", {.theme_mode = "light"}, list_view_mode::overview},
        {"dark_overview", {.theme_mode = "dark"}, list_view_mode::overview},
    };
    // Six cases with four pictures each give 24 files, named after the case, such as
    // dark_overview_settings.png.
    for (const render_case& c : cases) {
        open_window(c.options);
        // A case without a view mode skips the sample project too, so its pictures show the window
        // as it opens.
        if (c.view_mode) {
            fill_sample_project();
            ui::set_timeline_view_mode(*c.view_mode);
        }
        shoot(c.name);
        delete window;
        window = nullptr;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

}  // namespace
}  // namespace marivell::test
