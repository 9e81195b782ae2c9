/*
 * Locates the command-line tools, builds the argument lists for ffprobe and ends child processes.
 * The lookup tries the program's own folder before the search path, with the platform passed in as
 * a flag so that both sets of rules can run on one system. The two stop functions ask first and
 * kill later, and swallow exceptions so that a failing child cannot interrupt the caller.
 */
#include "media/ffmpeg_tools.h"

#include "platform/file_status.h"
#include "shell/app_state.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace marivell {

namespace {

bool ends_with_exe(const std::string& name) {
    // Without this check the subtraction below would wrap around for a name shorter than four
    // characters.
    if (name.size() < 4) return false;
    std::string tail = name.substr(name.size() - 4);
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which
    // bytes of a UTF-8 name can be where char is signed.
    std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
    return tail == ".exe";
}

// stat follows links, so a linked tool counts. The regular-file test is needed because folders
// usually carry the execute bit too.
bool is_executable_file(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    return ::access(path.c_str(), X_OK) == 0;
}

bool is_file(const std::string& path) {
    struct stat info {};
    return look_at_file(path, info) && S_ISREG(info.st_mode);
}

}  // namespace

// An empty path is not reported as missing. The NUL test comes first, so such a path never reaches
// the file system.
bool is_media_path_missing(const std::string& path) {
    return !path.empty() && (path.find('\0') != std::string::npos || !is_file(path));
}

std::optional<std::string> resolve_tool_path_in(const std::string& name, const std::string& app_base_dir,
                                                 const std::string& search_path, bool windows) {
    std::string file_name = name;
    if (windows && !ends_with_exe(file_name)) file_name += ".exe";

    if (!app_base_dir.empty()) {
        std::string beside = join_path(app_base_dir, file_name);
        if (windows ? is_file(beside) : is_executable_file(beside)) return beside;
    }
    const char separator = windows ? ';' : ':';
    size_t start = 0;
    // With "/a:/b" the rounds see "/a" from 0 and "/b" from 3, then start becomes 6, past the size
    // of 5, and the loop ends. An empty search path gives one round with an empty folder, which is
    // skipped.
    while (start <= search_path.size()) {
        size_t end = search_path.find(separator, start);
        if (end == std::string::npos) end = search_path.size();
        std::string folder = search_path.substr(start, end - start);
        // An empty entry is not taken as the current folder: a tool must not be picked
        // up from wherever the program happens to be started.
        if (!folder.empty()) {
            std::string candidate = join_path(folder, file_name);
            if (windows ? is_file(candidate) : is_executable_file(candidate)) return candidate;
        }
        start = end + 1;
    }
    return std::nullopt;
}

std::optional<std::string> resolve_tool_path(const std::string& name) {
    const char* path_env = std::getenv("PATH");
    // An unset PATH becomes an empty text, since a std::string must not be built from a null
    // pointer.
    return resolve_tool_path_in(name, APP_BASE_DIR, path_env ? path_env : "", BUILT_FOR_WINDOWS);
}

std::atomic<int> probe_timeout_ms{20000};

std::string media_path_argument(const std::string& path) {
    // The file protocol takes the rest of the text as a local path verbatim.
    return "file:" + path;
}

std::vector<std::string> build_audio_test_command(const std::string& ffprobe_path, const std::string& media_path) {
    // Prints one bare "audio" line per audio stream, without key or section wrapper, so a file
    // without sound prints nothing.
    return {ffprobe_path, "-v", "error", "-select_streams", "a", "-show_entries", "stream=codec_type",
            "-of", "default=noprint_wrappers=1:nokey=1", media_path_argument(media_path)};
}

std::vector<std::string> build_probe_command(const std::string& ffprobe_path, const std::string& media_path) {
    return {ffprobe_path, "-v", "error", "-show_entries", "format=duration:stream=codec_name,codec_type,channels,channel_layout",
            "-of", "json", media_path_argument(media_path)};
}

// Blocks the caller until the child has ended or both waits have run out. A null handle or an
// ended child returns at once.
void stop_audio_process(const child_handle& process) {
    if (!process) return;
    try {
        if (!process->running()) return;
        process->terminate();
        if (process->wait_for(std::chrono::milliseconds(2000))) return;
        process->kill();
        process->wait_for(std::chrono::milliseconds(2000));
    } catch (...) {
    }
}

void stop_audio_processes(const std::vector<child_handle>& processes) {
    using clock = std::chrono::steady_clock;
    auto wait_all_until = [&](clock::time_point deadline) {
        bool all_ended = true;
        for (const auto& process : processes) {
            if (!process) continue;
            try {
                // All children share one deadline: if the first takes 1500 of 2000 ms, the next
                // has 500 left. Past the deadline the wait is clamped to 0, which still notices a
                // child that has already ended.
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
                if (!process->wait_for(std::max(left, std::chrono::milliseconds(0)))) all_ended = false;
            } catch (...) {
            }
        }
        return all_ended;
    };
    // Each child has its own try block, so an error from one does not keep the others from being
    // asked to end.
    for (const auto& process : processes) {
        if (!process) continue;
        try {
            if (process->running()) process->terminate();
        } catch (...) {
        }
    }
    if (wait_all_until(clock::now() + std::chrono::milliseconds(2000))) return;
    for (const auto& process : processes) {
        if (!process) continue;
        try {
            if (process->running()) process->kill();
        } catch (...) {
        }
    }
    // A killed child ends at once; one that is still not reaped here is handed to the
    // background reaper when its last handle goes.
    wait_all_until(clock::now() + std::chrono::milliseconds(200));
}

}  // namespace marivell
