/*
 * Checks how typed text becomes a place in the timeline and what the add and move commands do with
 * that place. The plain tests feed texts to the parser and ids to the index rule. The fixture
 * tests run the commands in two modes: in dialog mode the answer comes at once from the lists
 * scripted in op, while in window mode a request waits until it is submitted, replaced, cleared or
 * dropped by a mode change. Results are read back as sizes, ids or tags of the timeline and as the
 * questions and messages op recorded.
 */
#include "edit_fixture.h"

#include "catalogue/catalogue.h"
#include "playback/master_volume.h"
#include "timeline/position_input.h"
#include "timeline/timeline_edit.h"

#include <functional>
#include <limits>

namespace marivell::test {
namespace {

using position_input_test = edit_test;

TEST(position_text, normalisation_and_target_rule) {
    struct row {
        const char* text;
        std::optional<std::optional<long long>> expected;   // outer nothing: refused; inner nothing: the end
    };
    // Has to be a typed empty value: it fills the outer optional with an empty inner one, whereas
    // std::nullopt in a row empties the outer one and so means refused.
    const std::optional<long long> end;
    const row rows[] = {
        {"\u3000\uff13\u3000", 3LL},   // full-width blanks around a full-width three
        {" 12 ", 12LL},
        {"007", 7LL},
        {"0", 0LL},
        {"00", 0LL},
        {"", end},
        {" \t\u3000", end},
        {"\uff11\uff12", 12LL},
        {"-1", std::nullopt},
        {"+1", std::nullopt},
        {"1.5", std::nullopt},
        {"\uff11\uff0e\uff15", std::nullopt},   // full-width 1.5
        {"1 2", std::nullopt},
        {"abc", std::nullopt},
        {"3a", std::nullopt},
        {"99999999999999999999999", std::numeric_limits<long long>::max()},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        auto target = parse_timeline_target_text(r.text);
        // Stops at the first row where one side is refused and the other is not, so the
        // dereference of r.expected below only happens when both hold a value.
        ASSERT_EQ(target.has_value(), r.expected.has_value());
        if (target) {
            // Both sides are optionals: for the blank texts, empty equals empty, which is how "the
            // end" is told from the number 0.
            EXPECT_EQ(target->id, *r.expected);
        }
    }
    // Normalising trims the outer blanks and narrows the digits, but leaves a blank inside the
    // text alone and does not object to letters. Refusing is left to the parser.
    EXPECT_EQ(normalize_insert_position_text("\u3000\uff13\uff10\u3000"), "30");
    EXPECT_EQ(normalize_insert_position_text("  a b  "), "a b");
}

// Every entry where the operator types a whole number reads it after the same NFKC rule.
TEST_F(position_input_test, every_typed_whole_number_takes_full_width_digits) {
    using reader = std::function<std::optional<long long>(const std::string&)>;
    // Wraps four entries with different result types and ways of asking into one signature, so the
    // same texts can be run through each of them.
    const std::pair<const char*, reader> readers[] = {
        {"position", [](const std::string& text) { return parse_timeline_target_text(text).value_or(timeline_target{}).id; }},
        {"volume", [](const std::string& text) -> std::optional<long long> {
             // An empty result stays empty, so a refused text fails the comparison instead of
             // passing for the 0 that the last text expects.
             auto volume = read_volume_percent_text(text);
             return volume ? std::optional<long long>(*volume) : std::nullopt;
         }},
        {"loop count", [](const std::string& text) { return parse_loop_count_text(text); }},
        {"device", [this](const std::string& text) {
             // This command asks the operator instead of taking an argument, so the text is queued
             // as its sole answer and the outcome is read back from the project. The return value
             // is copied out before the guard is released.
             op.string_answers = {text};
             set_audio_device_number();
             std::lock_guard guard(project_guard());
             return project.audio_device_number;
         }},
    };
    const std::pair<const char*, long long> texts[] = {
        {"\uff13", 3}, {"\uff11\uff12", 12}, {"\u3000\uff11\uff12\u3000", 12}, {"\uff10", 0},
    };
    for (const auto& [name, read] : readers) {
        for (const auto& [text, expected] : texts) {
            SCOPED_TRACE(std::string(name) + " " + text);
            EXPECT_EQ(read(text), expected);
        }
    }
    // Messages would pile up over all sixteen readings, so a number that was accepted but still
    // brought up a warning shows here.
    EXPECT_TRUE(op.messages.empty());
}

// The index rule on its own: no target means the end, a target below 1 the front, a known id the
// place just after its item, and an unknown higher id the end.
TEST(position_text, insert_index) {
    std::vector<json> items;
    for (int id = 1; id <= 5; ++id) items.push_back(json{{"id", id}, {"type", "control"}});
    struct row {
        std::optional<long long> target;
        size_t index;
    };
    // Id 3 sits at index 2, so inserting after it gives 3; id 9 matches nothing and gives the
    // size, 5. The largest long long is what the parser returns for a number too long to hold, so
    // such a text lands at the end too.
    const row rows[] = {{std::nullopt, 5}, {0, 0}, {-3, 0}, {1, 1}, {2, 2}, {3, 3}, {5, 5}, {9, 5},
                        {std::numeric_limits<long long>::max(), 5}};
    for (const auto& r : rows) EXPECT_EQ(get_timeline_insert_index(items, timeline_target{r.target}), r.index);
    EXPECT_EQ(get_timeline_insert_index({}, timeline_target{3}), 0u);
    // Duplicate ids (a hand-edited file before renumbering): the first wins.
    items[3]["id"] = 2;
    // The ids now run 1, 2, 3, 2, 5. The first 2 is at index 1 and gives 2; taking the later one
    // would give 4.
    EXPECT_EQ(get_timeline_insert_index(items, timeline_target{2}), 2u);
}

TEST_F(position_input_test, dialog_mode_inserts_after_the_typed_id_or_refuses_once) {
    create_window_variables(target_input_mode::dialog);
    set_five_items();
    // Used up in order, one for each add below. The nullopt stands for a cancelled dialog and must
    // not be confused with the empty text after it, which is a valid answer.
    op.target_text_answers = {"\u3000\uff13 ", "1.5", std::nullopt, ""};

    add_control_loop_end();   // after id 3
    ASSERT_EQ(timeline_size(), 6u);
    // Id 3 was at index 2, so the new item is at index 3, and the renumbering checked next gives
    // it id 4.
    EXPECT_EQ(get_item_kind(timeline_item(3)), item_kind::loop_end);
    EXPECT_EQ(timeline_ids(), (std::vector<int>{1, 2, 3, 4, 5, 6}));
    ASSERT_EQ(op.questions.size(), 1u);
    EXPECT_EQ(op.questions[0].kind, "target");
    EXPECT_EQ(op.questions[0].title, lang_text("timeline_insert_title"));
    EXPECT_EQ(op.questions[0].prompt, lang_text("timeline_insert_prompt"));
    EXPECT_EQ(op.questions[0].initial, lang_text("timeline_insert_add"));

    add_control_loop_end();   // refused: warning, nothing added, no second dialog
    EXPECT_EQ(timeline_size(), 6u);
    // One question for each add so far: the refusal did not ask again.
    EXPECT_EQ(op.questions.size(), 2u);
    ASSERT_EQ(op.messages.size(), 1u);
    EXPECT_EQ(op.messages[0].title, lang_text("timeline_insert_error_title"));
    EXPECT_EQ(op.messages[0].text, lang_text("timeline_insert_error_message"));

    add_control_loop_end();   // cancelled: nothing, silently
    EXPECT_EQ(timeline_size(), 6u);
    // Still the one warning from the refused text, so cancelling added none.
    EXPECT_EQ(op.messages.size(), 1u);

    add_control_loop_end();   // empty text: the end
    // The seventh item, behind the six that were there before this add.
    EXPECT_EQ(get_item_kind(timeline_item(6)), item_kind::loop_end);
    EXPECT_FALSE(has_pending_timeline_target_request());
}

TEST_F(position_input_test, request_returns_the_target_only_in_dialog_mode) {
    create_window_variables(target_input_mode::dialog);
    op.target_text_answers = {"4"};
    int called = 0;
    // In dialog mode the answer arrives twice: the callback runs before the call returns, and the
    // same target is also the return value.
    auto target = request_timeline_target_id("t", "p", "a", [&](const timeline_target& t) {
        ++called;
        EXPECT_EQ(t.id, 4);
    });
    ASSERT_TRUE(target);
    EXPECT_EQ(target->id, 4);
    EXPECT_EQ(called, 1);

    set_timeline_target_input_mode(target_input_mode::in_window);
    // In window mode nothing has been typed yet, so the call returns empty and the callback is
    // held back; the count stays at 1.
    EXPECT_FALSE(request_timeline_target_id("t", "p", "a", [&](const timeline_target&) { ++called; }));
    EXPECT_EQ(called, 1);
    EXPECT_EQ(op.questions.size(), 1u);   // no dialog in inline mode
}

TEST_F(position_input_test, inline_request_waits_one_at_a_time_and_keeps_a_refused_text) {
    create_window_variables(target_input_mode::in_window);
    set_five_items();

    add_control_loop_start();
    ui_state.timeline_target_value->set("2");   // typed, then another add replaces the request
    add_control_loop_end();
    EXPECT_EQ(ui_state.timeline_target_value->get(), "");   // emptied by the new request
    // One focus call for each request, the replaced one included.
    EXPECT_EQ(calls["focus_timeline_target_entry"], 2);
    EXPECT_TRUE(op.questions.empty());
    EXPECT_EQ(timeline_size(), 5u);

    ui_state.timeline_target_value->set("-1");
    // A refused text leaves both the request and the typed text in place, so the operator can
    // correct it and submit again.
    submit_inline_timeline_target_request();
    EXPECT_EQ(op.messages.size(), 1u);
    EXPECT_TRUE(has_pending_timeline_target_request());
    EXPECT_EQ(ui_state.timeline_target_value->get(), "-1");
    EXPECT_EQ(timeline_size(), 5u);

    ui_state.timeline_target_value->set("\uff10");   // full-width zero: the front
    submit_inline_timeline_target_request();
    EXPECT_FALSE(has_pending_timeline_target_request());
    EXPECT_EQ(ui_state.timeline_target_value->get(), "");
    // One item more, and the next check finds a loop end at the front: the action of the replaced
    // loop start request never ran.
    ASSERT_EQ(timeline_size(), 6u);   // only the second add
    EXPECT_EQ(get_item_kind(timeline_item(0)), item_kind::loop_end);

    // The entry is empty now, which would mean the end if a request were still waiting, so an
    // unchanged size shows that none is.
    submit_inline_timeline_target_request();   // nothing waits: nothing happens
    EXPECT_EQ(timeline_size(), 6u);
}

TEST_F(position_input_test, panel_states) {
    create_window_variables(target_input_mode::in_window);
    // A single flag serves the entry, the action button and the cancel button, because they are
    // expected to switch together.
    struct expectation {
        std::string title, prompt, action;
        bool enabled;
    };
    auto check = [&](const expectation& e) {
        auto state = get_timeline_target_panel_state();
        EXPECT_EQ(state.title, e.title);
        EXPECT_EQ(state.prompt, e.prompt);
        EXPECT_EQ(state.action_text, e.action);
        EXPECT_EQ(state.entry_enabled, e.enabled);
        EXPECT_EQ(state.action_enabled, e.enabled);
        EXPECT_EQ(state.cancel_enabled, e.enabled);
    };
    const std::string waiting = lang_text("timeline_target_panel_waiting");
    check({lang_text("timeline_target_panel_title"), lang_text("timeline_target_panel_idle"), waiting, false});

    set_five_items();
    // The waiting request lends the panel its own title, prompt and button text and enables the
    // controls.
    move_timeline_item(2);
    check({lang_text("timeline_move_title"), lang_text("timeline_move_prompt"), lang_text("timeline_move_button"), true});

    // The settings dialog writes the mode first and calls the change afterwards: a
    // request seen in dialog mode before that shows with everything disabled.
    ui_state.timeline_target_input_mode->set(target_input_mode::dialog);
    check({lang_text("timeline_move_title"), lang_text("timeline_move_prompt"), lang_text("timeline_move_button"), false});

    // Earlier steps have already refreshed the panel, so only growth from this point is compared,
    // not an exact count.
    const int refreshes = calls["refresh_timeline_target_panel"];
    on_timeline_target_input_mode_changed();   // dialog mode drops the request
    EXPECT_FALSE(has_pending_timeline_target_request());
    EXPECT_GT(calls["refresh_timeline_target_panel"], refreshes);
    // With no request the title and button text are the idle ones again, but the prompt is the one
    // for dialog mode.
    check({lang_text("timeline_target_panel_title"), lang_text("timeline_target_panel_dialog"), waiting, false});
    EXPECT_TRUE(op.messages.empty());   // dropped without a message
}

TEST_F(position_input_test, cancel_drops_the_waiting_request) {
    create_window_variables(target_input_mode::in_window);
    set_five_items();
    add_control_wait_click();
    ui_state.timeline_target_value->set("3");
    // Clearing empties the entry as well as dropping the request. Had the request survived, the
    // submit below would read the empty text as the end and add a sixth item.
    clear_timeline_target_request();
    EXPECT_FALSE(has_pending_timeline_target_request());
    EXPECT_EQ(ui_state.timeline_target_value->get(), "");
    submit_inline_timeline_target_request();
    EXPECT_EQ(timeline_size(), 5u);
}

TEST_F(position_input_test, waiting_move_acts_on_the_id_taken_when_asked) {
    create_window_variables(target_input_mode::in_window);
    set_five_items();
    move_timeline_item(2);   // waits
    {
        // Meanwhile an item is removed before it: id 2 is now the old id 3.
        std::lock_guard guard(project_guard());
        // The guard covers both the erase and the renumbering, so no other holder of it sees ids
        // with a gap, and it is released before the submit.
        project.timeline.edit().erase(project.timeline.edit().begin());
        normalize_timeline_ids();
    }
    ui_state.timeline_target_value->set("");
    submit_inline_timeline_target_request();
    // After the erase the tags are 2, 3, 4, 5 with ids 1 to 4. Id 2 is now the item tagged 3, and
    // the empty text sends it to the end. The request remembers the id, not the item.
    EXPECT_EQ(timeline_tags(), (std::vector<std::string>{"2", "4", "5", "3"}));
}

TEST_F(position_input_test, waiting_request_submitted_after_locking_is_refused) {
    create_window_variables(target_input_mode::in_window);
    set_five_items();
    add_control_wait_click();
    // The lock comes after the request was accepted, so it has to be noticed at the submit. The
    // outcome is an info message and an unchanged timeline.
    ui_state.timeline_locked->set(true);
    submit_inline_timeline_target_request();
    EXPECT_EQ(timeline_size(), 5u);
    ASSERT_EQ(op.messages.size(), 1u);
    EXPECT_EQ(op.messages[0].kind, "info");
}

TEST_F(position_input_test, mode_switch_is_written_to_the_settings_file) {
    temp_folder folder;
    // These paths are globals shared with other tests, so they are kept here, pointed at the
    // temporary folder before any setting changes, and put back at the end.
    const std::string saved_dir = SETTINGS_DIR, saved_file = APP_SETTINGS_FILE_PATH;
    SETTINGS_DIR = folder.path();
    APP_SETTINGS_FILE_PATH = folder.file("app_settings.json");
    create_window_variables(target_input_mode::dialog);
    ui_state.timeline_target_input_mode->add_observer(on_app_setting_changed);

    set_timeline_target_input_mode(target_input_mode::in_window);
    EXPECT_EQ(get_timeline_target_input_mode(), target_input_mode::in_window);
    // The file stores in_window under the word "inline"; the quotes in the search make it match a
    // whole JSON string.
    EXPECT_NE(read_file_bytes(APP_SETTINGS_FILE_PATH).find("\"inline\""), std::string::npos);
    set_timeline_target_input_mode(target_input_mode::dialog);
    EXPECT_NE(read_file_bytes(APP_SETTINGS_FILE_PATH).find("\"dialog\""), std::string::npos);

    // The checks above are EXPECT rather than ASSERT, so a failed one does not leave the test
    // before the paths are restored.
    SETTINGS_DIR = saved_dir;
    APP_SETTINGS_FILE_PATH = saved_file;
}

}  // namespace
}  // namespace marivell::test
