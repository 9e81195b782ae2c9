// Where a new or moved timeline item goes: the operator types an id (the item goes
// directly after it), 0 (before id 1) or nothing (the end). Asked either in a modal
// dialog or in the position panel of the main window, as the operator chose.
//
// Thread contract: GUI thread only.
#pragma once

#include "platform/json_dialect.h"
#include "shell/app_settings.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace marivell {

// A position target: nothing is the end of the timeline, else an id (0 or less: the front).
struct timeline_target {
    std::optional<long long> id;
    bool operator==(const timeline_target&) const = default;
};

using timeline_target_callback = std::function<void(const timeline_target&)>;

// The request that waits in the position panel: the texts it shows and the completion
// of the operation that asked, holding whatever that operation fixed when it asked
// (the new item for an add, the id of the item for a move).
struct timeline_target_request {
    std::string title;
    std::string prompt;
    std::string action_label;
    timeline_target_callback callback;
    // The library file that the operation adds, if any.
    std::optional<std::string> media_path;
};

// At most one request waits at a time. GUI thread only, like the rest of this file.
extern std::optional<timeline_target_request>& pending_timeline_target_request;

// Unicode NFKC, then white space trimmed at both ends (full-width digits become plain
// digits, a full-width space is white space). Used for every typed whole number.
std::string normalize_insert_position_text(const std::string& value);

// The value of a text of decimal digits only (already normalised), held at the largest
// whole number when it is larger; nothing for empty text or any other character.
std::optional<long long> parse_decimal_digits_text(const std::string& text);

// The text-to-target rule without any message: empty text is the end, decimal digits
// give their number (a number too large for any id is kept as the largest one),
// anything else is refused (nothing).
std::optional<timeline_target> parse_timeline_target_text(const std::string& text);
// The same rule with the warning for a refused text.
std::optional<timeline_target> ensure_timeline_target_text(const std::string& text);

// The list index at which to insert: the end for the empty target, 0 for a number <= 0,
// after the first item with that id, else the end.
size_t get_timeline_insert_index(const std::vector<json>& timeline_items, const timeline_target& target);

// Asks for a target in the current mode. Dialog mode: runs the dialog, calls
// `submit_callback` with a valid target and returns it; nothing when cancelled or
// refused. Inline mode: the request waits in the panel (replacing any waiting one) and
// nothing is returned; the callback runs when the operator submits. `media_path`: the library
// file that the operation adds, if any; a waiting request ends when that file leaves the
// library (clear_timeline_target_request_for_media).
std::optional<timeline_target> request_timeline_target_id(const std::string& title, const std::string& prompt,
                                                          const std::string& action_label,
                                                          timeline_target_callback submit_callback,
                                                          const std::optional<std::string>& media_path = std::nullopt);
// The modal dialog: a target, or nothing when cancelled or refused (after the warning).
std::optional<timeline_target> ask_timeline_target_id(const std::string& title, const std::string& prompt,
                                                      const std::string& action_label);

// What the panel shows, for the window's refresh of the panel.
struct timeline_target_panel_state {
    std::string title;
    std::string prompt;
    std::string action_text;
    bool entry_enabled = false;
    bool action_enabled = false;
    bool cancel_enabled = false;
    bool request_waiting = false;
};
timeline_target_panel_state get_timeline_target_panel_state();
bool has_pending_timeline_target_request();

// The panel's action button and Enter in its entry.
void submit_inline_timeline_target_request();
// Ends the waiting request without running it; the panel's cancel button.
void clear_timeline_target_request();
// Ends the waiting request when it would add `path`, which has left the library.
void clear_timeline_target_request_for_media(const std::string& path);
// After the mode changed (panel buttons, settings dialog): dialog mode drops the waiting
// request, inline mode refreshes the panel.
void on_timeline_target_input_mode_changed();
// Sets the mode, which the settings observer writes to the settings file, then applies
// the change.
void set_timeline_target_input_mode(target_input_mode mode);

}  // namespace marivell
