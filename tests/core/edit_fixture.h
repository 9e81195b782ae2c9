// A fixture for the editing, library and transport tests: fresh records, a scripted
// operator, and view hooks that count their calls.
#pragma once

#include "media/media_metadata.h"
#include "platform/json_dialect.h"
#include "playback/playback_engine.h"
#include "playback/playback_state.h"
#include "shell/app_settings.h"
#include "shell/app_state.h"
#include "shell/view_hooks.h"
#include "support/test_support.h"
#include "timeline/position_input.h"
#include "timeline/project_model.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace marivell::test {

class edit_test : public ::testing::Test {
public:
    void SetUp() override {
        reset_process_records();
        set_operator(&op);
        auto count = [this](const char* name) { return [this, name] { ++calls[name]; }; };
        view_hooks.refresh_timeline = count("refresh_timeline");
        view_hooks.update_timeline_tools_state = count("update_timeline_tools_state");
        view_hooks.refresh_pon_buttons = count("refresh_pon_buttons");
        view_hooks.refresh_loaded_files = count("refresh_loaded_files");
        view_hooks.refresh_timeline_detail = count("refresh_timeline_detail");
        view_hooks.refresh_timeline_target_panel = count("refresh_timeline_target_panel");
        view_hooks.focus_timeline_target_entry = count("focus_timeline_target_entry");
        view_hooks.update_timeline_lock_button = [this](const std::string& text) {
            ++calls["update_timeline_lock_button"];
            lock_button_text = text;
        };
        view_hooks.update_selected_timeline_item_visuals = [this](std::optional<int> previous, std::optional<int> now) {
            restyled.push_back({previous, now});
        };
    }
    void TearDown() override { reset_process_records(); }

    // The window's variables, without the settings observer unless asked for.
    void create_window_variables(target_input_mode mode = target_input_mode::dialog, bool append_to_end = false) {
        ui_state.append_to_timeline_end = std::make_shared<bound_var<bool>>(append_to_end);
        ui_state.timeline_locked = std::make_shared<bound_var<bool>>(false);
        ui_state.timeline_target_input_mode = std::make_shared<bound_var<target_input_mode>>(mode);
        ui_state.timeline_target_value = std::make_shared<bound_var<std::string>>("");
    }

    static json media(const std::string& path, const std::string& tag = "") {
        json item = build_media_clip(path);
        if (!tag.empty()) item["tag"] = tag;
        return item;
    }
    static json control(const std::string& kind, const std::string& tag = "") {
        json item = test::control_clip_of_type(kind);
        if (kind == "loop_start") item["loop_count"] = 0;
        if (!tag.empty()) item["tag"] = tag;
        return item;
    }
    static void set_timeline(std::vector<json> items) {
        std::lock_guard guard(project_guard());
        project.timeline = std::move(items);
        normalize_timeline_ids();
    }
    // Five tagged control clips with ids 1..5 (tags "1".."5").
    static void set_five_items() {
        std::vector<json> items;
        for (int n = 1; n <= 5; ++n) items.push_back(control("wait_click", std::to_string(n)));
        set_timeline(items);
    }
    static std::vector<std::string> timeline_tags() {
        std::lock_guard guard(project_guard());
        std::vector<std::string> tags;
        for (const auto& item : project.timeline) tags.push_back(item.value("tag", std::string("?")));
        return tags;
    }
    static std::vector<int> timeline_ids() {
        std::lock_guard guard(project_guard());
        std::vector<int> ids;
        for (const auto& item : project.timeline) ids.push_back(get_item_id(item).value_or(-1));
        return ids;
    }
    static json timeline_item(size_t index) {
        std::lock_guard guard(project_guard());
        return project.timeline.at(index);
    }
    static size_t timeline_size() {
        std::lock_guard guard(project_guard());
        return project.timeline.size();
    }
    // A cached probe result, so the item durations are known without ffprobe.
    static void cache_duration(const std::string& path, double seconds) { cache_media_metadata(path, seconds); }
    // Marks a path as being probed already, so that adding or showing it queues no probe:
    // the probe queue is shared by the whole test binary, and a metadata worker started by
    // a later test would take what is left in it.
    static void hold_probe(const std::string& path) {
        std::lock_guard lock(media_state.lock);
        media_state.pending_paths.insert(path);
    }
    static std::string write_media(const temp_folder& folder, const std::string& name, const std::string& bytes = "x") {
        const std::string path = folder.write(name, bytes);
        hold_probe(path);
        return path;
    }
    size_t count_messages(const std::string& kind) const {
        size_t n = 0;
        for (const auto& message : op.messages) n += message.kind == kind;
        return n;
    }

    scripted_operator op;
    operator_scope scope{op};
    std::map<std::string, int> calls;
    std::string lock_button_text;
    std::vector<std::pair<std::optional<int>, std::optional<int>>> restyled;
};

}  // namespace marivell::test
