// One small show run through the real main window the way an operator runs it: a folder
// of generated media, clips with a loop, a timed and a click wait, a move, a duplicate,
// the lock, then playback with pause, resume, the continue button, jumps and stop. A
// fake ffplay records every argument list; ffprobe is the real one.
#include "ui_fixture.h"

#include <QLayout>
#include <QLineEdit>
#include <QSlider>
#include <QWheelEvent>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace marivell::test {
namespace {

using strings = std::vector<std::string>;

const char* const REAL_FFPROBE = "/usr/bin/ffprobe";

class show_e2e_test : public window_fixture {
protected:
    scripted_operator op;
    std::string show_dir, log_path, ffplay;
    bool metadata_worker_started = false;

    void SetUp() override {
        if (!real_ffmpeg_available() || ::access(REAL_FFPROBE, X_OK) != 0)
            GTEST_SKIP() << "ffmpeg and ffprobe are needed to generate and probe the media";
        show_dir = folder.file("show");
        std::filesystem::create_directories(show_dir + "/extra");
        // Names in an order that only a code point sort keeps: B before a.
        const std::pair<const char*, int> tones[] = {{"B.wav", 2}, {"a.wav", 3}, {"c.wav", 4}, {"extra/d.wav", 1}};
        for (const auto& [name, seconds] : tones) {
            const std::string source = "sine=frequency=440:sample_rate=8000:duration=" + format_machine_real(seconds);
            ASSERT_TRUE(generate_media({"-f", "lavfi", "-i", source, "-c:a", "pcm_s16le"}, show_dir + "/" + name));
        }
        folder.write("show/notes.txt", "not media");

        log_path = folder.file("ffplay.log");
        ::setenv("FAKE_TOOL_LOG", log_path.c_str(), 1);
        ::unsetenv("FAKE_PLAY_DURATION");   // every clip plays 0.2 s until the test says otherwise
        ffplay = install_fake_tool(folder.path(), "ffplay");
        FFPLAY_PATH = ffplay;
        FFPROBE_PATH = std::string(REAL_FFPROBE);
        set_ffplay_supports_audio_device_option(false);
        start_media_metadata_worker();
        metadata_worker_started = true;
    }

    void TearDown() override {
        stop_timeline_playback(false);
        stop_pon_audio();
        process_events_until([] { return get_running_playback_worker_count() == 0; });
        ::unsetenv("FAKE_TOOL_LOG");
        ::unsetenv("FAKE_PLAY_DURATION");
        FFPLAY_PATH.reset();
        FFPROBE_PATH.reset();
        set_ffplay_supports_audio_device_option(true);
        if (metadata_worker_started) media_state.queue.put("");   // the worker's stop entry
        window_fixture::TearDown();
    }

    // ---- the media list ----

    std::vector<QWidget*> media_rows() const { return grouped_rows(find("frame_media_content_main")); }
    static std::string media_row_line(QWidget* row, int line) {   // 0: title, 1: info line
        const auto labels = row->findChildren<QLabel*>(Qt::FindDirectChildrenOnly);
        return labels.size() > line ? text_of(labels[line]) : std::string();
    }
    strings media_titles() const {
        strings titles;
        for (QWidget* row : media_rows()) titles.push_back(media_row_line(row, 0));
        return titles;
    }
    QWidget* media_row(const std::string& title) const {
        for (QWidget* row : media_rows())
            if (media_row_line(row, 0) == title) return row;
        ADD_FAILURE() << "no media row " << title;
        return nullptr;
    }

    // ---- the timeline list ----

    static const timeline_row_record& row(int id) { return timeline_item_widgets.at(id); }
    static strings timeline_rows() {
        strings rows;
        for (const auto& [id, record] : timeline_item_widgets)
            rows.push_back(text_of(record.id_label) + " " + text_of(record.title_label));
        return rows;
    }
    static std::string current_marker_ids() {
        std::string ids;
        for (const auto& [id, record] : timeline_item_widgets)
            if (text_of(record.id_marker) == ">") ids += std::to_string(id);
        return ids;
    }

    // ---- controls ----

    static QPushButton* button_in(QWidget* parent, const std::string& text) {
        QPushButton* found = nullptr;
        if (parent)
            for (QPushButton* button : parent->findChildren<QPushButton*>())
                if (text_of(button) == text) found = button;
        if (!found) ADD_FAILURE() << "no button " << text;
        return found;
    }
    static void click(QPushButton* button) {
        if (button) button->click();
    }
    void click(const char* name) { click(find<QPushButton>(name)); }

    std::string status() const { return text_of(find("label_timeline_status")); }
    bool pause_enabled() const { return find("button_timeline_pause")->isEnabled(); }

    // ---- the player's runs ----

