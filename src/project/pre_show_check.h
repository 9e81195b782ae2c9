// The check before the doors open: every media file of the project (library, clips, pon
// buttons) is present, a regular file and decodable from start to end by the built-in
// engine's own decode (the same conversion and bounds as the show), with the length that
// the file states for its sound; the output device is there; and the show's length is added up. The
// result is one dialog that names each problem by cue id and pon slot, and offers the
// relink of missing files. The check changes nothing in the project.
//
// Thread contract: `run_pre_show_check`, the background check's entry points, the findings,
// `build_pre_show_plan` and the text builder run on the GUI thread. `check_media_file` and `get_audio_output_device_status` run on the
// check's worker and touch nothing shared; the worker hands its results over through a
// record of its own under its own lock.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace marivell {

enum class media_file_problem {
    none,
    missing,
    not_regular_file,
    undecodable,
    incomplete,        // damaged, cut short, or given up part way
    length_mismatch,   // sounds far longer than the file states (a broken index stating 0 s)
};

// One distinct media path of the project and where it is used.
struct pre_show_media_use {
    std::string path;
    std::vector<int> clip_ids;
    std::vector<int> pon_slots;
    bool in_library = false;
};

// What the check looks at, taken from the project at its start.
struct pre_show_plan {
    std::vector<pre_show_media_use> media;   // in the order of the project's media collection
    // For each media clip of the timeline, its entry in `media`.
    std::vector<size_t> clip_media;
    double wait_seconds = 0.0;               // the timed waits of the timeline
    std::optional<long long> device_number;
};

enum class audio_device_status { present, missing, unknown };

struct pre_show_media_result {
    media_file_problem problem = media_file_problem::none;
    std::optional<double> seconds;   // the length decoded, when the file decodes
};

struct pre_show_report {
    std::vector<pre_show_media_use> media;
    std::vector<pre_show_media_result> results;   // one per entry of `media`
    std::optional<long long> device_number;
    audio_device_status device = audio_device_status::present;
    double total_seconds = 0.0;
    int clips_without_length = 0;
};

pre_show_plan build_pre_show_plan();

// Present, a regular file, decoded to its end without a damaged or missing part, and as
// long as its sound stream states (a video's sound by its own length, not the picture's).
pre_show_media_result check_media_file(const std::string& path, const std::atomic<bool>& cancel);

// Whether the output device that ffplay is given is there: the numbered device of the
// sound system's list, or, for none, any device at all. Unknown when the list cannot be read.
audio_device_status get_audio_output_device_status(std::optional<long long> device_number);

// Adds up the show's length from the lengths decoded (loops counted once).
void add_up_show_length(const pre_show_plan& plan, pre_show_report& report);

// The dialog's text: the problems by cue id and pon slot (or that there are none), the
// device and the length.
std::string build_pre_show_report_text(const pre_show_report& report);
// True when a finding can be mended by the relink of a missing file.
bool has_missing_media(const pre_show_report& report);

// The menu command: the check on a worker behind a progress dialog with cancel, then the
// result dialog, whose relink button asks for each missing file's replacement.
void run_pre_show_check();

// The check for a show that is running: on a worker of its own, without a dialog, so that
// the window keeps every key and button. `progress` (files checked, files in all) and
// `done` are called on the GUI thread; `done` only for a check that ran to its end. A
// check that runs already is cancelled first.
struct pre_show_check_watch {
    std::function<void(long long checked, long long total)> progress;
    std::function<void(const pre_show_report& report)> done;
};
void start_pre_show_check_in_background(pre_show_check_watch watch);
void cancel_pre_show_check();
bool is_pre_show_check_running();
// The paths whose finding a relink can mend: missing, not a file, unreadable, cut short.
std::vector<std::string> get_replaceable_paths(const pre_show_report& report);

// What the last finished check found for a path, kept until the check runs again or the
// path is relinked. GUI thread.
std::optional<media_file_problem> get_pre_show_finding(const std::string& path);
void forget_pre_show_finding(const std::string& path);
void forget_pre_show_findings();
// Changes with every change of the findings.
unsigned long long get_pre_show_findings_revision();

}  // namespace marivell
