#include "timeline/project_model.h"

#include "catalogue/catalogue.h"
#include "media/media_metadata.h"
#include "playback/playback_state.h"

#include <cmath>

namespace marivell {

project_record& project = *new project_record();

std::recursive_mutex& project_guard() {
    // Never destroyed: a detached worker may still reach for it while the process exits.
    static auto* guard = new std::recursive_mutex();
    return *guard;
}

const std::vector<std::string> EFFECT_PRESET_KEYS = {"none", "radio", "echo", "muffle"};

std::vector<pon_button_record> create_default_pon_buttons() {
    std::vector<pon_button_record> buttons;
    for (int n = 1; n <= PON_BUTTON_COUNT; ++n) buttons.push_back(pon_button_record{n, "file", std::nullopt});
    return buttons;
}

void reset_project_record() {
    std::lock_guard guard(project_guard());
    project = project_record{};
    project.name = lang_text("project_untitled");
    project.pon_buttons = create_default_pon_buttons();
}

std::optional<int> get_item_id(const json& item) {
    if (!item.is_object()) return std::nullopt;
    auto it = item.find("id");
    if (it == item.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<int>();
}

namespace {
std::string text_field(const json& item, const char* key) {
    if (!item.is_object()) return {};
    auto it = item.find(key);
    if (it == item.end() || !it->is_string()) return {};
    return it->get<std::string>();
}
}  // namespace

std::string get_item_type(const json& item) { return text_field(item, "type"); }
std::string get_item_control_type(const json& item) { return text_field(item, "control_type"); }
std::string get_item_path(const json& item) { return text_field(item, "path"); }

bool is_media_clip(const json& item) { return get_item_type(item) == "file"; }

bool is_control_clip(const json& item, const char* control_type) {
    if (get_item_type(item) != "control") return false;
    return control_type == nullptr || get_item_control_type(item) == control_type;
}

std::optional<double> get_item_real(const json& item, const char* key) {
    if (!item.is_object()) return std::nullopt;
    auto it = item.find(key);
    if (it == item.end() || it->is_null()) return std::nullopt;
    if (it->is_number()) return it->get<double>();
    if (it->is_boolean()) return it->get<bool>() ? 1.0 : 0.0;
    if (it->is_string()) {
        const std::string text = it->get<std::string>();
        try {
            size_t used = 0;
            double value = std::stod(text, &used);
            while (used < text.size() && std::isspace(static_cast<unsigned char>(text[used]))) ++used;
            if (used == text.size()) return value;
        } catch (...) {
        }
    }
    return std::nullopt;
}

std::optional<long long> get_loop_count(const json& item) {
    if (!item.is_object()) return 0;
    auto it = item.find("loop_count");
    if (it == item.end()) return 0;
    if (it->is_null()) return std::nullopt;
    if (it->is_number_integer()) return it->get<long long>();
    if (it->is_number_float()) {
        double value = it->get<double>();
        if (std::isfinite(value)) return static_cast<long long>(value);
    }
    return 0;
}

json build_media_clip(const std::string& path) {
    json clip = json::object();
    clip["id"] = static_cast<int>(project.timeline.size()) + 1;
    clip["type"] = "file";
    clip["path"] = path;
    clip["volume_percent"] = 100;
    clip["fade_in_seconds"] = 0.0;
    clip["fade_out_seconds"] = 0.0;
    clip["effect_preset"] = "none";
    return clip;
}

json build_control_clip(const std::string& control_type) {
    json clip = json::object();
    clip["id"] = static_cast<int>(project.timeline.size()) + 1;
    clip["type"] = "control";
    clip["control_type"] = control_type;
    return clip;
}

void normalize_timeline_ids() {
    std::lock_guard guard(project_guard());
    int id = 1;
    for (auto& item : project.timeline) {
        if (item.is_object()) item["id"] = id;
        ++id;
    }
}

std::optional<json> find_timeline_item_by_id(int id) {
    return find_timeline_item_with_index_by_id(id).second;
}

std::pair<std::optional<size_t>, std::optional<json>> find_timeline_item_with_index_by_id(int id) {
    std::lock_guard guard(project_guard());
    for (size_t i = 0; i < project.timeline.size(); ++i) {
        if (get_item_id(project.timeline[i]) == id) return {i, project.timeline[i]};
    }
    return {std::nullopt, std::nullopt};
}

std::optional<size_t> find_jump_target_index(int button_id) {
    std::lock_guard guard(project_guard());
    for (size_t i = 0; i < project.timeline.size(); ++i) {
        const json& item = project.timeline[i];
        if (!is_control_clip(item, "jump_button")) continue;
        auto it = item.find("button_id");
        if (it != item.end() && it->is_number_integer() && it->get<long long>() == button_id) return i;
    }
    return std::nullopt;
}

std::optional<size_t> find_matching_loop_start_index_in(const std::vector<json>& timeline, size_t loop_end_index) {
    std::vector<size_t> stack;
    for (size_t i = 0; i <= loop_end_index && i < timeline.size(); ++i) {
        const json& item = timeline[i];
        if (is_control_clip(item, "loop_start")) {
            stack.push_back(i);
        } else if (is_control_clip(item, "loop_end")) {
            if (stack.empty()) continue;
            size_t start = stack.back();
            stack.pop_back();
            if (i == loop_end_index) return start;
        }
    }
    return std::nullopt;
}

std::optional<size_t> find_matching_loop_start_index(size_t loop_end_index) {
    std::lock_guard guard(project_guard());
    return find_matching_loop_start_index_in(project.timeline, loop_end_index);
}

std::string format_loop_count(std::optional<long long> count) {
    if (!count) return lang_text("control_loop_infinite");
    return std::to_string(*count);
}

double get_timeline_item_duration_seconds(const json& item) {
    if (is_media_clip(item)) {
        const std::string path = get_item_path(item);
        if (path.empty()) return 0.0;
        media_metadata metadata = get_media_metadata(path);
        if (!metadata.duration_seconds || !std::isfinite(*metadata.duration_seconds) || *metadata.duration_seconds <= 0)
            return 0.0;
        return *metadata.duration_seconds;
    }
    if (is_control_clip(item, "wait_seconds")) {
        auto seconds = get_item_real(item, "seconds");
        if (!seconds || !std::isfinite(*seconds)) return 0.0;
        return *seconds;
    }
    return 0.0;
}

std::string get_control_clip_display_name(const json& item) {
    const std::string kind = get_item_control_type(item);
    if (kind == "loop_start") return lang_text("control_loop_start");
    if (kind == "loop_end") return lang_text("control_loop_end");
    if (kind == "wait_seconds") return lang_text("control_wait_seconds");
    if (kind == "wait_click") return lang_text("control_wait_click");
    if (kind == "jump_button") return lang_text("control_jump_button");
    return lang_text("control_unknown");
}

std::string get_control_clip_details(const json& item) {
    const std::string kind = get_item_control_type(item);
    if (kind == "wait_seconds") {
        auto seconds = get_item_real(item, "seconds");
        double value = seconds && std::isfinite(*seconds) && *seconds >= 0 ? *seconds : 0.0;
        return format_text(lang_text("control_wait_seconds_detail"), format_duration(value));
    }
    if (kind == "wait_click") return lang_text("control_wait_click_detail");
    if (kind == "jump_button") {
        std::string number = "-";
        auto it = item.find("button_id");
        if (it != item.end() && it->is_number_integer()) number = std::to_string(it->get<long long>());
        return format_text(lang_text("control_jump_button_detail"), number);
    }
    return lang_text("control_clip_type");
}

void clamp_timeline_index() {
    std::lock_guard guard(project_guard());
    const long long n = static_cast<long long>(project.timeline.size());
    if (n == 0) {
        playback_state.current_index = 0;
    } else if (playback_state.current_index < 0) {
        playback_state.current_index = 0;
    } else if (playback_state.current_index > n - 1) {
        playback_state.current_index = n - 1;
    }
}

std::optional<int> get_current_timeline_clip_id() {
    std::lock_guard guard(project_guard());
    clamp_timeline_index();
    if (project.timeline.empty()) return std::nullopt;
    return get_item_id(project.timeline[static_cast<size_t>(playback_state.current_index)]);
}

double get_timeline_time_before_index(size_t index) {
    std::vector<json> items;
    {
        std::lock_guard guard(project_guard());
        size_t end = std::min(index, project.timeline.size());
        items.assign(project.timeline.begin(), project.timeline.begin() + static_cast<long>(end));
    }
    double total = 0.0;
    for (const auto& item : items) total += get_timeline_item_duration_seconds(item);
    return total;
}

}  // namespace marivell
