// Helpers shared by the tests: temporary folders, fake tools, waiting for posted calls.
#pragma once

#include "platform/json_dialect.h"
#include "shell/operator_seam.h"
#include "shell/startup.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace marivell::test {

// A fresh folder under the system's temporary folder, removed at the end of the scope.
class temp_folder {
public:
    temp_folder();
    ~temp_folder();
    temp_folder(const temp_folder&) = delete;
    temp_folder& operator=(const temp_folder&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    // Writes a file below the folder and returns its path.
    std::string write(const std::string& name, const std::string& bytes) const;

private:
    std::string path_;
};

std::string read_file_bytes(const std::string& path);

// Numbers that tests hand to tools or read from their command lines (a lavfi source, a fake
// file's duration, an -ss offset) are written and read with a decimal point, as the program
// does, whatever LANG and LC_* say. Writing gives the shortest text of the number; reading
// takes the number at the start of `text` (NaN when there is none).
std::string format_machine_real(double value);
double read_machine_real(const std::string& text);

// Runs the Qt event loop until `done` is true or `timeout` has passed. Returns `done()`.
// The default is generous: background work runs below the tests' priority and may be slow
// on a busy machine; a wait that ends early costs nothing.
bool process_events_until(const std::function<bool()>& done,
                          std::chrono::milliseconds timeout = std::chrono::milliseconds(15000));
// The same, one pass of the event loop at a time (a pass runs the turns that were due when it
// began), so that what each turn leaves is seen before the turns after it run.
bool process_turns_until(const std::function<bool()>& done,
                         std::chrono::milliseconds timeout = std::chrono::milliseconds(15000));
// Delivers the calls already posted to the GUI thread.
void process_posted_events();

// The full path of program `name` in a folder of PATH; nothing when none has it.
std::optional<std::string> find_program_on_path(const std::string& name);

// The fake tool as built.
std::string fake_tool_path();
// Copies the fake tool into `folder` under `name` (for example "ffplay") and returns its path.
std::string install_fake_tool(const std::string& folder, const std::string& name);

// Reads the argument lists recorded by the fake tool (one JSON array a line).
std::vector<std::vector<std::string>> read_recorded_runs(const std::string& log_path);

// An operator with scripted answers that records what was shown.
class scripted_operator : public operator_seam {
public:
    struct shown_message {
        std::string kind;   // "info", "warning", "yes_no", "choice"
        std::string title;
        std::string text;
    };
    std::vector<shown_message> messages;
    std::vector<std::optional<std::string>> string_answers;
    std::vector<std::optional<long long>> integer_answers;
    std::vector<std::optional<double>> real_answers;
    std::vector<bool> yes_no_answers;
    std::vector<std::optional<size_t>> choice_answers;   // nothing: the box is closed
    std::vector<std::string> last_choice_buttons;
    std::vector<std::vector<std::string>> open_files_answers;
    std::vector<std::optional<std::string>> path_answers;
    std::vector<std::optional<std::string>> target_text_answers;   // the position dialog
    std::vector<std::optional<timeline_jump_answer>> jump_answers;  // the jump dialog
    std::vector<std::optional<std::string>> effect_answers;         // the effect dialog: the label shown
    // Every question asked, in order. kind: "string", "integer", "real", "open_files",
    // "open_file", "save_file", "directory", "target", "jump", "effect"; `initial` as text
    // (for "integer" also "min..max"; for "target" the action label; for "effect" the
    // label shown first, with the choices joined by "/" as its prompt).
    struct asked_question {
        std::string kind;
        std::string title;
        std::string prompt;
        std::string initial;
    };
    std::vector<asked_question> questions;
    std::vector<file_type_filter> last_filters;   // of the last file chooser
    std::string last_default_suffix;              // of the last save chooser

    // A progress dialog that records what it was shown. Its cancel button counts as
    // pressed once `press_cancel_when` holds for an update (the first text included).
    struct scripted_progress_dialog : progress_dialog {
        std::string title;
        bool cancellable = false;
        std::vector<std::pair<int, std::string>> updates;   // percent, text
        std::function<bool(int percent, const std::string& text)> press_cancel_when;
        bool cancel_pressed = false;
        void update(int percent, const std::string& text) override {
            updates.emplace_back(percent, text);
            if (cancellable && press_cancel_when && press_cancel_when(percent, text)) cancel_pressed = true;
        }
        bool cancel_requested() const override { return cancel_pressed; }
    };
    std::vector<std::shared_ptr<scripted_progress_dialog>> progress_dialogs;
    // Given to every cancellable progress dialog opened from now on.
    std::function<bool(int percent, const std::string& text)> press_cancel_when;

