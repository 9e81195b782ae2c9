// The one reading of every item field, and the writers that keep a file's other keys.
#include "playback/ffplay_args.h"
#include "support/test_support.h"
#include "timeline/item_fields.h"
#include "timeline/project_model.h"

#include <gtest/gtest.h>

#include <limits>

using namespace marivell;
using namespace marivell::test;

namespace {

// Stores the count directly and not through set_item_loop_count, so that text, reals and other odd
// values can get into the item.
json loop_with(const json& count) {
    json item = build_control_clip_item(1, item_kind::loop_start);
    item["loop_count"] = count;
    return item;
}

TEST(item_fields, kinds_from_the_stored_texts) {
    // The texts are matched by case, so FILE is no known type. A control whose control_type is
    // missing or not known is still a control, while an item whose type is not known, or that is
    // no object, is not.
    const std::pair<json, item_kind> cases[] = {
        {build_media_clip_item(1, "/m/a.wav"), item_kind::media_clip},
        {build_control_clip_item(1, item_kind::loop_start), item_kind::loop_start},
        {build_control_clip_item(1, item_kind::loop_end), item_kind::loop_end},
        {build_control_clip_item(1, item_kind::wait_seconds), item_kind::wait_seconds},
        {build_control_clip_item(1, item_kind::wait_click), item_kind::wait_click},
        {build_control_clip_item(1, item_kind::jump_button), item_kind::jump_button},
        {json{{"type", "control"}, {"control_type", "teleport"}}, item_kind::unknown_control},
        {json{{"type", "control"}}, item_kind::unknown_control},
        {json{{"type", "FILE"}}, item_kind::unknown},
        {json::array(), item_kind::unknown},
    };
    for (const auto& [item, kind] : cases) {
        SCOPED_TRACE(item.dump());
        EXPECT_EQ(get_item_kind(item), kind);
        EXPECT_EQ(is_control_clip(item), kind != item_kind::media_clip && kind != item_kind::unknown);
    }
}

TEST(item_fields, loop_count_reads_whole_counts_only) {
    const double beyond = 1e300;
    // Null means no count and stays apart from 0. A real is taken if it is whole and in range: 4.0
    // gives 4, but 2.5 gives 0. 9223372036854775808.0 is 2 to the 63rd, one more than a long long
    // holds, so it has to be refused before any conversion. Text is not read here, not even 3,
    // although volumes and seconds do accept numeric text.
    const std::pair<json, std::optional<long long>> cases[] = {
        {json(nullptr), std::nullopt},
        {json(5), 5},
        {json(0), 0},
        {json(-3), 0},
        {json(4.0), 4},
        {json(2.5), 0},
        {json(-2.0), 0},
        {json(beyond), 0},
        {json(9223372036854775808.0), 0},
        {json(std::numeric_limits<double>::infinity()), 0},
        {json(std::numeric_limits<unsigned long long>::max()), 0},
        {json(std::numeric_limits<long long>::max()), std::numeric_limits<long long>::max()},
        {json("many"), 0},
        {json("3"), 0},
        {json(true), 0},
    };
    for (const auto& [stored, expected] : cases) {
        SCOPED_TRACE(stored.dump());
        EXPECT_EQ(get_item_loop_count(loop_with(stored)), expected);
    }
    EXPECT_EQ(get_item_loop_count(build_control_clip_item(1, item_kind::loop_start)), 0);   // missing
}

TEST(item_fields, seconds_read_as_finite_and_never_negative) {
    // One rule serves the wait and both fades: numeric text is read, and a negative, unreadable or
    // non-finite value becomes 0.
    const std::pair<json, double> cases[] = {
        {json(2.5), 2.5}, {json(-5), 0.0}, {json("1.5"), 1.5}, {json("abc"), 0.0}, {json(nullptr), 0.0},
        {json(std::numeric_limits<double>::infinity()), 0.0}, {json(std::numeric_limits<double>::quiet_NaN()), 0.0},
    };
    for (const auto& [stored, expected] : cases) {
        SCOPED_TRACE(stored.dump());
        json wait = build_control_clip_item(1, item_kind::wait_seconds);
        wait["seconds"] = stored;
        EXPECT_DOUBLE_EQ(get_item_wait_seconds(wait), expected);
        json media = build_media_clip_item(1, "/m/a.wav");
        media["fade_in_seconds"] = stored;
        media["fade_out_seconds"] = stored;
        EXPECT_DOUBLE_EQ(get_item_fade_in_seconds(media), expected);
        EXPECT_DOUBLE_EQ(get_item_fade_out_seconds(media), expected);
    }
}

TEST(item_fields, other_fields_and_their_fallbacks) {
    json jump = build_control_clip_item(1, item_kind::jump_button);
    EXPECT_FALSE(get_item_jump_button_number(jump));
    // A button number must be stored as an integer: 2.0 is refused here, while a loop count of 4.0
    // is taken.
    jump["button_id"] = 2.0;
    EXPECT_FALSE(get_item_jump_button_number(jump));
    set_item_jump_button_number(jump, 7);
    EXPECT_EQ(get_item_jump_button_number(jump), 7);

    json media = build_media_clip_item(3, "/m/a.wav");
    EXPECT_EQ(get_item_id(media), 3);
    EXPECT_EQ(get_item_path(media), "/m/a.wav");
    EXPECT_EQ(get_item_volume_percent(media), 100);
    // The text is read as a number first and then held to the upper bound of 200.
    media["volume_percent"] = "250";
    EXPECT_EQ(get_item_volume_percent(media), 200);
    media.erase("volume_percent");
    EXPECT_EQ(get_item_volume_percent(media), 100);
    media["effect_preset"] = "echo";
    EXPECT_EQ(get_item_effect_preset(media), effect_preset::echo);
    media["effect_preset"] = "Echo";
    EXPECT_EQ(get_item_effect_preset(media), effect_preset::none);
    // The low 32 bits of 2 to the 40th are 0, so a plain cut to 32 bits would turn this into id 0.
    // The reader gives nothing instead.
    media["id"] = 1LL << 40;   // no id any item can have
    EXPECT_FALSE(get_item_id(media));
}

TEST(item_fields, writers_keep_unknown_keys_and_their_order) {
    json item = json::parse(R"({"id": 4, "type": "control", "note": "x", "control_type": "loop_start", "z": 1})");
    // No count is written as an explicit null. Leaving the key out would not do, since a missing
    // count reads as 0.
    set_item_loop_count(item, std::nullopt);
    // Overwriting id leaves it in its place, while the newly added loop_count stands at the end.
    set_item_id(item, 1);
    std::vector<std::string> keys;
    for (auto it = item.begin(); it != item.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "type", "note", "control_type", "z", "loop_count"}));
    EXPECT_TRUE(item["loop_count"].is_null());
    EXPECT_EQ(get_item_loop_count(item), std::nullopt);
}