    std::vector<strings> runs() const { return read_recorded_runs(log_path); }
    strings play_args(const std::string& name, const strings& middle = {}) const {
        strings args = {ffplay, "-nodisp", "-autoexit", "-loglevel", "quiet"};
        args.insert(args.end(), middle.begin(), middle.end());
        args.push_back("file:" + show_dir + "/" + name);
        return args;
    }
    bool runs_reach(size_t count) const {
        return process_events_until([&] { return runs().size() >= count; }) && runs().size() == count;
    }
};

TEST_F(show_e2e_test, an_operator_builds_and_runs_a_show) {
    open_window();
    set_operator(&op);
    const std::string add = "タイムラインに追加";
    const scripted_operator::shown_message lock_notice{"info", "タイムラインロック",
                                                        "タイムラインがロックされているため、編集できません。"};

    // 1. The folder: its three sound files in code point order, without the text file and
    //    without the subfolder's file; the probes fill in the durations.
    op.path_answers = {show_dir};
    click("button_media_load_dir");
    EXPECT_EQ(media_titles(), (strings{"B.wav", "a.wav", "c.wav"}));
    ASSERT_TRUE(process_events_until([&] {
        const auto rows = media_rows();
        if (rows.size() != 3) return false;
        for (QWidget* r : rows)
            if (media_row_line(r, 1).find("読み込み中") != std::string::npos) return false;
        return true;
    }, std::chrono::seconds(15)));
    const char* const durations[] = {"00:00:02", "00:00:03", "00:00:04"};
    for (int i = 0; i < 3; ++i) {
        const std::string info = media_row_line(media_rows()[i], 1);
        EXPECT_EQ(info.rfind("音声 | ", 0), 0u) << info;
        EXPECT_NE(info.find(std::string(" | ") + durations[i] + " | pcm_s16le"), std::string::npos) << info;
    }
    EXPECT_EQ(status(), "クリップがありません");

    // 2. Clips through the position dialog: the end, the front, after id 1.
    op.target_text_answers = {"", "0", "1"};
    click(button_in(media_row("c.wav"), add));
    click(button_in(media_row("B.wav"), add));
    click(button_in(media_row("a.wav"), add));
    EXPECT_EQ(timeline_rows(), (strings{"1 B.wav", "2 a.wav", "3 c.wav"}));
    EXPECT_EQ(op.questions.back().kind, "target");
    EXPECT_EQ(op.questions.back().title, "タイムラインへ追加");
    EXPECT_EQ(op.questions.back().initial, "追加");
    EXPECT_EQ(status(), "ID: 1 | 時間: 00:00:00");

    // 3. A loop around a.wav that repeats once, a one-second wait after it, a click wait at the end.
    op.target_text_answers = {"1", "3", "4", ""};
    click("button_control_loop_start");
    click("button_control_loop_end");
    click(button_in(row(2).item, "+1"));
    op.real_answers = {1.0};
    click("button_control_wait_seconds");
    click("button_control_wait_click");
    EXPECT_EQ(timeline_rows(), (strings{"1 B.wav", "2 ループ:開始", "3 a.wav", "4 ループ:終了", "5 指定秒数待機",
                                        "6 c.wav", "7 クリック待機"}));
    EXPECT_EQ(text_of(row(2).detail_label), "回数: 1 | 残り: 1");
    EXPECT_EQ(text_of(row(5).detail_label), "00:00:01 待機");

    // 4. Move the click wait behind the timed wait (the target names the ids before the move),
    //    then duplicate c.wav: the copy follows it and is selected.
    op.target_text_answers = {"5"};
    click(button_in(row(7).item, "移動"));
    EXPECT_EQ(op.questions.back().title, "クリップ移動");
    EXPECT_EQ(op.questions.back().initial, "移動");
    click(button_in(row(7).item, "複製"));
    const strings show_rows{"1 B.wav",      "2 ループ:開始", "3 a.wav", "4 ループ:終了", "5 指定秒数待機",
                            "6 クリック待機", "7 c.wav",      "8 c.wav"};
    EXPECT_EQ(timeline_rows(), show_rows);
    EXPECT_EQ(text_of(row(1).detail_label), "音声 | 00:00:02 | pcm_s16le");
    EXPECT_EQ(text_of(row(7).status_in_label), "開始: 00:00:06");
    EXPECT_EQ(text_of(row(8).status_in_label), "開始: 00:00:10");
    EXPECT_EQ(text_of(row(8).status_out_label), "終了: 00:00:14");
    EXPECT_EQ(text_of(find("label_timeline_detail_title")), "ID 8: c.wav");
    EXPECT_EQ(row(8).item->background(), QColor("#e7f1ff"));   // selected, not current
    EXPECT_TRUE(op.target_text_answers.empty());
    EXPECT_TRUE(op.messages.empty());

    // 5. Lock: the row buttons go grey; an add asks its seconds and then shows the lock
    //    notice; deleting a library file that a clip uses is refused. Nothing changes.
    click("button_timeline_lock");
    EXPECT_EQ(text_of(find("button_timeline_lock")), "ロック解除");
    EXPECT_FALSE(button_in(row(1).item, "複製")->isEnabled());
    EXPECT_FALSE(button_in(row(2).item, "+1")->isEnabled());
    EXPECT_FALSE(button_in(row(5).item, "秒数設定")->isEnabled());
    op.real_answers = {2.0};
    const size_t asked = op.questions.size();
    click("button_control_wait_seconds");
    ASSERT_EQ(op.questions.size(), asked + 1);
    EXPECT_EQ(op.questions.back().kind, "real");
    click(button_in(media_row("a.wav"), "削除"));
    ASSERT_EQ(op.messages.size(), 2u);
    for (const auto& message : op.messages) {
        EXPECT_EQ(message.kind, lock_notice.kind);
        EXPECT_EQ(message.title, lock_notice.title);
        EXPECT_EQ(message.text, lock_notice.text);
    }
    EXPECT_EQ(timeline_rows(), show_rows);
    EXPECT_EQ(media_titles(), (strings{"B.wav", "a.wav", "c.wav"}));
    op.messages.clear();

    // 6. Play, still locked: B.wav, the loop plays a.wav twice, the timed wait, then the
    //    click wait holds the show with its continue button enabled.
    EXPECT_FALSE(pause_enabled());
    click("button_timeline_play");
    ASSERT_TRUE(process_events_until([] {
        auto it = timeline_item_widgets.find(6);
        return it != timeline_item_widgets.end() && it->second.wait_click_button->isEnabled();
    }, std::chrono::seconds(10)));
    EXPECT_EQ(runs(), (std::vector<strings>{play_args("B.wav"), play_args("a.wav"), play_args("a.wav")}));
    EXPECT_EQ(status(), "ID: 6 | 時間: 00:00:06");
    EXPECT_TRUE(pause_enabled());
    EXPECT_EQ(current_marker_ids(), "6");
    EXPECT_EQ(text_of(row(2).detail_label), "回数: 1 | 残り: 0");

    // 7. The continue button releases the wait; c.wav now plays long enough to be paused.
    ::setenv("FAKE_PLAY_DURATION", "60", 1);
    click(row(6).wait_click_button);
    ASSERT_TRUE(runs_reach(4));
    EXPECT_EQ(runs().back(), play_args("c.wav"));
    ASSERT_TRUE(process_events_until([&] {
        return status().rfind("ID: 7 | ", 0) == 0 && get_current_clip_elapsed_seconds() > 0.25;
    }));
    EXPECT_FALSE(row(6).wait_click_button->isEnabled());
    EXPECT_EQ(current_marker_ids(), "7");

    // 8. Pause keeps the position; Play resumes there with a seek and no new fade.
    click("button_timeline_pause");
    EXPECT_FALSE(is_timeline_active());
    EXPECT_FALSE(pause_enabled());
    double paused_at;
    {
        std::lock_guard guard(project_guard());
        paused_at = playback_state.clip_offset_seconds;
    }
    EXPECT_GT(paused_at, 0.25);
    EXPECT_EQ(status(), "ID: 7 | 時間: 00:00:06");
    EXPECT_EQ(current_marker_ids(), "7");
    EXPECT_GT(row(7).playhead_canvas->fill_width(), 0);
    click("button_timeline_play");
    ASSERT_TRUE(runs_reach(5));
    const strings resumed = runs().back();
    ASSERT_EQ(resumed.size(), 10u);
    EXPECT_EQ(resumed[5], "-ss");
    EXPECT_EQ(read_machine_real(resumed[6]), paused_at) << resumed[6];   // the shortest text of the same number
    EXPECT_EQ(resumed, play_args("c.wav", {"-ss", resumed[6], "-af", "asetpts=PTS-STARTPTS"}));
    ASSERT_TRUE(process_events_until([&] { return pause_enabled(); }));

    // 9. Jump by time (typed in full-width): 0:03 lies 1 s into a.wav; playback goes on
    //    there with fresh loop counters.
    op.jump_answers = {timeline_jump_answer{jump_by::time, "０：０３"}};
    click("button_timeline_jump");
    EXPECT_EQ(status(), "ID: 3 | 時間: 00:00:03");
    ASSERT_TRUE(runs_reach(6));
    EXPECT_EQ(runs().back(), play_args("a.wav", {"-ss", "1", "-af", "asetpts=PTS-STARTPTS"}));
    EXPECT_EQ(text_of(row(2).detail_label), "回数: 1 | 残り: 1");
    EXPECT_EQ(current_marker_ids(), "3");

    // 10. Jump by id: an id that no item has is refused and playback carries on; id 8 starts
    //     the copy of c.wav from its beginning.
    op.jump_answers = {timeline_jump_answer{jump_by::id, "9"}, timeline_jump_answer{jump_by::id, "８"}};
    click("button_timeline_jump");
    ASSERT_EQ(op.messages.size(), 1u);
    EXPECT_EQ(op.messages[0].kind, "warning");
    EXPECT_EQ(op.messages[0].title, "入力エラー");
    EXPECT_EQ(op.messages[0].text, "ID は存在するクリップの数字で入力してください。");
    EXPECT_TRUE(is_timeline_playing());
    EXPECT_EQ(current_marker_ids(), "3");
    click("button_timeline_jump");
    EXPECT_EQ(status(), "ID: 8 | 時間: 00:00:10");
    ASSERT_TRUE(runs_reach(7));
    EXPECT_EQ(runs().back(), play_args("c.wav"));
    ASSERT_TRUE(process_events_until([] { return is_timeline_playing(); }));

    // 11. Stop: idle on the same item at its start; nothing else was played.
    click("button_timeline_stop");
    EXPECT_FALSE(is_timeline_active());
    EXPECT_FALSE(pause_enabled());
    EXPECT_EQ(status(), "ID: 8 | 時間: 00:00:10");
    EXPECT_EQ(current_marker_ids(), "8");
    ASSERT_TRUE(process_events_until([] { return get_running_playback_worker_count() == 0; }));
    EXPECT_EQ(runs().size(), 7u);
    EXPECT_EQ(timeline_rows(), show_rows);
    EXPECT_EQ(op.messages.size(), 1u);

    // 12. Live controls: B.wav goes on pon button 1 from its library row (the timeline lock
    //     does not stop that); pressed over the playing timeline it sounds on top, and the
    //     timeline goes on undisturbed.
    QPushButton* pon = window_widgets.pon_button_widgets[0];
    EXPECT_FALSE(pon->isEnabled());
    op.integer_answers = {1};
    click(button_in(media_row("B.wav"), "ポン出しに追加"));
    EXPECT_EQ(op.questions.back().title, "ポン出し割り当て");
    EXPECT_EQ(text_of(pon), "1\nB.wav");
    EXPECT_TRUE(pon->isEnabled());
    click("button_timeline_play");
    ASSERT_TRUE(runs_reach(8));
    EXPECT_EQ(runs().back(), play_args("c.wav"));
    ASSERT_TRUE(process_events_until([&] { return get_current_clip_elapsed_seconds() > 0.3; }));
    click(pon);
    ASSERT_TRUE(runs_reach(9));
    EXPECT_EQ(runs().back(), play_args("B.wav"));
    EXPECT_EQ(pon_state.processes.size(), 1u);
    EXPECT_TRUE(is_timeline_playing());
    EXPECT_EQ(current_marker_ids(), "8");

    //     The master volume typed in full-width digits: label, entry and slider follow, and
    //     the playing clip restarts once at its position with the new volume last.
    auto* volume_entry = find<QLineEdit>("entry_master_volume");
    auto* slider = find<QSlider>("scale_master_volume");
    volume_entry->setText(QString::fromUtf8("１５０"));
    click("button_master_volume_apply");
    EXPECT_EQ(text_of(find("label_master_volume_value")), "150%");
    EXPECT_EQ(volume_entry->text().toStdString(), "150");
    EXPECT_EQ(slider->value(), 150);
    ASSERT_TRUE(runs_reach(10));
    const strings restarted = runs().back();
    ASSERT_EQ(restarted.size(), 10u);
    EXPECT_EQ(restarted, play_args("c.wav", {"-ss", restarted[6], "-af", "asetpts=PTS-STARTPTS,volume=1.500"}));
    EXPECT_GT(read_machine_real(restarted[6]), 0.3);
    //     A wheel turn over the slider changes nothing.
    QWheelEvent wheel(QPointF(5, 5), slider->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(slider, &wheel);
    EXPECT_EQ(slider->value(), 150);
    EXPECT_EQ(text_of(find("label_master_volume_value")), "150%");

    //     Locking the bank greys every button; the stop button still ends the pon sound.
    click("button_pon_lock");
    EXPECT_EQ(text_of(find("button_pon_lock")), "解除");
    for (QPushButton* button : window_widgets.pon_button_widgets) EXPECT_FALSE(button->isEnabled());
    click("button_pon_stop");
    EXPECT_TRUE(pon_state.processes.empty());
    EXPECT_TRUE(is_timeline_playing());
    EXPECT_EQ(runs().size(), 10u);
    EXPECT_EQ(op.messages.size(), 1u);
}

}  // namespace
}  // namespace marivell::test