    void show_info(const std::string& title, const std::string& text) override;
    void show_warning(const std::string& title, const std::string& text) override;
    bool ask_yes_no(const std::string& title, const std::string& text) override;
    size_t ask_choice(const std::string& title, const std::string& text, const std::vector<std::string>& buttons,
                      size_t escape_index) override;
    std::optional<std::string> ask_string(const std::string& title, const std::string& prompt,
                                          const std::string& initial) override;
    std::optional<long long> ask_integer(const std::string& title, const std::string& prompt, long long initial,
                                         long long min, long long max) override;
    std::optional<double> ask_real(const std::string& title, const std::string& prompt, double initial,
                                   double min, double max) override;
    std::vector<std::string> choose_open_files(const std::string& title,
                                               const std::vector<file_type_filter>& filters) override;
    std::optional<std::string> choose_open_file(const std::string& title,
                                                const std::vector<file_type_filter>& filters) override;
    // Recorded as "open_file" with the start folder as `initial`.
    std::optional<std::string> choose_open_file_from(const std::string& title,
                                                     const std::vector<file_type_filter>& filters,
                                                     const std::string& start_folder) override;
    std::optional<std::string> choose_save_file(const std::string& title, const std::vector<file_type_filter>& filters,
                                                const std::string& default_suffix,
                                                const std::string& initial_name) override;
    std::optional<std::string> choose_directory(const std::string& title) override;
    std::optional<std::string> ask_timeline_target_text(const std::string& title, const std::string& prompt,
                                                        const std::string& action_label) override;
    std::optional<timeline_jump_answer> ask_timeline_jump() override;
    std::shared_ptr<progress_dialog> open_progress_dialog(const std::string& title, const std::string& text,
                                                          bool cancellable) override;
    std::optional<std::string> ask_effect_label(const std::vector<std::string>& labels,
                                                const std::string& initial_label) override;
};

// Installs an operator for the scope of a test.
class operator_scope {
public:
    explicit operator_scope(operator_seam& op) { set_operator(&op); }
    ~operator_scope() { set_operator(nullptr); }
};

// Generates a tiny media file with the real ffmpeg (lavfi sources). Returns false when
// ffmpeg is not installed.
// Puts a finished probe result for `path` in the metadata cache, so its duration is known
// without running ffprobe.
void cache_media_metadata(const std::string& path, double duration_seconds, const std::string& codec = "mp3");

// Children of this process that are still running, and those left as zombies.
struct child_census {
    int running = 0;
    int zombies = 0;
};
child_census count_children();

// The samples of a 16-bit PCM WAV file's data chunk.
std::vector<int16_t> read_wav_samples(const std::string& path);
// Raw 16-bit native samples, as SDL's disk audio driver writes them.
std::vector<int16_t> read_raw_samples(const std::string& path);
// The largest magnitude among samples [from, to).
int peak(const std::vector<int16_t>& samples, size_t from, size_t to);

// A control clip as a project file stores it, for any `control_type` text (also one the
// program does not know), numbered like a new item.
json control_clip_of_type(const std::string& control_type);

// SDL's disk audio driver writing what is played to `path`, for the players and the
// built-in engine started from now on; at the end of the scope the engine lets go of the
// file and the dummy driver is back.
class disk_audio_capture {
public:
    explicit disk_audio_capture(std::string path);
    ~disk_audio_capture();
    disk_audio_capture(const disk_audio_capture&) = delete;
    disk_audio_capture& operator=(const disk_audio_capture&) = delete;
    // The left channel of what the device has received, in full scale 1.0. The built-in
    // engine's device takes 32-bit float stereo (it is ended first, so that its last buffer is
    // in the file); ffplay's 16-bit integers, stereo for a stereo source (`stereo_ffplay`) and
    // mono for a mono one.
    std::vector<float> left_channel(bool stereo_ffplay) const;

private:
    std::string path_;
};

bool generate_media(const std::vector<std::string>& ffmpeg_args, const std::string& output_path);
bool real_ffmpeg_available();

}  // namespace marivell::test
