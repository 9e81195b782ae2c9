/*
 * Checks how a time, an id or a step turns into a place on the timeline, and what that does to
 * playback. The first tests work with playback stopped and look at the resulting cursor and
 * offset. The later ones run a fake ffplay and read from its log which clip was started and from
 * which second. Clip lengths are put into the cache beforehand, so the expected places don't wait
 * for a probe. In the playback tests next_run has to be called once for each expected start, in
 * order, because it counts the runs already seen.
 */
#include "edit_fixture.h"

#include "catalogue/catalogue.h"
#include "playback/transport.h"

#include <cstdlib>

namespace marivell::test {
namespace {

using transport_test = edit_test;

// Clips of 30 s, 45 s and 20 s (known durations, no probe needed).
void set_three_clips() {
    // With these lengths the clips begin at 0, 30 and 75 s and the timeline ends at 95 s, which
    // the expected places below rest on.
    edit_test::cache_duration("/m/a.mp3", 30);
    edit_test::cache_duration("/m/b.mp3", 45);
    edit_test::cache_duration("/m/c.mp3", 20);
    edit_test::set_timeline({edit_test::media("/m/a.mp3"), edit_test::media("/m/b.mp3"), edit_test::media("/m/c.mp3")});
}

TEST_F(transport_test, time_maps_onto_the_timeline) {
    // An empty timeline has no position at all, so this check comes before the clips are set.
    EXPECT_FALSE(get_timeline_position_at_time(10));
    set_three_clips();
    struct row {
        double time;
        size_t index;
        double offset;
    };
    // A clip's end already belongs to the next one: 29 s is in the first clip, 30 s is the start
    // of the second. A time past the end stops at the end of the last clip, so 300 s gives offset
    // 20.
    const row three[] = {{0, 0, 0}, {29, 0, 29}, {30, 1, 0}, {60, 1, 30}, {75, 2, 0}, {94, 2, 19}, {300, 2, 20}};
    for (const auto& r : three) {
        SCOPED_TRACE(r.time);
        auto position = get_timeline_position_at_time(r.time);
        ASSERT_TRUE(position);
        EXPECT_EQ(position->index, r.index);
        EXPECT_DOUBLE_EQ(position->offset_seconds, r.offset);
    }

    // Zero-length items are passed over unless last (the last keeps the whole rest as its
    // offset: an unprobed clip may be that long); a timed wait is landed in.
    hold_probe("/m/unprobed.mp3");
    json wait = control("wait_seconds");
    wait["seconds"] = 10.0;
    set_timeline({control("loop_start"), media("/m/a.mp3"), control("loop_end"), wait, media("/m/unprobed.mp3"),
                  control("wait_click")});
    // The loop start has no length, so time 0 lands on index 1. At 30 s the loop end is passed
    // over and the wait covers 30 to 40 s. From 40 s on the click wait is last and keeps the rest:
    // 500 - 40 = 460.
    const row mixed[] = {{0, 1, 0}, {10, 1, 10}, {30, 3, 0}, {35, 3, 5}, {40, 5, 0}, {500, 5, 460}};
    for (const auto& r : mixed) {
        SCOPED_TRACE(r.time);
        auto position = get_timeline_position_at_time(r.time);
        ASSERT_TRUE(position);
        EXPECT_EQ(position->index, r.index);
        EXPECT_DOUBLE_EQ(position->offset_seconds, r.offset);
    }
}

TEST_F(transport_test, jump_dialog_values) {
    set_three_clips();
    struct row {
        jump_by mode;
        const char* value;
        std::optional<long long> index;   // nothing: refused with a warning
        double offset;
    };
    // A time is written as minutes and seconds, or as plain seconds as in 45; 90 has to be entered
    // as 1:30. That is 90 s, 15 s into the clip starting at 75 s. Ids must name an existing item,
    // here 1 to 3, and may have leading zeros or other decimal digits but no sign.
    const row rows[] = {
        {jump_by::time, "1:00", 1, 30},
        {jump_by::time, "0:30", 1, 0},
        {jump_by::time, "5:00", 2, 20},
        {jump_by::time, "\uff11\uff1a\uff13\uff10", 2, 15},   // full-width 1:30
        {jump_by::time, " 45 ", 1, 15},
        {jump_by::time, "90", std::nullopt, 0},
        {jump_by::time, "", std::nullopt, 0},
        {jump_by::time, "1.5", std::nullopt, 0},
        {jump_by::time, "-1:00", std::nullopt, 0},
        {jump_by::time, "abc", std::nullopt, 0},
        {jump_by::id, "\uff12", 1, 0},
        {jump_by::id, " 3 ", 2, 0},
        {jump_by::id, "003", 2, 0},
        {jump_by::id, "\u0662", 1, 0},   // Arabic-Indic two: decimal digits as in the position entry
        {jump_by::id, "0", std::nullopt, 0},
        {jump_by::id, "4", std::nullopt, 0},
        {jump_by::id, "", std::nullopt, 0},
        {jump_by::id, "+1", std::nullopt, 0},
        {jump_by::id, "1.0", std::nullopt, 0},
        {jump_by::id, "1 2", std::nullopt, 0},
        {jump_by::id, "99999999999999999999", std::nullopt, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.mode == jump_by::id ? "id " : "time ") + r.value);
        {
            // Each row starts from the same known place. The offset 7 is not among the expected
            // offsets, so a refused jump is recognised by its staying there.
            std::lock_guard guard(project_guard());
            playback_state.current_index = 0;
            playback_state.clip_offset_seconds = playback_state.elapsed_seconds = 7;
        }
        op.messages.clear();
        op.jump_answers = {timeline_jump_answer{r.mode, r.value}};
        jump_to_timeline_time();
        if (!r.index) {
            ASSERT_EQ(op.messages.size(), 1u);
            EXPECT_EQ(op.messages[0].title, lang_text("timeline_jump_error_title"));
            // Times and ids share the error title but have their own message text.
            EXPECT_EQ(op.messages[0].text, lang_text(r.mode == jump_by::id ? "timeline_jump_id_error_message"
                                                                                 : "timeline_jump_error_message"));
            EXPECT_EQ(playback_state.current_index, 0);
            EXPECT_EQ(playback_state.clip_offset_seconds, 7);
            continue;
        }
        EXPECT_TRUE(op.messages.empty());
        EXPECT_EQ(playback_state.current_index, *r.index);
        EXPECT_DOUBLE_EQ(playback_state.clip_offset_seconds, r.offset);
        EXPECT_DOUBLE_EQ(playback_state.elapsed_seconds, r.offset);
    }
    EXPECT_FALSE(is_timeline_active());   // nothing was playing, nothing plays

