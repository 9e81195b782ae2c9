// What the show is doing, in the words the run view and a remote show it: the state of
// every cue, what GO does next, the time left, a loop's pass, and the end of the run.
//
// The run record (the end of the run, the cues played in it, the pass of each running
// loop) belongs to the timeline: it is read and written under `project_guard()` like
// `playback_state`. The playback worker notes what it plays; the GUI thread clears the end
// when the operator moves the cursor.
//
// Thread contract: every function may be called from any thread; each takes the guard
// itself (the `note_*` functions are called with it held, which the recursive guard
// allows). Texts come from the catalogue, which is read-only after start-up.
#pragma once

#include <optional>
#include <string>

namespace marivell {

enum class cue_state { none, next, playing, paused, click_wait, timed_wait, done, missing };

// The word a row shows for a state ("" for none).
std::string get_cue_state_word(cue_state state);
// The state of the item at a 0-based timeline index (none for an index outside the timeline).
cue_state get_item_cue_state(long long index);
// The same, for a caller that knows already whether the item's file is missing.
cue_state get_item_cue_state_knowing_missing(long long index, bool missing);
// What Space and 再生 do next: "GO: ID 3 name", "続行: ID 4 クリック待機", "再生中: ID 3 name",
// "待機中: ID 5 残り 00:00:07", "終了"; "" for an empty timeline.
std::string get_go_text();
// The time left in the running (or paused) media clip or timed wait; nothing otherwise.
std::optional<double> get_current_time_left_seconds();
// The cursor's index; -1 for an empty timeline.
long long get_current_item_index();

// The innermost loop around the cursor while it runs: the pass (1 for the first) and the
// passes in all (nothing: endless).
struct loop_pass {
    long long pass = 1;
    std::optional<long long> passes;
};
std::optional<loop_pass> get_current_loop_pass();

// The timeline has played its last item: in show mode GO does nothing until the operator
// moves the cursor.
bool is_run_at_end();
void clear_run_end();
// A new run from the first item: no cue counts as played.
void forget_played_cues();
// A run that starts afresh (not a resume) counts its loops' passes anew.
void forget_loop_passes();
// Changes whenever cues stop counting as played (a new run, a new project), so that a
// view knows when every row's state word is due.
unsigned long long get_played_cues_revision();

// Called by the playback worker, with the guard held and its session current.
void note_run_end();
void note_cue_played(int clip_id);
// `first`: the loop was entered from before (pass 1); else the loop end turned back.
void note_loop_turn(int loop_start_id, bool first);

// A fresh run record (start-up, tests).
void reset_run_status();

}  // namespace marivell
