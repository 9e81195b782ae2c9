/*
 * Supplies the scaffolding that tests share: throwaway folders, event-loop waits with a deadline,
 * a fake player binary with a reader for its log, scripted dialog answers, and readers for
 * captured audio. A test queues answers in scripted_operator; each question the code under test
 * asks is recorded and then consumes the front of its queue, or gets a cancel-like default.
 * Waiting helpers turn the Qt loop on the calling thread, so posted work runs while they wait.
 * Some helpers change process-wide state, namely the media cache, the SDL environment variables
 * and the sound engines, so their order relative to playback matters.
 */
#include "support/test_support.h"

#include "platform/child_process.h"
#include "platform/json_dialect.h"
#include "media/media_metadata.h"
#include "playback/playback_engine.h"
#include "playback/playback_state.h"
#include "playback/sound_engine.h"
#include "pon/pon_state.h"
#include "shell/app_settings.h"
#include "shell/app_state.h"
#include "timeline/project_model.h"

#include <QThread>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>

namespace marivell::test {

temp_folder::temp_folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "marivell_test_XXXXXX").string();
    // mkdtemp overwrites the X characters in place, so it needs a writable, null-terminated buffer
    // rather than the string's own constant text.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!::mkdtemp(buffer.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buffer.data();
}

temp_folder::~temp_folder() {
    // The error_code overloads keep this destructor from throwing. Owner rights are added first
    // because a test may have made the folder read-only, and its entries could not be deleted
    // then; only the top folder gets this treatment.
    std::error_code error;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, error);
    std::filesystem::remove_all(path_, error);
}

// The name may contain subfolders, as in "media/a.wav"; missing parents are created. Binary mode
// keeps the bytes as given, and an existing file is replaced.
std::string temp_folder::write(const std::string& name, const std::string& bytes) const {
    std::string target = file(name);
    std::filesystem::create_directories(std::filesystem::path(target).parent_path());
    std::ofstream out(target, std::ios::binary);
    out << bytes;
    return target;
}

std::string format_machine_real(double value) {
    char text[64];
    const auto [end, error] = std::to_chars(text, text + sizeof text, value);
    return error == std::errc() ? std::string(text, end) : std::string();
}

// from_chars leaves the value untouched when it can't parse, so bad or empty text comes back as
// NaN. Text after a valid number is ignored: "1.5x" gives 1.5.
double read_machine_real(const std::string& text) {
    double value = std::nan("");
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// A file that can't be opened gives an empty string, the same as an empty file.
std::string read_file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

namespace {

// `pass` runs the event loop once; between passes the loop rests for `rest_ms`.
bool run_event_loop_until(const std::function<bool()>& done, std::chrono::milliseconds timeout,
                          const std::function<void()>& pass, unsigned long rest_ms) {
    QElapsedTimer timer;
    timer.start();
    // The condition is tested before the clock, so one that already holds returns true without
    // running any events, and one met during the last pass still counts even if that pass overran
    // the timeout.
    while (!done()) {
        if (timer.elapsed() > timeout.count()) return false;
        pass();
        QThread::msleep(rest_ms);
    }
    return true;
}

}  // namespace

bool process_events_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    // The overload with a time limit also handles events posted while it runs, for up to 10 ms, so
    // several steps of a chain may pass before the condition is looked at again.
    return run_event_loop_until(done, timeout, [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 10); }, 2);
}

bool process_turns_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    // Without a time limit each pass is a single turn of the loop, so the condition is checked
    // more finely, between turns.
    return run_event_loop_until(done, timeout, [] { QCoreApplication::processEvents(); }, 1);
}

// Delivers what is already posted, then gives the loop one turn for other pending events. It does
// not wait for work that another thread has yet to post.
void process_posted_events() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

std::string fake_tool_path() { return FAKE_TOOL_PATH; }

// The fake chooses its role from its arguments, not its file name, so one binary can be installed
// under several names; the log still shows which was run, through argv[0].
std::string install_fake_tool(const std::string& folder, const std::string& name) {
    std::string target = folder + "/" + name;
    std::filesystem::copy_file(fake_tool_path(), target, std::filesystem::copy_options::overwrite_existing);
    ::chmod(target.c_str(), 0755);
    return target;
}