    // Cancelled: nothing changes; an empty timeline asks nothing.
    const size_t asked = op.questions.size();
    op.jump_answers = {std::nullopt};
    jump_to_timeline_time();
    // A cancelled dialog still counts as one question. The count then stays the same for the empty
    // timeline.
    EXPECT_EQ(op.questions.size(), asked + 1);
    set_timeline({});
    jump_to_timeline_time();
    EXPECT_EQ(op.questions.size(), asked + 1);
}

TEST_F(transport_test, stopped_moves_only_place_the_cursor) {
    set_three_clips();
    struct row {
        void (*move)();
        long long cursor;
    };
    // The rows form one walk, each starting where the one before it stopped, so their order
    // matters. Previous on the first item and next on the last one stay in place.
    const row rows[] = {{move_timeline_previous, 0}, {move_timeline_next, 1}, {move_timeline_next, 2},
                        {move_timeline_next, 2},     {move_timeline_previous, 1}, {move_timeline_to_first, 0}};
    for (const auto& r : rows) {
        // Offset and pause are set again for each row, because a move has to clear them even when
        // the cursor can't go further.
        playback_state.clip_offset_seconds = 5;
        playback_state.paused = true;
        r.move();
        EXPECT_EQ(playback_state.current_index, r.cursor);
        EXPECT_EQ(playback_state.clip_offset_seconds, 0);
        EXPECT_FALSE(playback_state.paused);
    }
    // Steps beyond either end are limited to the first or last item.
    move_timeline_cursor(-4);
    EXPECT_EQ(playback_state.current_index, 0);
    move_timeline_cursor(40);
    EXPECT_EQ(playback_state.current_index, 2);
    EXPECT_FALSE(is_timeline_active());
    // Six rows and two long steps make eight moves, and those that stay in place refresh the list
    // too.
    EXPECT_GE(calls["refresh_timeline"], 8);

    set_timeline({});
    move_timeline_next();
    EXPECT_EQ(playback_state.current_index, 0);
}

// Adds a fake ffplay that writes its arguments to a log, so a test can tell which clip was started
// and where.
class transport_playback_test : public transport_test {
protected:
    void SetUp() override {
        transport_test::SetUp();
        FFPLAY_PATH = install_fake_tool(folder.path(), "ffplay");
        log = folder.file("runs.log");
        ::setenv("FAKE_TOOL_LOG", log.c_str(), 1);
        // The blank in the first name checks that a path reaches the tool as one argument.
        for (const auto& [name, seconds] : std::vector<std::pair<std::string, int>>{{"a b.mp3", 30}, {"-b.mp3", 45}, {"c.mp3", 20}}) {
            // The files hold no sound, only a duration text that agrees with the cached length.
            paths.push_back(folder.write(name, "duration=" + format_machine_real(seconds)));
            cache_duration(paths.back(), seconds);
        }
    }
    void TearDown() override {
        // Playback is stopped first, so that no clip is still being played while the rest of the
        // fixture is taken down.
        stop_timeline_playback(false);
        ::unsetenv("FAKE_TOOL_LOG");
        transport_test::TearDown();
    }
    // Waits for the next ffplay run and returns its arguments.
    std::vector<std::string> next_run() {
        // The log only grows, so the nth call waits for the nth entry and returns it even if later
        // runs have been added since.
        const size_t wanted = ++runs_seen;
        // Waiting has to process events, since calls posted to the main thread are delivered only
        // that way.
        EXPECT_TRUE(process_events_until([&] { return read_recorded_runs(log).size() >= wanted; }));
        auto runs = read_recorded_runs(log);
        return runs.size() >= wanted ? runs[wanted - 1] : std::vector<std::string>{};
    }
    size_t recorded() const { return read_recorded_runs(log).size(); }
    // An empty result means the option was not passed; for -ss the clip then plays from its
    // beginning.
    static std::string value_after(const std::vector<std::string>& args, const std::string& option) {
        for (size_t i = 0; i + 1 < args.size(); ++i)
            if (args[i] == option) return args[i + 1];
        return "";
    }

