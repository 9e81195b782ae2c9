// The project model: numbering, loop pairing, jump targets, durations and texts.
#include "media/media_metadata.h"
#include "playback/playback_state.h"
#include "support/test_support.h"
#include "timeline/project_model.h"

#include <gtest/gtest.h>

using namespace marivell;
using namespace marivell::test;

namespace {

// Checks the rules that the project model applies to a timeline of JSON items: ids by position,
// loop and jump lookups, durations, display texts and snapshots. The functions under test work on
// the process-wide `project`, `playback_state` and `media_state`, so the fixture resets the
// records around every test. `layout` turns a short token list into a timeline, and the lookups
// are then checked against positions in that list. Changes to the timeline go through `edit()`
// with the project lock held.
class model_test : public ::testing::Test {
protected:
    void SetUp() override { reset_process_records(); }
    void TearDown() override { reset_process_records(); }
    // Builds a timeline from tokens: "S" loop start, "E" loop end, "M" media, "J<n>" jump target.
    static void layout(const std::vector<std::string>& tokens) {
        std::lock_guard guard(project_guard());
        // Clearing first lets one test lay out several timelines in turn.
        project.timeline.edit().clear();
        for (const auto& token : tokens) {
            json item;
            if (token == "S") item = build_control_clip(item_kind::loop_start);
            else if (token == "E") item = build_control_clip(item_kind::loop_end);
            else if (token == "M") item = build_media_clip("/m/x.wav");
            else {
                item = build_control_clip(item_kind::jump_button);
                // "J12" gives button 12. Any token other than S, E and M lands in this branch, and
                // `std::stoi` throws if no number follows its first letter.
                item["button_id"] = std::stoi(token.substr(1));
            }
            project.timeline.edit().push_back(item);
        }
        // Runs once the order is final, because ids follow position, and still under the lock
        // taken above.
        normalize_timeline_ids();
    }
};

TEST_F(model_test, initial_project) {
    EXPECT_EQ(project.name, "無題");
    ASSERT_EQ(project.pon_buttons.size(), 12u);
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(project.pon_buttons[i].id, i + 1);
        EXPECT_FALSE(project.pon_buttons[i].path);
    }
    EXPECT_EQ(project.master_volume_percent, 100);
    // An empty timeline has no current clip, yet its clamped index is 0 and not -1.
    EXPECT_FALSE(get_current_timeline_clip_id());
    clamp_timeline_index();
    EXPECT_EQ(playback_state.current_index, 0);
}

TEST_F(model_test, new_clips_have_their_fields_in_creation_order) {
    json clip = build_media_clip("/m/a.wav");
    std::vector<std::string> keys;
    for (auto it = clip.begin(); it != clip.end(); ++it) keys.push_back(it.key());
    // Iteration must follow insertion order. Sorted keys would put "effect_preset" first.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "type", "path", "volume_percent", "fade_in_seconds",
                                              "fade_out_seconds", "effect_preset"}));
    // "0.0" and not "0" shows that the field is stored as a floating-point number, which keeps its
    // form in the written text.
    EXPECT_EQ(dump_json_text(clip["fade_in_seconds"]), "0.0");
}

TEST_F(model_test, loop_pairing) {
    layout({"S", "S", "E", "E"});
    // The argument is the index of a loop end. The end at 2 closes the inner start at 1, which
    // leaves the start at 0 for the end at 3.
    EXPECT_EQ(find_matching_loop_start_index(2), 1u);
    EXPECT_EQ(find_matching_loop_start_index(3), 0u);
    layout({"E", "S", "M", "E"});
    // An end pairs only with a start before it, so the one at index 0 finds none even though a
    // start follows.
    EXPECT_EQ(find_matching_loop_start_index(0), std::nullopt);
    EXPECT_EQ(find_matching_loop_start_index(3), 1u);
    layout({"S", "M", "E", "E"});
    // The end at 2 has already used the only start, so this second end stays unpaired.
    EXPECT_EQ(find_matching_loop_start_index(3), std::nullopt);
}

TEST_F(model_test, first_jump_target_wins) {
    layout({"M", "J2", "J3", "M", "M", "J3"});
    // The argument is a button number, not a position. Button 3 has targets at 2 and 5, and the
    // earlier one is returned.
    EXPECT_EQ(find_jump_target_index(3), 2u);
    EXPECT_EQ(find_jump_target_index(2), 1u);
    EXPECT_EQ(find_jump_target_index(4), std::nullopt);
}

TEST_F(model_test, ids_are_positional_and_the_cursor_is_clamped) {
    {
        std::lock_guard guard(project_guard());
        // Duplicate and gapped ids on purpose: 7, 7, 9 must become 1, 2, 3.
        for (int id : {7, 7, 9}) {
            json item = build_control_clip(item_kind::wait_click);
            item["id"] = id;
            project.timeline.edit().push_back(item);
        }
        normalize_timeline_ids();
        playback_state.current_index = 2;
        // Removing the last of three items leaves the cursor at 2, one past the new end.
        project.timeline.edit().pop_back();
    }
    EXPECT_EQ(get_item_id(project.timeline[0]), 1);
    EXPECT_EQ(get_item_id(project.timeline[1]), 2);
    EXPECT_EQ(get_current_timeline_clip_id(), 2);
    // The test makes no clamp call of its own. Once the current id has been read, the stored index
    // has come down from 2 to 1.
    EXPECT_EQ(playback_state.current_index, 1);
    EXPECT_EQ(find_timeline_item_with_index_by_id(2).first, 1u);
    EXPECT_EQ(find_timeline_item_with_index_by_id(5).first, std::nullopt);
}