TEST(item_fields, items_compare_equal_but_for_their_id) {
    const json a = parse_json_text(R"({"id": 1, "type": "file", "path": "/a.wav", "volume_percent": 80})").value();
    struct compare_case {
        const char* other;
        bool same;
    };
    // Member order does not matter, only the keys and values other than id. An extra or missing
    // key makes two items differ, and so does a value that is no object.
    const compare_case cases[] = {
        {R"({"id": 7, "type": "file", "path": "/a.wav", "volume_percent": 80})", true},
        {R"({"volume_percent": 80, "path": "/a.wav", "type": "file", "id": 2})", true},
        {R"({"id": 1, "type": "file", "path": "/a.wav", "volume_percent": 81})", false},
        {R"({"type": "file", "path": "/a.wav", "volume_percent": 80, "extra": 1})", false},
        {R"({"id": 1, "type": "file", "path": "/a.wav"})", false},
        {R"([1])", false},
    };
    for (const compare_case& c : cases) {
        SCOPED_TRACE(c.other);
        const json other = parse_json_text(c.other).value();
        EXPECT_EQ(same_item_except_id(a, other), c.same);
        // Asked both ways round, so a key that only one side has is noticed whichever side it is
        // on.
        EXPECT_EQ(same_item_except_id(other, a), c.same);
    }
}

// The test on this fixture fills the shared timeline, so the records are reset before and after
// it.
class item_reading_test : public ::testing::Test {
protected:
    void SetUp() override { reset_process_records(); }
    void TearDown() override { reset_process_records(); }
};

TEST_F(item_reading_test, a_negative_wait_counts_as_zero_everywhere) {
    json negative = build_control_clip(item_kind::wait_seconds);
    negative["seconds"] = -5;
    json wait = build_control_clip(item_kind::wait_seconds);
    wait["seconds"] = 2.0;
    {
        std::lock_guard guard(project_guard());
        project.timeline = {negative, wait, wait};
        normalize_timeline_ids();
    }
    EXPECT_DOUBLE_EQ(get_timeline_item_duration_seconds(negative), 0.0);
    EXPECT_DOUBLE_EQ(get_timeline_time_before_index(1), 0.0);
    // Index 3 is one past the last item and gives the whole length: 0 + 2 + 2 = 4. With the -5
    // counted it would be -1.
    EXPECT_DOUBLE_EQ(get_timeline_time_before_index(3), 4.0);
    EXPECT_EQ(get_control_clip_details(negative), "00:00:00 待機");
}

}  // namespace