std::vector<std::vector<std::string>> read_recorded_runs(const std::string& log_path) {
    std::vector<std::vector<std::string>> runs;
    std::ifstream in(log_path);
    std::string line;
    while (std::getline(in, line)) {
        auto parsed = parse_json_text(line);
        // The log mixes argument arrays with objects such as {"exit":"a.wav","code":0}. Only
        // arrays are runs, so the other lines are skipped and the result holds one entry per
        // start, with the program itself at index 0.
        if (!parsed || !parsed->is_array()) continue;
        std::vector<std::string> args;
        for (const auto& arg : *parsed)
            if (arg.is_string()) args.push_back(arg.get<std::string>());
        runs.push_back(args);
    }
    return runs;
}

namespace {
// Answers are used first in, first out. T is spelled out in the calls that fall back to
// std::nullopt, because it could not be deduced from that. A queued nullopt therefore looks the
// same to the caller as an exhausted queue.
template <typename T>
T take_front(std::vector<T>& answers, T fallback) {
    if (answers.empty()) return fallback;
    // The copy must be a real T, not auto: the yes/no queue is a vector<bool>, whose front() is a
    // proxy into storage that the erase then shifts.
    T value = answers.front();
    answers.erase(answers.begin());
    return value;
}
}  // namespace

void scripted_operator::show_info(const std::string& title, const std::string& text) {
    messages.push_back({"info", title, text});
}
void scripted_operator::show_warning(const std::string& title, const std::string& text) {
    messages.push_back({"warning", title, text});
}
bool scripted_operator::ask_yes_no(const std::string& title, const std::string& text) {
    messages.push_back({"yes_no", title, text});
    return take_front(yes_no_answers, false);
}
size_t scripted_operator::ask_choice(const std::string& title, const std::string& text,
                                     const std::vector<std::string>& buttons, size_t escape_index) {
    messages.push_back({"choice", title, text});
    last_choice_buttons = buttons;
    // With no answer queued, the dialog behaves as if it had been dismissed and returns the
    // caller's escape index.
    return take_front<std::optional<size_t>>(choice_answers, std::nullopt).value_or(escape_index);
}
std::optional<std::string> scripted_operator::ask_string(const std::string& title, const std::string& prompt,
                                                         const std::string& initial) {
    questions.push_back({"string", title, prompt, initial});
    return take_front<std::optional<std::string>>(string_answers, std::nullopt);
}
std::optional<long long> scripted_operator::ask_integer(const std::string& title, const std::string& prompt,
                                                        long long initial, long long min, long long max) {
    // The last field packs the initial value and range, so 5 within 0 to 10 is recorded as "5
    // 0..10". The queued answer is returned unchecked, even outside that range.
    questions.push_back({"integer", title, prompt,
                         std::to_string(initial) + " " + std::to_string(min) + ".." + std::to_string(max)});
    return take_front<std::optional<long long>>(integer_answers, std::nullopt);
}
std::optional<double> scripted_operator::ask_real(const std::string& title, const std::string& prompt, double initial,
                                                  double min, double max) {
    std::string bounds = format_machine_real(initial) + " " + format_machine_real(min) + "..";
    // An unbounded maximum is left out, so an initial 1 with minimum 0 is recorded as "1 0..".
    if (std::isfinite(max)) bounds += format_machine_real(max);
    questions.push_back({"real", title, prompt, bounds});
    return take_front<std::optional<double>>(real_answers, std::nullopt);
}
std::vector<std::string> scripted_operator::choose_open_files(const std::string& title,
                                                              const std::vector<file_type_filter>& filters) {
    questions.push_back({"open_files", title, "", ""});
    last_filters = filters;
    return take_front<std::vector<std::string>>(open_files_answers, {});
}
std::optional<std::string> scripted_operator::choose_open_file(const std::string& title,
                                                               const std::vector<file_type_filter>& filters) {
    questions.push_back({"open_file", title, "", ""});
    last_filters = filters;
    // path_answers also feeds the save and directory dialogs, so a test must queue paths in the
    // order in which the dialogs will open, whatever their kind.
    return take_front<std::optional<std::string>>(path_answers, std::nullopt);
}
std::optional<std::string> scripted_operator::choose_open_file_from(const std::string& title,
                                                                    const std::vector<file_type_filter>& filters,
                                                                    const std::string& start_folder) {
    questions.push_back({"open_file", title, "", start_folder});
    last_filters = filters;
    return take_front<std::optional<std::string>>(path_answers, std::nullopt);
}
std::optional<std::string> scripted_operator::choose_save_file(const std::string& title,
                                                               const std::vector<file_type_filter>& filters,
                                                               const std::string& default_suffix,
                                                               const std::string& initial_name) {
    questions.push_back({"save_file", title, "", initial_name});
    last_filters = filters;
    last_default_suffix = default_suffix;
    return take_front<std::optional<std::string>>(path_answers, std::nullopt);
}
std::optional<std::string> scripted_operator::choose_directory(const std::string& title) {
    questions.push_back({"directory", title, "", ""});
    return take_front<std::optional<std::string>>(path_answers, std::nullopt);
}
std::optional<std::string> scripted_operator::ask_timeline_target_text(const std::string& title,
                                                                       const std::string& prompt,
                                                                       const std::string& action_label) {
    questions.push_back({"target", title, prompt, action_label});
    return take_front<std::optional<std::string>>(target_text_answers, std::nullopt);
}
std::optional<timeline_jump_answer> scripted_operator::ask_timeline_jump() {
    questions.push_back({"jump", "", "", ""});
    return take_front<std::optional<timeline_jump_answer>>(jump_answers, std::nullopt);
}