TEST_F(model_test, durations_and_timeline_time) {
    json wait = build_control_clip(item_kind::wait_seconds);
    wait["seconds"] = 2.5;
    json media = build_media_clip("/m/unprobed.wav");
    {
        std::lock_guard guard(project_guard());
        project.timeline = {wait, media, build_control_clip(item_kind::loop_start), wait};
    }
    EXPECT_DOUBLE_EQ(get_timeline_item_duration_seconds(wait), 2.5);
    // A file whose length is not yet known counts as 0 instead of making the caller wait for the
    // probe.
    EXPECT_DOUBLE_EQ(get_timeline_item_duration_seconds(media), 0.0);
    {
        std::lock_guard lock(media_state.lock);
        // A probe was queued (a running worker may already have done it).
        EXPECT_EQ(media_state.pending_paths.count("/m/unprobed.wav") + media_state.cache.count("/m/unprobed.wav"), 1u);
    }
    // Nothing in this test sets a name; the model itself filled in the file name for the path.
    EXPECT_EQ(project.media_names["/m/unprobed.wav"], "unprobed.wav");
    // Index 4 is one past the last item, so this is the whole length: 2.5 + 0 + 0 + 2.5.
    EXPECT_DOUBLE_EQ(get_timeline_time_before_index(4), 5.0);
    json missing = build_control_clip(item_kind::wait_seconds);
    EXPECT_DOUBLE_EQ(get_timeline_item_duration_seconds(missing), 0.0);
}

TEST_F(model_test, control_clip_texts) {
    struct row {
        json item;
        const char* name;
        const char* details;
    };
    json wait_half = build_control_clip(item_kind::wait_seconds);
    wait_half["seconds"] = 2.5;
    json wait_odd = build_control_clip(item_kind::wait_seconds);
    // Together with 2.5 this pins the rounding of halves to the even second: 2.5 shows as 2 and
    // 3.5 as 4.
    wait_odd["seconds"] = 3.5;
    json jump = build_control_clip(item_kind::jump_button);
    jump["button_id"] = 4;
    const row rows[] = {
        {build_control_clip(item_kind::loop_start), "ループ:開始", "制御クリップ"},
        {build_control_clip(item_kind::loop_end), "ループ:終了", "制御クリップ"},
        {wait_half, "指定秒数待機", "00:00:02 待機"},
        {wait_odd, "指定秒数待機", "00:00:04 待機"},
        {build_control_clip(item_kind::wait_seconds), "指定秒数待機", "00:00:00 待機"},
        {build_control_clip(item_kind::wait_click), "クリック待機", "下のボタンが押されるまで待機"},
        {jump, "ボタンジャンプ", "ボタン 4 でこの位置へジャンプ"},
        {build_control_clip(item_kind::jump_button), "ボタンジャンプ", "ボタン - でこの位置へジャンプ"},
        {test::control_clip_of_type("teleport"), "不明な制御", "制御クリップ"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(get_control_clip_display_name(r.item), r.name);
        EXPECT_EQ(get_control_clip_details(r.item), r.details);
    }
    EXPECT_EQ(format_loop_count(std::nullopt), "無限");
    EXPECT_EQ(format_loop_count(3), "3");
}

TEST_F(model_test, loop_count_reading) {
    json item = build_control_clip(item_kind::loop_start);
    EXPECT_EQ(get_item_loop_count(item), 0);
    // Null means an endless loop and reads as an empty optional, which `format_loop_count` shows
    // as 無限. It must stay distinct from 0, the result for a count of the wrong type.
    item["loop_count"] = nullptr;
    EXPECT_EQ(get_item_loop_count(item), std::nullopt);
    item["loop_count"] = 5;
    EXPECT_EQ(get_item_loop_count(item), 5);
    item["loop_count"] = "many";
    EXPECT_EQ(get_item_loop_count(item), 0);
}

// The saved state keeps a snapshot of the timeline instead of a copy: an edit afterwards
// must leave the snapshot as it was, or no edit would ever show as unsaved.
TEST_F(model_test, a_snapshot_keeps_the_items_it_saw_through_later_edits) {
    layout({"M", "S", "E"});
    std::shared_ptr<const std::vector<json>> seen;
    std::vector<json> before;
    {
        std::lock_guard guard(project_guard());
        seen = project.timeline.snapshot();
        // A full copy of the items, made before any edit, to compare the snapshot with at the end.
        before = project.timeline.items();
        timeline_items copy = project.timeline;
        copy.edit().pop_back();
        EXPECT_EQ(project.timeline.size(), 3u);   // a copy's edit is its own
        // Changing an item in place is the critical case: if the snapshot still shared this
        // storage, its first item would change too.
        project.timeline.edit()[0]["volume_percent"] = 50;
        project.timeline.edit().push_back(build_media_clip("/m/y.wav"));
    }
    EXPECT_EQ(*seen, before);
    EXPECT_EQ(project.timeline.size(), 4u);
}

}  // namespace
