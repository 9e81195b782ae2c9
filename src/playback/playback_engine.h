// The timeline playback engine: one worker thread per playback session walks the
// timeline, playing media clips through ffplay and carrying out control clips.
//
// Thread contract: the functions without "worker" in their name run on the GUI thread.
// The worker functions run on the session's worker thread and touch only
// `playback_state` and the timeline, under `project_guard()`, and post every display
// request to the GUI thread, at a bounded rate (requests beyond it are merged and
// delivered by a GUI timer).
#pragma once

#include "platform/json_dialect.h"

#include <optional>
#include <string>
#include <vector>

namespace marivell {

void play_timeline(std::optional<long long> start_index = std::nullopt,
                   std::optional<double> start_offset_seconds = std::nullopt);
void pause_timeline_playback();
void stop_timeline_playback(bool update_status = true);
void stop_timeline_and_reset();
void finish_timeline_playback(long long session_id);
void set_wait_click_complete(int clip_id);
void initialize_playback_runtime_state();
double get_current_clip_elapsed_seconds();
double get_timeline_elapsed_seconds();
bool is_timeline_playing();
bool is_timeline_active();

void play_timeline_worker(long long start_index, double start_offset_seconds, long long session_id);
bool wait_for_seconds(double wait_seconds, long long session_id);
bool wait_for_user_click(long long session_id, int clip_id);

// Playback workers still alive (ended sessions included until they notice).
int get_running_playback_worker_count();
// How many redraw requests the workers have posted to the GUI thread so far. Any thread.
unsigned long long get_posted_playback_update_count();

// Whether the found ffplay knows "-audio_device_number" (checked once, at start).
// The distribution's ffplay does not: it would refuse every clip. While the check
// still runs, the question waits for its answer (at most the check's time limit).
// Any thread.
bool ffplay_supports_audio_device_option();
void set_ffplay_supports_audio_device_option(bool supported);
// Starts the check on a thread of its own (no player: not supported).
void start_ffplay_audio_device_option_check(const std::optional<std::string>& ffplay_path);
// Asks the player for its option list.
bool detect_ffplay_audio_device_option(const std::string& ffplay_path);

}  // namespace marivell
