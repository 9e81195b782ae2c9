// The FFmpeg command-line programs: finding them, the probe command lines, and stopping
// an audio child.
//
// Thread contract: the functions are safe from any thread. FFPLAY_PATH / FFPROBE_PATH
// (app_state.h) are fixed at start.
#pragma once

#include "platform/child_process.h"

#include <atomic>
#include <optional>
#include <string>
#include <vector>

namespace marivell {

// Finds a tool: a file of that name beside the executable wins, else the executable
// search path; nothing when neither has it. On Windows ".exe" is appended unless the
// name already ends in it (any case).
std::optional<std::string> resolve_tool_path(const std::string& name);
// The same with an explicit folder of the executable and search path (for tests).
std::optional<std::string> resolve_tool_path_in(const std::string& name, const std::string& app_base_dir,
                                                 const std::string& search_path, bool windows);

// The argument that names a media file to ffplay/ffprobe: always a local file, never an
// option (a leading "-") or a protocol ("http://", "concat:").
std::string media_path_argument(const std::string& path);

// True when `path` is non-empty and does not name an existing regular file (a folder, a
// FIFO or a device counts as missing: a player would block on it or fail). A path holding
// a NUL names no file at all (the system would see only the part before it).
bool is_media_path_missing(const std::string& path);

std::vector<std::string> build_audio_test_command(const std::string& ffprobe_path, const std::string& media_path);
std::vector<std::string> build_probe_command(const std::string& ffprobe_path, const std::string& media_path);

// How long a probe may run before it is given up (a hanging ffprobe must not stall the
// metadata worker for ever).
extern std::atomic<int> probe_timeout_ms;   // 20 s; tests shorten it

// Terminate, wait up to 2 s, kill, wait up to 2 s more; errors ignored.
void stop_audio_process(const child_handle& process);
// Several children at once: every one is asked to end first, then they are waited for
// together, so the whole stop takes at most about 2 s however many there are. What is
// still running after 2 s is killed.
void stop_audio_processes(const std::vector<child_handle>& processes);

}  // namespace marivell