std::shared_ptr<progress_dialog> scripted_operator::open_progress_dialog(const std::string& title,
                                                                        const std::string& text, bool cancellable) {
    auto dialog = std::make_shared<scripted_progress_dialog>();
    dialog->title = title;
    dialog->cancellable = cancellable;
    // Set before the first update, so that the cancel condition is already in place when that
    // update runs.
    dialog->press_cancel_when = press_cancel_when;
    dialog->update(0, text);
    // The shared pointer kept here lets a test inspect the dialog after the code that opened it
    // has let go.
    progress_dialogs.push_back(dialog);
    return dialog;
}

std::optional<std::string> scripted_operator::ask_effect_label(const std::vector<std::string>& labels,
                                                               const std::string& initial_label) {
    std::string choices;
    // Labels are joined with slashes, so "a" and "b" are recorded as "a/b".
    for (const auto& label : labels) choices += (choices.empty() ? "" : "/") + label;
    questions.push_back({"effect", "", choices, initial_label});
    return take_front<std::optional<std::string>>(effect_answers, std::nullopt);
}

// Plants a record with the caller's duration and codec and a fixed size text, replacing any entry
// for the same path. The record is built first, so the lock covers only the store.
void cache_media_metadata(const std::string& path, double duration_seconds, const std::string& codec) {
    media_metadata record;
    record.name = get_path_file_name(path);
    record.path = path;
    record.type = get_media_type_label(path);
    record.size = "1.00 KB";
    record.duration_seconds = duration_seconds;
    record.duration = format_duration(duration_seconds);
    record.codec = codec;
    std::lock_guard lock(media_state.lock);
    media_state.cache[path] = record;
}

child_census count_children() {
    child_census census;
    const std::string self = std::to_string(::getpid());
    DIR* proc = ::opendir("/proc");
    if (!proc) return census;
    while (dirent* entry = ::readdir(proc)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        // A process may vanish between the listing and this open. No lines are read then, the
        // parent stays empty and the entry is skipped.
        std::ifstream status(std::string("/proc/") + entry->d_name + "/status");
        std::string line, state, ppid;
        while (std::getline(status, line)) {
            if (line.rfind("State:", 0) == 0) state = line;
            if (line.rfind("PPid:", 0) == 0) ppid = line.substr(5);
        }
        ppid.erase(0, ppid.find_first_not_of(" \t"));
        if (ppid != self) continue;
        // Everything that isn't a zombie counts as running, sleeping and stopped children
        // included. Only direct children reach this point.
        if (state.find('Z') != std::string::npos) ++census.zombies;
        else ++census.running;
    }
    ::closedir(proc);
    return census;
}

std::vector<int16_t> read_wav_samples(const std::string& path) {
    std::string bytes = read_file_bytes(path);
    // Chunks start after the 12-byte RIFF header, each with a 4-byte name and a 4-byte size. A
    // 16-byte format chunk at 12 puts the next one at 12 + 8 + 16 = 36. The format itself is not
    // read: samples are taken as 16-bit, with channels left interleaved.
    size_t at = 12;
    while (at + 8 <= bytes.size()) {
        uint32_t size;
        std::memcpy(&size, bytes.data() + at + 4, 4);
        if (bytes.compare(at, 4, "data") == 0) {
            // The size is capped at the bytes really present, since a header may claim more than
            // the file holds.
            std::vector<int16_t> samples(std::min<size_t>(size, bytes.size() - at - 8) / 2);
            std::memcpy(samples.data(), bytes.data() + at + 8, samples.size() * 2);
            return samples;
        }
        // Chunks are padded to an even length, so a size of 5 advances by 8 + 5 + 1.
        at += 8 + size + (size & 1);
    }
    return {};
}

