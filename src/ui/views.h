// The window's views: the timeline list, the runtime display, the detail panel, the
// media list, the instant-play bank, the footer panels and the settings dialog.
// install_view_hooks() connects them to the core's view hooks.
//
// Thread contract: GUI thread only.
#pragma once

#include "platform/json_dialect.h"
#include "playback/run_status.h"
#include "project/pre_show_check.h"
#include "shell/app_settings.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QDialog;
class QMainWindow;
class QPushButton;
class QWidget;

namespace marivell {
struct timeline_row_record;
}

namespace marivell::ui {

// ---- timeline list ----
struct timeline_visual_style {
    std::string background;
    std::string border;
    std::string status_background;
    bool operator==(const timeline_visual_style&) const = default;
};

timeline_visual_style get_timeline_visual_style(const json& timeline_item, bool is_current_clip,
                                                bool is_selected_clip);
// True when no regular file exists at the media clip's path.
bool is_media_file_missing(const json& timeline_item);
// The detail line of a row in the detail view.
std::string build_timeline_detail_text(const json& timeline_item);
std::string build_loop_start_detail_text(const json& timeline_item);

void refresh_timeline();
// Probe results for these files: the rows of their clips take the new facts, and when a
// duration moved the later rows along, the rows near the view follow at once and the
// others once no result has moved them for a while (a large show opening sends hundreds),
// or as soon as they are scrolled near the view.
void update_timeline_media_rows(const std::vector<std::string>& paths);
// Takes the rows out of sight and out of action at once; the next refresh builds the list
// anew (the rows of a project just replaced).
void retire_timeline_rows();
// A new list builds its first rows at once and the others over the next turns of the
// event loop; true while some are still to be built, old rows to be deleted or rows to be
// brought up to date.
bool is_timeline_build_pending();
// True while rows are still to be built or old rows to be deleted.
bool is_timeline_list_growing();
// Builds the remaining rows now (tests, benchmarks).
void finish_timeline_build();
// Gives up the scroll position that a new list keeps while it grows: the view was placed.
void release_timeline_scroll_position();
// Scrolls the list to `value`, and keeps it there while the list grows to it.
void restore_timeline_scroll_position(int value);
// The mode the list shows: the overview while the run view shows, else the operator's.
list_view_mode get_timeline_view_mode();
// Sets the operator's mode.
void set_timeline_view_mode(list_view_mode view_mode);
// Shows the current view mode: the view button's text, the list and the detail panel. The
// observer of the view-mode variable, so that they follow every write of it.
void apply_timeline_view_mode();
void toggle_timeline_view_mode();
void refresh_timeline_view_button();
void apply_timeline_item_visuals(int clip_id);
void bind_timeline_select_widgets(int clip_id, const std::vector<QWidget*>& widgets);

// ---- runtime display ----
void update_timeline_tools_state();
void update_timeline_item_runtime_widgets(int clip_id);
void update_timeline_runtime_display(std::optional<int> previous_clip_id, const std::vector<int>& extra_clip_ids);
void update_selected_timeline_item_visuals(std::optional<int> previous_clip_id, std::optional<int> selected_clip_id);
std::optional<double> get_timeline_playhead_ratio(const json& timeline_item, size_t index);
void update_timeline_playhead_display();
// One run of the 200 ms periodic task, and the arming of the next.
void schedule_timeline_status_update();
// The level meter's bar at a level 0..100.
void update_audio_meter_display(double level);
// The bar for the current state of playback (the running clip's scaled level, else 0).
void update_audio_meter();

// ---- show mode ----
// The run view for the show, switched from the "other" menu and kept in the settings file:
// the current row kept in view, Space = GO and Escape = stop all, the status line with
// the click wait and the time left.
bool is_show_mode_on();
// Saves the switch and shows it in the title, the menu and the status line (the menu entry
// runs the pre-show check when it switches show mode on).
void set_show_mode(bool on);
// Connects the key filter, the list's hand-scroll notice and the menu entry to `window`.
void install_show_mode(QWidget* window, QAction* menu_entry);
// The clock of the 5 s and 300 ms rules (monotonic seconds); tests replace it.
extern std::function<double()> show_mode_clock;
// The keys' operations, also without a key.
void show_mode_go();
void show_mode_stop_all();
// In show mode, scrolls the current row into the list's upper third when the run moved on
// (another cue, a jump, a stop, a click wait), unless the operator scrolled by hand in the
// last 5 s; a move in that time is followed once they are over.
void follow_current_timeline_row();
// The status line's show-mode parts (with their leading separator), or nothing.
std::string build_show_mode_status_text(double elapsed_seconds);

// ---- run view ----
// While show mode is on the window shows the run view instead of the editing layout: the
// transport, the status line with the level meter, the list (always in its overview), the
// pon bank with its stop and lock, and the master volume, filling any window from
// 1280 x 720 up. Its controls are the editing layout's own, moved in while it shows and put
// back where they were when it goes; the editing layout keeps its scroll positions, and
// the operator's view mode stays in its variable.
// Builds the run view's frames for a built window (nothing shows yet).
void install_run_view(QMainWindow* window);
// Shows the arrangement that show mode asks for.
void update_run_view();
bool is_run_view_shown();

// ---- run view: the GO area, row and pon states, the check in the background ----
// The GO area of the run view (what GO does next, time left, loop pass, meter, fade-out).
QWidget* build_run_go_area(QWidget* parent);
// Brings the GO area up to date (the status task's every run).
void update_run_go_area();
// The meter's level 0..100 as last shown (tests).
double get_run_meter_level();
// How a row looks in the run view: its state, the check's finding for its file, the word
// and the colours (nothing: the row's own colours); `key` tells looks apart.
struct run_row_look {
    cue_state state = cue_state::none;
    std::optional<media_file_problem> finding;
    std::string word;
    std::optional<timeline_visual_style> style;
    int key = -1;
};
// Nothing outside the run view.
std::optional<run_row_look> get_run_row_look(size_t index, const json& item, bool missing);
// Puts the word on the row and its accessible name (or takes them off for nothing).
void show_run_row_look(const timeline_row_record& row, const std::optional<run_row_look>& look, int clip_id,
                       const json& item);
// Restyles every row when what all of them show may have changed (a new run, the check's
// findings, the run view shown or gone).
void refresh_run_rows_when_due();
// A pon button's state in the run view ("再生中" with its time left, "未検出") and its
// accessible name.
void show_run_pon_state(QPushButton* button, int slot_id);
// The pre-show check as the window runs it: in show mode on a worker of its own, its
// progress in the status line, its result in a window that leaves the main window free;
// otherwise behind its progress dialog.
void run_pre_show_check_for_window();
// The "その他" entry that cancels a running check (disabled while none runs).
void install_pre_show_check_cancel(QAction* entry);
// The status line's words for a running check ("チェック中 3/12"), or nothing.
std::string build_pre_show_check_status_text();

// ---- detail panel ----
void refresh_timeline_detail();
void set_timeline_lock_button_text(const std::string& text);

// ---- other views ----
void refresh_loaded_files();
// Takes the rows out of sight and out of action at once; the next refresh builds the list
// anew (the rows of a project just replaced).
void retire_loaded_file_rows();
// Probe results for these files: only their rows' info lines change.
void update_loaded_file_rows(const std::vector<std::string>& paths);
// True while rows of the media list wait for their turn to be built or deleted.
bool is_media_list_build_pending();
// Drops every row of the media list, so that the next refresh builds it anew.
void forget_media_list_rows();
void refresh_pon_buttons();
std::string shorten_text(const std::string& text, size_t max_length);
std::string get_pon_button_text(int slot_id);
void refresh_master_volume_widgets();
void refresh_timeline_target_panel();

// ---- settings dialog ----
// Builds the modal settings dialog over `parent` (not shown).
QDialog* create_settings_dialog(QWidget* parent);
void show_settings_dialog();

// Connects the views to the core's view hooks; remove_view_hooks() disconnects them.
void install_view_hooks();
void remove_view_hooks();

}  // namespace marivell::ui
