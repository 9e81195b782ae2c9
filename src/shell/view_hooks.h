// The view hooks: how the core asks the window to redraw. Every hook does nothing until
// the window installs it, so any code may call any refresh at any time.
//
// Thread contract: installed and called on the GUI thread only. Workers post to the GUI
// thread (gui_post.h) and call the hooks from there.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace marivell {

struct view_hooks_record {
    std::function<void()> refresh_timeline;
    std::function<void()> update_timeline_tools_state;
    std::function<void()> refresh_pon_buttons;
    std::function<void()> refresh_loaded_files;
    std::function<void()> refresh_timeline_detail;
    std::function<void()> refresh_master_volume_widgets;
    std::function<void()> refresh_timeline_target_panel;
    std::function<void()> refresh_timeline_view_button;
    std::function<void()> schedule_timeline_status_update;
    std::function<void(const std::string&)> set_window_title;
    std::function<void(std::optional<int>, const std::vector<int>&)> update_timeline_runtime_display;
    std::function<void()> quit_event_loop;
    // The lock button's text (the core decides it; see refresh_timeline_lock_button).
    std::function<void(const std::string&)> update_timeline_lock_button;
    // Restyles the rows of the previous and the new selection in place.
    std::function<void(std::optional<int>, std::optional<int>)> update_selected_timeline_item_visuals;
    // Gives the keyboard focus to the position panel's entry.
    std::function<void()> focus_timeline_target_entry;
    // Probe results for these files came in: the rows that show them (library, timeline,
    // detail panel, status line) follow, and nothing else is looked at.
    std::function<void(const std::vector<std::string>&)> update_media_rows;
    // Another project was opened: the lists take their rows out of action at once; the
    // turns that follow, one each, ask for the library files' facts
    // (`request_library_media`) and build the new lists.
    std::function<void()> show_opened_project;
};

extern view_hooks_record view_hooks;

// Told after each refresh that follows a change of the project (the timeline, the library,
// the pon buttons, the detail panel, the master volume, the tools and the lock button),
// whether or not a window is there. Set by the unsaved-changes tracking.
extern std::function<void()> project_refresh_listener;

void refresh_timeline();
void update_timeline_tools_state();
void refresh_pon_buttons();
void refresh_loaded_files();
void refresh_timeline_detail();
void refresh_master_volume_widgets();
void refresh_timeline_target_panel();
void refresh_timeline_view_button();
void schedule_timeline_status_update();
void update_timeline_runtime_display(std::optional<int> previous_clip_id, const std::vector<int>& extra_clip_ids);
void update_timeline_lock_button(const std::string& text);
void update_selected_timeline_item_visuals(std::optional<int> previous_clip_id, std::optional<int> selected_clip_id);
void focus_timeline_target_entry();
// Probe results change no part of the project, so no project listener is told.
void update_media_rows(const std::vector<std::string>& paths);
// False when no window took it: the caller asks for the facts and refreshes both lists
// itself.
bool show_opened_project();

}  // namespace marivell
