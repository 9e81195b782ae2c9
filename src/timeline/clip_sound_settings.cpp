/*
 * Applies volume, fade and effect changes to one media clip, found by its id. An edit passes the
 * lock check, gets its value from typed text, a dialog or the caller, writes it through
 * change_media_clip and then refreshes the views. The functions for the selected clip turn the
 * selection into an id first, so the write goes to that clip even if the selection moves while a
 * dialog is open.
 */
#include "timeline/clip_sound_settings.h"

#include "catalogue/catalogue.h"
#include "playback/ffplay_args.h"
#include "playback/master_volume.h"
#include "playback/playback_engine.h"
#include "playback/playback_state.h"
#include "playback/sound_engine.h"
#include "shell/operator_seam.h"
#include "shell/view_hooks.h"
#include "timeline/project_model.h"
#include "timeline/timeline_edit.h"
#include "timeline/timeline_lock.h"

#include <cmath>

namespace marivell {

namespace {

using guard_lock = std::lock_guard<std::recursive_mutex>;

// Runs `change` on the first media clip with `clip_id`; false when there is none.
template <typename Change>
bool change_media_clip(int clip_id, Change change) {
    // Held over both the search and the write, so the index found still points at the same item
    // when it is changed.
    guard_lock guard(project_guard());
    for (size_t index = 0; index < project.timeline.size(); ++index) {
        // An item without a usable id gives an empty optional, which equals no number, so it is
        // passed over.
        if (get_item_id(project.timeline[index]) != clip_id) continue;
        // The first item with the id decides: if it is a control clip the search ends, even if a
        // media clip further on has the same id.
        if (!is_media_clip(project.timeline[index])) return false;
        change(project.timeline.edit()[index]);
        return true;
    }
    return false;
}

// Returns a copy for reading. Writing to it would not reach the project; that takes
// change_media_clip.
std::optional<json> find_media_clip(int clip_id) {
    auto item = find_timeline_item_by_id(clip_id);
    if (!item || !is_media_clip(*item)) return std::nullopt;
    return item;
}

std::optional<int> get_selected_clip_id() {
    auto item = get_selected_timeline_item();
    return item ? get_item_id(*item) : std::nullopt;
}

void refresh_clip_views() {
    refresh_timeline();
    refresh_timeline_detail();
}

}  // namespace

void apply_clip_volume_from_entry(int clip_id, const std::string& volume_text) {
    if (!ensure_timeline_editable()) return;
    // A clip that is gone ends the edit here in silence, before its text could raise a warning.
    if (!find_media_clip(clip_id)) return;
    auto volume = read_volume_percent_text(volume_text);
    if (!volume) {
        get_operator().show_warning(lang_text("clip_volume_error_title"), lang_text("clip_volume_error_message"));
        // The rebuilt row shows the stored volume again.
        refresh_timeline();
        return;
    }
    if (!change_media_clip(clip_id, [&](json& item) { set_item_volume_percent(item, *volume); })) return;
    refresh_clip_views();
    update_timeline_tools_state();
    // Reapplied only when the edited clip is the current one of an active timeline.
    if (get_current_timeline_clip_id() == clip_id && is_timeline_active()) schedule_apply_master_volume();
    regain_prepared_timeline_sound();   // the clip that follows is heard at its new volume
}

void set_clip_fade_value(int clip_id, clip_fade fade, const std::string& title_text, const std::string& prompt_text) {
    if (!ensure_timeline_editable()) return;
    auto item = find_media_clip(clip_id);
    if (!item) return;
    // No project lock is taken here while the dialog is open; `item` is a copy from before it,
    // used for the suggested value and the duration.
    auto seconds = get_operator().ask_real(title_text, prompt_text, get_item_fade_seconds(*item, fade), 0.0);
    // The dialog refuses these itself; an operator that lets one through is cancelled.
    if (!seconds || !std::isfinite(*seconds) || *seconds < 0.0) return;
    double value = *seconds;
    const double duration = get_timeline_item_duration_seconds(*item);
    // With a duration of 8 seconds, an entry of 12 is stored as 8. A duration of 0 or less sets no
    // limit, and the entry is kept as typed.
    if (duration > 0) value = std::min(value, duration);
    // Looks the clip up again by id, since it may have gone or moved while the dialog was open; if
    // it is gone, nothing is written or refreshed.
    if (!change_media_clip(clip_id, [&](json& target) { set_item_fade_seconds(target, fade, value); })) return;
    refresh_clip_views();
}

void set_selected_clip_fade_in() {
    auto id = get_selected_clip_id();
    if (!id) return;
    set_clip_fade_value(*id, clip_fade::fade_in, lang_get("timeline_fade_in_title", "フェードイン設定"),
                        lang_get("timeline_fade_in_prompt", "フェードイン秒数を入力してください。"));
}

void set_selected_clip_fade_out() {
    auto id = get_selected_clip_id();
    if (!id) return;
    set_clip_fade_value(*id, clip_fade::fade_out, lang_get("timeline_fade_out_title", "フェードアウト設定"),
                        lang_get("timeline_fade_out_prompt", "フェードアウト秒数を入力してください。"));
}

std::optional<effect_preset> ask_effect_preset(effect_preset initial) {
    const auto options = get_effect_preset_options();
    std::vector<std::string> labels;
    std::string initial_label;
    for (const auto& [key, label] : options) {
        labels.push_back(label);
        // Stays empty when no option has the initial preset, so the dialog then gets an empty
        // label.
        if (key == initial) initial_label = label;
    }
    auto shown = get_operator().ask_effect_label(labels, initial_label);
    if (!shown) return std::nullopt;
    // The dialog returns a label, not a key. The first option with that label wins, so labels must
    // differ from each other; a label not in the list counts as cancelled.
    for (const auto& [key, label] : options)
        if (label == *shown) return key;
    return std::nullopt;
}

void set_clip_effect_preset(int clip_id, effect_preset preset) {
    if (!ensure_timeline_editable()) return;
    if (!change_media_clip(clip_id, [&](json& item) { set_item_effect_preset(item, preset); })) return;
    refresh_clip_views();
}

void set_selected_clip_effect() {
    auto item = get_selected_timeline_item();
    if (!item || !is_media_clip(*item)) return;
    auto id = get_item_id(*item);
    if (!id) return;
    auto key = ask_effect_preset(get_item_effect_preset(*item));
    if (!key) return;
    set_clip_effect_preset(*id, *key);
}

}  // namespace marivell