    temp_folder folder;
    std::string log;
    std::vector<std::string> paths;
    // Runs already taken by next_run. When recorded() equals it, nothing further has been started.
    size_t runs_seen = 0;
};

TEST_F(transport_playback_test, moves_and_jumps_restart_active_playback) {
    set_timeline({media(paths[0]), media(paths[1]), media(paths[2])});
    play_timeline();
    auto run = next_run();
    EXPECT_EQ(run.back(), "file:" + paths[0]);

    move_timeline_next();
    run = next_run();
    EXPECT_EQ(run.back(), "file:" + paths[1]);
    EXPECT_EQ(value_after(run, "-ss"), "");
    EXPECT_EQ(playback_state.current_index, 1);

    op.jump_answers = {timeline_jump_answer{jump_by::time, "1:30"}};   // 90 s: the third clip at 15 s
    jump_to_timeline_time();
    run = next_run();
    EXPECT_EQ(run.back(), "file:" + paths[2]);
    EXPECT_EQ(value_after(run, "-ss"), "15");

    op.jump_answers = {timeline_jump_answer{jump_by::id, "\uff11"}};
    jump_to_timeline_time();
    run = next_run();
    EXPECT_EQ(run.back(), "file:" + paths[0]);
    EXPECT_EQ(value_after(run, "-ss"), "");

    move_timeline_previous();   // on the first item: restarts it
    run = next_run();
    EXPECT_EQ(run.back(), "file:" + paths[0]);
    EXPECT_TRUE(is_timeline_active());

    // Paused: a jump leaves playback stopped at the new place; Play starts there.
    pause_timeline_playback();
    // 40 s is 10 s into the second clip, which starts at 30 s.
    op.jump_answers = {timeline_jump_answer{jump_by::time, "0:40"}};
    jump_to_timeline_time();
    EXPECT_FALSE(is_timeline_active());
    EXPECT_FALSE(playback_state.paused);
    EXPECT_EQ(playback_state.current_index, 1);
    // Neither the pause nor the jump may have started the tool again.
    EXPECT_EQ(recorded(), runs_seen);
    play_timeline();
    run = next_run();
    EXPECT_EQ(run.back(), "file:" + paths[1]);
    EXPECT_EQ(value_after(run, "-ss"), "10");
    EXPECT_TRUE(op.messages.empty());
}

TEST_F(transport_playback_test, next_skips_a_click_wait) {
    set_timeline({control("wait_click"), media(paths[2])});
    play_timeline();
    // Playback is running by now, so the flag is read under project_guard.
    ASSERT_TRUE(process_events_until([] {
        std::lock_guard guard(project_guard());
        return playback_state.waiting_for_click;
    }));
    // A click wait plays nothing, so the tool has not been started yet.
    EXPECT_EQ(recorded(), 0u);
    // Moving on takes the place of the click: the clip after the wait starts and the waiting flag
    // is cleared.
    move_timeline_next();
    auto run = next_run();
    EXPECT_EQ(run.back(), "file:" + paths[2]);
    EXPECT_FALSE(playback_state.waiting_for_click);
}

}  // namespace
}  // namespace marivell::test
