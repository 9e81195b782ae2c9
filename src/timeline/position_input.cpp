/*
 * Turns typed text into a place in the timeline and passes it to the operation that needs it, by
 * one of two routes. In dialog mode the text is asked for, parsed and given to the callback within
 * one call. In window mode the request is parked in `pending_timeline_target_request`, and a later
 * submit parses the panel's entry and runs the stored callback. Both routes share one parser and
 * one warning, so they accept and refuse the same texts. The panel's state is computed from the
 * parked request and the mode, so changes to either are followed by a refresh.
 */
#include "timeline/position_input.h"

#include "catalogue/catalogue.h"
#include "shell/app_settings.h"
#include "shell/operator_seam.h"
#include "shell/view_hooks.h"
#include "timeline/project_model.h"

#include <QString>

#include <limits>

namespace marivell {

namespace {

void set_target_entry_text(const std::string& text) {
    if (ui_state.timeline_target_value) ui_state.timeline_target_value->set(text);
}

// A missing entry reads as empty text, which the parser takes as the end of the timeline, not as a
// refusal.
std::string get_target_entry_text() {
    return ui_state.timeline_target_value ? ui_state.timeline_target_value->get() : std::string();
}

}  // namespace

// Never destroyed, like the other process-wide records.
std::optional<timeline_target_request>& pending_timeline_target_request =
    *new std::optional<timeline_target_request>();

std::string normalize_insert_position_text(const std::string& value) {
    return QString::fromStdString(value).normalized(QString::NormalizationForm_KC).trimmed().toStdString();
}

std::optional<long long> parse_decimal_digits_text(const std::string& text) {
    const QString digits = QString::fromStdString(text);
    // Without this check empty text would skip the loop and come out as 0, a valid number.
    if (digits.isEmpty()) return std::nullopt;
    constexpr long long largest = std::numeric_limits<long long>::max();
    long long number = 0;
    for (QChar c : digits) {
        // Decimal digits of any script; NFKC has already made full-width ones plain.
        if (!c.isDigit()) return std::nullopt;
        const int digit = c.digitValue();
        // Tested before multiplying, so the sum cannot overflow: at 922337203685477580 a further 7
        // still fits exactly, while an 8 is held at the largest value. Once held, the number stays
        // there, but the loop runs on so that a later non-digit still refuses the text.
        if (number > (largest - digit) / 10) {
            number = largest;
        } else {
            number = number * 10 + digit;
        }
    }
    return number;
}

std::optional<timeline_target> parse_timeline_target_text(const std::string& text) {
    const std::string normalized = normalize_insert_position_text(text);
    if (normalized.empty()) return timeline_target{};
    // A number too large for any id is held at the largest one: the end, as any id no
    // item has.
    auto number = parse_decimal_digits_text(normalized);
    // Signs and points are not digits, so "-1", "+5" and "3.5" are all refused here.
    if (!number) return std::nullopt;
    return timeline_target{*number};
}

std::optional<timeline_target> ensure_timeline_target_text(const std::string& text) {
    auto target = parse_timeline_target_text(text);
    if (!target)
        get_operator().show_warning(lang_text("timeline_insert_error_title"),
                                    lang_text("timeline_insert_error_message"));
    return target;
}

// With ids 1, 2, 3 a target of 2 gives index 2, 0 gives index 0, and 9 gives index 3. The result
// may equal the list's size, so it is fit for inserting but not for reading an item.
size_t get_timeline_insert_index(const std::vector<json>& timeline_items, const timeline_target& target) {
    if (!target.id) return timeline_items.size();
    if (*target.id <= 0) return 0;
    for (size_t i = 0; i < timeline_items.size(); ++i) {
        auto id = get_item_id(timeline_items[i]);
        if (id && *id == *target.id) return i + 1;
    }
    return timeline_items.size();
}

std::optional<timeline_target> ask_timeline_target_id(const std::string& title, const std::string& prompt,
                                                      const std::string& action_label) {
    auto text = get_operator().ask_timeline_target_text(title, prompt, action_label);
    // Cancelling ends quietly; the warning is kept for text that was entered and refused.
    if (!text) return std::nullopt;
    return ensure_timeline_target_text(*text);
}

// An empty result can mean waiting, cancelled or refused, so work that must follow in both modes
// belongs in the callback.
std::optional<timeline_target> request_timeline_target_id(const std::string& title, const std::string& prompt,
                                                          const std::string& action_label,
                                                          timeline_target_callback submit_callback,
                                                          const std::optional<std::string>& media_path) {
    if (get_timeline_target_input_mode() == target_input_mode::in_window) {
        // Stored before the refresh, because the panel's state is read from it. The callback of a
        // replaced request is dropped without being run.
        pending_timeline_target_request =
            timeline_target_request{title, prompt, action_label, std::move(submit_callback), media_path};
        set_target_entry_text("");
        refresh_timeline_target_panel();
        focus_timeline_target_entry();
        return std::nullopt;
    }
    auto target = ask_timeline_target_id(title, prompt, action_label);
    if (!target) return std::nullopt;
    if (submit_callback) submit_callback(*target);
    return target;
}

bool has_pending_timeline_target_request() { return pending_timeline_target_request.has_value(); }

timeline_target_panel_state get_timeline_target_panel_state() {
    timeline_target_panel_state state;
    const bool inline_mode = get_timeline_target_input_mode() == target_input_mode::in_window;
    if (!pending_timeline_target_request) {
        state.title = lang_text("timeline_target_panel_title");
        state.prompt = lang_text(inline_mode ? "timeline_target_panel_idle" : "timeline_target_panel_dialog");
        state.action_text = lang_text("timeline_target_panel_waiting");
        return state;
    }
    state.request_waiting = true;
    state.title = pending_timeline_target_request->title;
    state.prompt = pending_timeline_target_request->prompt;
    state.action_text = pending_timeline_target_request->action_label;
    // Should a request still wait in dialog mode, its texts are shown but the controls stay
    // disabled.
    state.entry_enabled = state.action_enabled = state.cancel_enabled = inline_mode;
    return state;
}

void clear_timeline_target_request() {
    pending_timeline_target_request.reset();
    set_target_entry_text("");
    refresh_timeline_target_panel();
}

void clear_timeline_target_request_for_media(const std::string& path) {
    // A request without a media path never equals `path`, so it goes on waiting.
    if (pending_timeline_target_request && pending_timeline_target_request->media_path == path)
        clear_timeline_target_request();
}

void submit_inline_timeline_target_request() {
    if (!pending_timeline_target_request) return;
    // A refused text leaves the request waiting with its text.
    auto target = ensure_timeline_target_text(get_target_entry_text());
    if (!target) return;
    // The callback is moved out first because clearing destroys the request that holds it.
    // Clearing comes before the call so that a callback which asks for another position does not
    // have its new request wiped.
    timeline_target_callback callback = std::move(pending_timeline_target_request->callback);
    clear_timeline_target_request();
    if (callback) callback(*target);
}

void on_timeline_target_input_mode_changed() {
    if (get_timeline_target_input_mode() == target_input_mode::dialog) {
        clear_timeline_target_request();
    } else {
        refresh_timeline_target_panel();
    }
}

void set_timeline_target_input_mode(target_input_mode mode) {
    // Without the setting's value nothing is changed and the follow-up is skipped too.
    if (!ui_state.timeline_target_input_mode) return;
    ui_state.timeline_target_input_mode->set(mode);
    on_timeline_target_input_mode_changed();
}

}  // namespace marivell
