/*
 * Runs the timeline's add, move, duplicate, remove, value and selection operations and checks the
 * stored records, the dialogs shown and the refreshes requested. A typical test sets a timeline,
 * queues the operator's answers in op, calls the edit functions and reads the result back through
 * tags, ids and items. The answers have to be queued before the call, because the dialog is
 * answered inside it. Ids are positions counted from 1 and are renumbered after edits, while a tag
 * stays with its record, so the two together show which record went where. Direct changes to the
 * project's timeline are made under project_guard.
 */
#include "edit_fixture.h"

#include "catalogue/catalogue.h"
#include "timeline/timeline_edit.h"
#include "timeline/timeline_lock.h"

#include <cmath>
#include <functional>
#include <limits>

namespace marivell::test {
namespace {

using timeline_edit_test = edit_test;

TEST_F(timeline_edit_test, new_records_have_their_fields_in_order) {
    create_window_variables(target_input_mode::dialog, /*append_to_end=*/true);
    // The real answer goes to the seconds wait and the integer to the jump button; the other adds
    // ask for no value.
    op.real_answers = {2.25};
    op.integer_answers = {4};
    add_to_timeline("/m/a b.mp3");
    add_control_loop_start();
    add_control_loop_end();
    add_control_wait_seconds();
    add_control_wait_click();
    add_control_jump_button();
    EXPECT_TRUE(op.messages.empty());
    // The records are compared as text, not as parsed JSON, so the order of the keys and the
    // written form of numbers (0.0, not 0) count as well.
    const char* expected[] = {
        R"({"id":1,"type":"file","path":"/m/a b.mp3","volume_percent":100,"fade_in_seconds":0.0,"fade_out_seconds":0.0,"effect_preset":"none"})",
        R"({"id":2,"type":"control","control_type":"loop_start","loop_count":0})",
        R"({"id":3,"type":"control","control_type":"loop_end"})",
        R"({"id":4,"type":"control","control_type":"wait_seconds","seconds":2.25})",
        R"({"id":5,"type":"control","control_type":"wait_click"})",
        R"({"id":6,"type":"control","control_type":"jump_button","button_id":4})",
    };
    // The loop below indexes six items, so a wrong count has to stop the test first.
    ASSERT_EQ(timeline_size(), 6u);
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(timeline_item(i).dump(), expected[i]);
    // No position asked with the option on; every add refreshes the list, the pons and the tools.
    for (const auto& q : op.questions) EXPECT_NE(q.kind, "target");
    EXPECT_EQ(calls["refresh_timeline"], 6);
    EXPECT_EQ(calls["refresh_pon_buttons"], 6);
    EXPECT_EQ(calls["update_timeline_tools_state"], 6);
    ASSERT_EQ(op.questions.size(), 2u);
    EXPECT_EQ(op.questions[0].title, lang_text("control_wait_seconds_title"));
    // Both value dialogs of an add open empty: no initial value within the bounds.
    // The wait takes at most one week.
    EXPECT_EQ(op.questions[0].initial, "nan 0..604800");
    // The recorded text is the start value followed by the bounds. Here 0 lies below 1..12, and in
    // the wait dialog nan lies in no range; one week is 7 x 24 x 3600 = 604800 s.
    EXPECT_EQ(op.questions[1].title, lang_text("control_jump_button_title"));
    EXPECT_EQ(op.questions[1].initial, "0 1..12");
}

TEST_F(timeline_edit_test, adding_leaves_cursor_and_selection_alone) {
    create_window_variables(target_input_mode::dialog);
    set_five_items();
    playback_state.current_index = 3;
    ui_state.selected_timeline_clip_id = 2;
    // Target 0 means in front of the first item, which shifts the five existing items by one.
    op.target_text_answers = {"0"};
    add_control_wait_click();
    // Cursor and selection keep their numbers, not their records. Index 3 pointed at tag 4 and now
    // points at tag 3; id 2 named tag 2 and now names tag 1. The new item has no tag and shows as
    // a question mark.
    EXPECT_EQ(playback_state.current_index, 3);
    EXPECT_EQ(ui_state.selected_timeline_clip_id, 2);
    EXPECT_EQ(timeline_tags(), (std::vector<std::string>{"?", "1", "2", "3", "4", "5"}));
}

TEST_F(timeline_edit_test, cancelled_value_dialogs_add_nothing) {
    // With the append option on, the value dialog is the only question, so an empty answer can
    // only mean that this dialog was cancelled.
    create_window_variables(target_input_mode::dialog, true);
    op.real_answers = {std::nullopt};
    op.integer_answers = {std::nullopt};
    add_control_wait_seconds();
    add_control_jump_button();
    EXPECT_EQ(timeline_size(), 0u);
    EXPECT_TRUE(op.messages.empty());
}

TEST_F(timeline_edit_test, locked_timeline_refuses_every_edit) {
    create_window_variables(target_input_mode::dialog, true);
    // The order gives the ids used in the table below: 1 media, 2 loop start, 3 seconds wait, 4
    // jump button. Each value edit thus meets an item of its own kind and can't be turned away for
    // another reason.
    set_timeline({media("/m/a.mp3", "a"), control("loop_start", "l"), control("wait_seconds", "w"),
                  control("jump_button", "j")});
    {
        std::lock_guard guard(project_guard());
        // A fade other than zero is needed, since clearing fades that are already zero would leave
        // the record the same and hide an edit that got through.
        project.timeline.edit()[0]["fade_in_seconds"] = 2.0;
    }
    set_timeline_locked(true);
    // This is a snapshot by value, compared after each refused edit.
    const json before = json(project.timeline);
    // The answers are there so that an edit slipping past the lock would have a value to store and
    // would show up as a changed timeline.
    op.string_answers = {"5"};
    op.real_answers = {3.0};
    op.integer_answers = {7};
    const std::vector<std::pair<const char*, std::function<void()>>> edits = {
        {"add media", [] { add_to_timeline("/m/a.mp3"); }},
        {"add loop start", [] { add_control_loop_start(); }},
        {"add loop end", [] { add_control_loop_end(); }},
        {"add click wait", [] { add_control_wait_click(); }},
        {"move", [] { move_timeline_item(1); }},
        {"duplicate", [] { duplicate_timeline_item(1); }},
        {"remove", [] { remove_from_timeline(1); }},
        {"loop count", [] { set_loop_count(2); }},
        {"wait seconds", [] { set_wait_seconds_value(3); }},
        {"jump number", [] { set_jump_button_value(4); }},
        {"clear fades", [] { clear_clip_fades(1); }},
        {"+1", [] { add_one_loop_count(2); }},
    };
    for (const auto& [name, edit] : edits) {
        SCOPED_TRACE(name);
        // Clearing here makes the count of one message apply to the current edit alone.
        op.messages.clear();
        edit();
        ASSERT_EQ(op.messages.size(), 1u);
        EXPECT_EQ(op.messages[0].kind, "info");
        EXPECT_EQ(op.messages[0].title, "タイムラインロック");
        EXPECT_EQ(op.messages[0].text, "タイムラインがロックされているため、編集できません。");
        EXPECT_EQ(json(project.timeline), before);
    }
    EXPECT_TRUE(op.questions.empty());   // the lock answers before any dialog

    // The two value adds ask first, then show the lock notice.
    op.messages.clear();
    // The lists are filled again for the two adds. No question had been recorded so far, so two
    // questions mean one for each add.
    op.real_answers = {1.5};
    op.integer_answers = {2};
    add_control_wait_seconds();
    add_control_jump_button();
    EXPECT_EQ(op.questions.size(), 2u);
    EXPECT_EQ(op.messages.size(), 2u);
    EXPECT_EQ(json(project.timeline), before);

    // Selecting is not an edit.
    select_timeline_clip(2);
    EXPECT_EQ(ui_state.selected_timeline_clip_id, 2);
}

// One toggle has to reach the project's flag, the window's variable and the button text together.
// The button names the next action, so it reads ロック解除 while locked.
TEST_F(timeline_edit_test, lock_state_reaches_project_variable_and_button) {
    create_window_variables();
    toggle_timeline_locked();
    EXPECT_TRUE(is_timeline_locked());
    EXPECT_TRUE(project.timeline_locked);
    EXPECT_TRUE(ui_state.timeline_locked->get());
    EXPECT_EQ(lock_button_text, "ロック解除");
    EXPECT_GE(calls["refresh_timeline"], 1);
    EXPECT_GE(calls["refresh_timeline_detail"], 1);
    toggle_timeline_locked();
    EXPECT_FALSE(project.timeline_locked);
    EXPECT_EQ(lock_button_text, "ロック");

    // The button refresh copies the window's variable into the project.
    ui_state.timeline_locked->set(true);
    // The project's flag was false after the second toggle, so a true value here comes from the
    // variable.
    refresh_timeline_lock_button();
    EXPECT_TRUE(project.timeline_locked);

    // Before the window's variables exist the project's flag is the lock.
    ui_state = ui_state_record{};
    set_timeline_locked(true);
    EXPECT_TRUE(is_timeline_locked());
}

TEST_F(timeline_edit_test, move_targets_name_the_ids_shown_before_the_move) {
    create_window_variables(target_input_mode::dialog, /*append_to_end=*/true);   // does not apply to moves
    struct row {
        const char* target;
        std::vector<std::string> order;
    };
    // The moved item is number 2 and lands after the item whose id is given: target 4 yields 1 3 4
    // 2 5, and 0 puts it first. Its own id, an empty text and the unknown 99 send it to the end.
    // The full-width 5 is read as a digit, and after item 5 is the end too.
    const row rows[] = {
        {"4", {"1", "3", "4", "2", "5"}}, {"2", {"1", "3", "4", "5", "2"}}, {"1", {"1", "2", "3", "4", "5"}},
        {"0", {"2", "1", "3", "4", "5"}}, {"", {"1", "3", "4", "5", "2"}},  {"99", {"1", "3", "4", "5", "2"}},
        {"５", {"1", "3", "4", "5", "2"}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.target);
        // Every row needs a fresh timeline, because the move before it has changed the order.
        set_five_items();
        op.target_text_answers = {r.target};
        move_timeline_item(2);
        EXPECT_EQ(timeline_tags(), r.order);
        // The ids follow the positions and read 1 to 5 after each move, whatever order the tags
        // have.
        EXPECT_EQ(timeline_ids(), (std::vector<int>{1, 2, 3, 4, 5}));
    }
    EXPECT_TRUE(op.messages.empty());
    // A stale id asks nothing.
    const size_t asked = op.questions.size();
    move_timeline_item(9);
    EXPECT_EQ(op.questions.size(), asked);
}

TEST_F(timeline_edit_test, duplicate_inserts_the_copy_after_and_selects_it) {
    create_window_variables();
    set_five_items();
    {
        std::lock_guard guard(project_guard());
        // The third record gets values that differ from the defaults and a key the program does
        // not define for clips, so a copy rebuilt from known fields would be noticed.
        project.timeline.edit()[2] = media("/m/c.mp3", "3");
        project.timeline.edit()[2]["volume_percent"] = 80;
        project.timeline.edit()[2]["fade_in_seconds"] = 1.5;
        project.timeline.edit()[2]["effect_preset"] = "echo";
        project.timeline.edit()[2]["extra"] = "kept";
        // The replaced record takes its id from its position here, so that 3 names it in the call
        // below.
        normalize_timeline_ids();
    }
    duplicate_timeline_item(3);
    EXPECT_EQ(timeline_tags(), (std::vector<std::string>{"1", "2", "3", "3", "4", "5"}));
    EXPECT_EQ(timeline_ids(), (std::vector<int>{1, 2, 3, 4, 5, 6}));
    // The copy stands right after its source and takes id 4; the former items 4 and 5 become 5 and
    // 6.
    EXPECT_EQ(ui_state.selected_timeline_clip_id, 4);
    json copy = timeline_item(3);
    // The id is the one field that may differ, so it is made equal before the whole records are
    // compared.
    copy["id"] = 3;
    EXPECT_EQ(copy, timeline_item(2));

    // Through the selection: a loop start keeps its count.
    set_timeline({control("loop_start", "l")});
    {
        std::lock_guard guard(project_guard());
        // A null count stands for an endless loop. The copy has to keep the null and not fall back
        // to the count of a new loop start, which is 0.
        project.timeline.edit()[0]["loop_count"] = nullptr;
    }
    select_timeline_clip(1);
    duplicate_selected_timeline_item();
    ASSERT_EQ(timeline_size(), 2u);
    EXPECT_TRUE(timeline_item(1)["loop_count"].is_null());
    EXPECT_EQ(ui_state.selected_timeline_clip_id, 2);
}

TEST_F(timeline_edit_test, remove_renumbers_keeps_the_selected_id_and_clamps_the_cursor) {
    create_window_variables();
    set_five_items();
    // The selection is a number and is not moved along with a record. After item 3 is gone, id 3
    // names the record tagged 4, so that one becomes the selected item.
    ui_state.selected_timeline_clip_id = 3;
    remove_from_timeline(3);
    EXPECT_EQ(timeline_tags(), (std::vector<std::string>{"1", "2", "4", "5"}));
    EXPECT_EQ(timeline_ids(), (std::vector<int>{1, 2, 3, 4}));
    ASSERT_TRUE(get_selected_timeline_item());
    EXPECT_EQ((*get_selected_timeline_item())["tag"], "4");
    EXPECT_EQ(calls["refresh_pon_buttons"], 1);

    // The cursor counts from 0, so 3 is the last of four items. Three remain after the removal and
    // the cursor drops to 2, while the selected id 4 names nothing any more.
    playback_state.current_index = 3;
    ui_state.selected_timeline_clip_id = 4;
    remove_from_timeline(4);
    EXPECT_FALSE(get_selected_timeline_item());
    EXPECT_EQ(playback_state.current_index, 2);

    // An unchanged session id shows that the stale call did not touch playback.
    const long long session = playback_state.session_id;
    remove_from_timeline(42);   // stale: nothing at all
    EXPECT_EQ(timeline_size(), 3u);
    EXPECT_EQ(playback_state.session_id, session);
}

TEST_F(timeline_edit_test, remove_path_drops_only_that_files_clips_and_always_stops) {
    set_timeline({media("/m/a.mp3", "a1"), control("loop_start", "l"), media("/m/b.mp3", "b"),
                  media("/m/a.mp3", "a2"), control("loop_end", "e")});
    // A higher session id is the sign that playback was stopped, so it is noted before each call.
    long long session = playback_state.session_id;
    remove_path_from_timeline("/m/a.mp3");
    EXPECT_EQ(timeline_tags(), (std::vector<std::string>{"l", "b", "e"}));
    EXPECT_EQ(timeline_ids(), (std::vector<int>{1, 2, 3}));
    EXPECT_GT(playback_state.session_id, session);

    // The second path matches no clip. Playback is stopped all the same, but the list is not
    // redrawn because nothing in it changed.
    session = playback_state.session_id;
    calls.clear();
    remove_path_from_timeline("/m/none.mp3");
    EXPECT_GT(playback_state.session_id, session);
    EXPECT_EQ(calls["refresh_timeline"], 0);
}

TEST(loop_count_text, parsing) {
    struct row {
        const char* text;
        bool valid;
        // For a valid row, empty means an endless loop; for a refused row it is not looked at.
        std::optional<long long> count;
    };
    // Only -1 is endless; other negative numbers become 0, even one too large for 64 bits. A
    // positive number of that size is refused. The words inf and infinite are taken in any letter
    // case, infinity is not, and neither are separators inside a number.
    const row rows[] = {
        {"inf", true, std::nullopt},
        {"INF", true, std::nullopt},
        {"Infinite", true, std::nullopt},
        {" -1 ", true, std::nullopt},
        {"\uff49\uff4e\uff46", true, std::nullopt},   // full-width "inf"
        {" 3 ", true, 3},
        {"\u3000\uff13", true, 3},
        {"+4", true, 4},
        {"007", true, 7},
        {"0", true, 0},
        {"-5", true, 0},
        {"-99999999999999999999", true, 0},
        {"2.5", false, std::nullopt},
        {"abc", false, std::nullopt},
        {"", false, std::nullopt},
        {"   ", false, std::nullopt},
        {"-", false, std::nullopt},
        {"1 000", false, std::nullopt},
        {"1_000", false, std::nullopt},
        {"infinity", false, std::nullopt},
        {"99999999999999999999", false, std::nullopt},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        if (!r.valid) {
            EXPECT_THROW(parse_loop_count_text(r.text), input_error);
            continue;
        }
        EXPECT_EQ(parse_loop_count_text(r.text), r.count);
    }
}

TEST_F(timeline_edit_test, set_loop_count_shows_the_current_count_and_updates_the_running_counter) {
    set_timeline({control("loop_start", "l"), control("loop_end", "e")});
    // An entry in this map means the loop is running, here with one pass left.
    playback_state.loop_remaining_by_id[1] = 1;
    // The four calls below take these answers in order: a count, endless, a refused text and a
    // cancel.
    op.string_answers = {"5", "inf", "2.5", std::nullopt};

    set_loop_count(1);
    EXPECT_EQ(op.questions.back().initial, "0");
    EXPECT_EQ(timeline_item(0)["loop_count"], 5);
    // The running counter takes the whole new count; passes already made are not subtracted.
    EXPECT_EQ(playback_state.loop_remaining_by_id[1], 5);

    set_loop_count(1);
    EXPECT_EQ(op.questions.back().initial, "5");
    EXPECT_TRUE(timeline_item(0)["loop_count"].is_null());
    // Endless is null in the record and an empty optional in the counter, and the dialog shows it
    // next time as inf.
    EXPECT_EQ(playback_state.loop_remaining_by_id[1], std::nullopt);

    set_loop_count(1);   // refused with the warning, unchanged
    EXPECT_EQ(op.questions.back().initial, "inf");
    // The messages were not cleared in between, so a count of one also shows that the two accepted
    // values gave no warning.
    ASSERT_EQ(op.messages.size(), 1u);
    EXPECT_EQ(op.messages[0].kind, "warning");
    EXPECT_EQ(op.messages[0].title, lang_text("control_loop_set_error_title"));
    EXPECT_EQ(op.messages[0].text, lang_text("control_loop_set_error_message"));
    EXPECT_TRUE(timeline_item(0)["loop_count"].is_null());

    set_loop_count(1);   // cancelled
    EXPECT_TRUE(timeline_item(0)["loop_count"].is_null());

    // No running counter: none is created.
    playback_state.loop_remaining_by_id.clear();
    op.string_answers = {"2"};
    set_loop_count(1);
    EXPECT_TRUE(playback_state.loop_remaining_by_id.empty());
    set_loop_count(7);   // stale id: nothing asked
    // Four questions came from the calls above and one from the answer 2, so the stale id added
    // none.
    EXPECT_EQ(op.questions.size(), 5u);
}

TEST_F(timeline_edit_test, wait_and_jump_values) {
    set_timeline({control("wait_seconds", "w"), control("jump_button", "j")});
    {
        std::lock_guard guard(project_guard());
        project.timeline.edit()[0]["seconds"] = 4.5;
        project.timeline.edit()[1]["button_id"] = 3;
    }
    // Each list holds one accepted value and then a cancel, which must leave the value just
    // stored.
    op.real_answers = {2.25, std::nullopt};
    op.integer_answers = {12, std::nullopt};
    set_wait_seconds_value(1);
    EXPECT_EQ(op.questions.back().initial, "4.5 0..604800");
    EXPECT_EQ(timeline_item(0)["seconds"], 2.25);
    set_wait_seconds_value(1);
    EXPECT_EQ(timeline_item(0)["seconds"], 2.25);
    // Values the dialog itself refuses never get through.
    op.real_answers = {-0.5, std::nan(""), std::numeric_limits<double>::infinity(), 604800.5, 1e300};
    // One round for each queued answer: below the range, not a number, infinite, half a second too
    // long, and far too large.
    for (int i = 0; i < 5; ++i) set_wait_seconds_value(1);
    EXPECT_EQ(timeline_item(0)["seconds"], 2.25);
    // The upper bound itself is allowed.
    op.real_answers = {604800.0};
    set_wait_seconds_value(1);
    EXPECT_EQ(timeline_item(0)["seconds"], 604800.0);

    calls.clear();
    set_jump_button_value(2);
    EXPECT_EQ(op.questions.back().initial, "3 1..12");
    EXPECT_EQ(timeline_item(1)["button_id"], 12);
    // The pon buttons depend on the jump number, so a changed number has to refresh them.
    EXPECT_EQ(calls["refresh_pon_buttons"], 1);
    set_jump_button_value(2);
    EXPECT_EQ(timeline_item(1)["button_id"], 12);

    // A missing number starts at 1; a value the dialog should have refused is dropped.
    set_timeline({control("jump_button")});
    // 13 is one above the upper bound. The dialog opens at 1 here, unlike the add dialog, which
    // starts at 0 to appear empty. The refused value must not create the missing field either.
    op.integer_answers = {13};
    set_jump_button_value(1);
    EXPECT_EQ(op.questions.back().initial, "1 1..12");
    EXPECT_FALSE(timeline_item(0).contains("button_id"));
}

TEST_F(timeline_edit_test, clear_fades_only_on_media_clips) {
    set_timeline({media("/m/a.mp3"), control("wait_click")});
    {
        std::lock_guard guard(project_guard());
        project.timeline.edit()[0]["fade_in_seconds"] = 1.0;
        project.timeline.edit()[0]["fade_out_seconds"] = 2.0;
    }
    clear_selected_clip_fades();   // nothing selected
    EXPECT_EQ(timeline_item(0)["fade_in_seconds"], 1.0);
    select_timeline_clip(1);
    clear_selected_clip_fades();
    EXPECT_EQ(timeline_item(0)["fade_in_seconds"], 0.0);
    EXPECT_EQ(timeline_item(0)["fade_out_seconds"], 0.0);
    // Selecting the clip accounts for one refresh of the detail view and clearing its fades for
    // another.
    EXPECT_GE(calls["refresh_timeline_detail"], 2);

    calls.clear();
    // Item 2 is a click wait. It must not gain fade fields, and with nothing changed the list is
    // not redrawn.
    clear_clip_fades(2);
    EXPECT_FALSE(timeline_item(1).contains("fade_in_seconds"));
    EXPECT_EQ(calls["refresh_timeline"], 0);
}

TEST_F(timeline_edit_test, selecting_restyles_in_place_without_moving_the_cursor) {
    set_five_items();
    playback_state.current_index = 4;
    select_timeline_clip(2);
    select_timeline_clip(3);
    select_timeline_clip(3);
    EXPECT_EQ(ui_state.selected_timeline_clip_id, 3);
    EXPECT_EQ(playback_state.current_index, 4);
    // Each entry is the pair of the former and the new id, so just those two clips need a new look
    // and the list is not rebuilt. Selecting clip 3 again is still reported.
    ASSERT_EQ(restyled.size(), 3u);
    EXPECT_EQ(restyled[0], (std::pair<std::optional<int>, std::optional<int>>{std::nullopt, 2}));
    EXPECT_EQ(restyled[1], (std::pair<std::optional<int>, std::optional<int>>{2, 3}));
    EXPECT_EQ(calls["refresh_timeline_detail"], 3);
    EXPECT_EQ(calls["refresh_timeline"], 0);
    // The selection may hold an id that no item has; the lookup then returns nothing.
    ui_state.selected_timeline_clip_id = 9;
    EXPECT_FALSE(get_selected_timeline_item());
}

}  // namespace
}  // namespace marivell::test