std::vector<int16_t> read_raw_samples(const std::string& path) {
    std::string bytes = read_file_bytes(path);
    // An odd last byte is dropped: 5 bytes give 2 samples.
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

// Covers from up to but not including to, cut at the end of the samples; an empty range gives 0.
// Working in int lets -32768 count as 32768.
int peak(const std::vector<int16_t>& samples, size_t from, size_t to) {
    int value = 0;
    for (size_t i = from; i < std::min(to, samples.size()); ++i) value = std::max(value, std::abs(int(samples[i])));
    return value;
}

json control_clip_of_type(const std::string& control_type) {
    std::lock_guard guard(project_guard());
    // The id is one past the current timeline length, so 3 items give id 4. The clip is not added
    // here, and a second call before adding it yields the same id.
    return json{{"id", static_cast<int>(project.timeline.size()) + 1}, {"type", "control"}, {"control_type", control_type}};
}

// Checks the fixed path that generate_media runs, not PATH, so an ffmpeg installed elsewhere
// counts as absent.
bool real_ffmpeg_available() { return ::access("/usr/bin/ffmpeg", X_OK) == 0; }

disk_audio_capture::disk_audio_capture(std::string path) : path_(std::move(path)) {
    shutdown_sound_engines();   // the built-in engine opens its device afresh, on the disk driver
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", path_.c_str(), 1);
}

disk_audio_capture::~disk_audio_capture() {
    // The engines go down before the variables change, so the device writing to the capture file
    // is closed first. The driver then becomes "dummy", whatever it was before the capture.
    shutdown_sound_engines();
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    unsetenv("SDL_DISKAUDIOFILE");
}

std::vector<float> disk_audio_capture::left_channel(bool stereo_ffplay) const {
    std::vector<float> left;
    if (get_sound_engine() == sound_engine_kind::direct) {
        // Ends playback so the capture is finished before it is read; calling this in the middle
        // of a sound cuts it off.
        shutdown_sound_engines();
        const std::string bytes = read_file_bytes(path_);
        // The direct engine's capture is read as stereo float frames of 8 bytes, left sample
        // first. A partial last frame is ignored, so 20 bytes give 2 values.
        for (size_t at = 0; at + 2 * sizeof(float) <= bytes.size(); at += 2 * sizeof(float)) {
            float value;
            std::memcpy(&value, bytes.data() + at, sizeof value);
            left.push_back(value);
        }
        return left;
    }
    const std::vector<int16_t> all = read_raw_samples(path_);
    const size_t step = stereo_ffplay ? 2 : 1;
    // Scales 16-bit samples to the float range, 16384 becoming 0.5. The bound requires a whole
    // frame: 5 samples in stereo give the ones at 0 and 2.
    for (size_t i = 0; i + step - 1 < all.size(); i += step) left.push_back(all[i] / 32768.0f);
    return left;
}

// The caller's arguments go between the fixed options and the output path, so they hold the inputs
// and the output options. False covers a missing ffmpeg, a failed start and a non-zero exit alike.
bool generate_media(const std::vector<std::string>& ffmpeg_args, const std::string& output_path) {
    if (!real_ffmpeg_available()) return false;
    std::vector<std::string> argv = {"/usr/bin/ffmpeg", "-hide_banner", "-loglevel", "error", "-y"};
    argv.insert(argv.end(), ffmpeg_args.begin(), ffmpeg_args.end());
    argv.push_back(output_path);
    captured_run run = run_and_capture(argv, std::chrono::seconds(60));
    return run.started && run.exit_status == 0;
}

// Returns the first executable match in PATH order. For "/a:/b" the segments start at 0 and 3; the
// next start, 6, is past the length of 5 and ends the loop.
std::optional<std::string> find_program_on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    const std::string folders = path ? path : "";
    size_t start = 0;
    while (start <= folders.size()) {
        size_t end = folders.find(':', start);
        if (end == std::string::npos) end = folders.size();
        std::string candidate = folders.substr(start, end - start) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return std::nullopt;
}

}  // namespace marivell::test
