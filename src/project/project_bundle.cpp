/*
 * Packs the project and its media into one ZIP and opens such a ZIP again. On export the GUI
 * thread fixes the entry names and the project text, then a worker writes a temporary file beside
 * the target and commits it last, reporting through a queue that a GUI timer drains. On opening, a
 * worker reads the archive twice, first to check entry kinds and add up declared sizes, then to
 * extract into a fresh temporary folder; the payload's relative paths are resolved against that
 * folder. The open project is replaced after all of this has succeeded.
 */
#include "project/project_bundle.h"

#include "catalogue/catalogue.h"
#include "catalogue/failure_cause.h"
#include "media/ffmpeg_tools.h"
#include "media/media_metadata.h"
#include "platform/atomic_file.h"
#include "platform/thread_priority.h"
#include "project/leftovers.h"
#include "project/project_file.h"
#include "project/project_state.h"
#include "project/unsaved_changes.h"
#include "project/zip_entry_modes.h"
#include "project/zip_writer.h"
#include "shell/app_state.h"
#include "shell/progress_job.h"
#include "shell/recent_folders.h"
#include "timeline/project_model.h"

#include <QString>
#include <QTimer>

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace marivell {

namespace {

constexpr const char* BUNDLE_PROJECT_ENTRY = "project.mvprj";
// One MiB, used for copying into the archive, for the archive reader's blocks and for the
// extraction buffer. It also sets how often a cancel is noticed, since the flags are looked at
// between chunks.
constexpr size_t COPY_CHUNK_BYTES = 1 << 20;

// Lowercases by Unicode rules through QString, so that letters outside ASCII are folded as well.
std::string lower_text(const std::string& text) {
    return QString::fromStdString(text).toLower().toStdString();
}

// Splits a file name into stem and extension (from the last dot; leading dots do not count).
std::pair<std::string, std::string> split_extension(const std::string& name) {
    // The first character that is not a dot decides whether a later dot counts: ".hidden" has it
    // at 1 and its last dot at 0, so there is no extension, while "a.tar.gz" gives "a.tar" and
    // ".gz". A name made of dots alone has no such character and comes back whole.
    const size_t first = name.find_first_not_of('.');
    const size_t dot = name.rfind('.');
    if (first == std::string::npos || dot == std::string::npos || dot < first) return {name, ""};
    return {name.substr(0, dot), name.substr(dot)};
}

}  // namespace

std::vector<std::string> collect_project_media_files() {
    // The lock covers the reading of the project; the caller gets a list of its own and can use it
    // unlocked.
    std::lock_guard guard(project_guard());
    return get_project_media_paths(project);
}

// Tries the file's own name first, then numbers it from 2 between stem and extension: with
// "clip.mp4" and "clip_2.mp4" taken, the result is "clip_3.mp4". The caller must record the result
// as taken, because nothing is remembered here.
std::string build_unique_media_file_name(const std::string& path, int number,
                                         const std::function<bool(const std::string&)>& is_taken) {
    std::string file_name = get_path_file_name(path);
    // A path without a file name still needs an entry name; the number comes from the caller's
    // running count, as in "media_3".
    if (file_name.empty()) file_name = "media_" + std::to_string(number);
    const auto [stem, extension] = split_extension(file_name);
    std::string candidate = file_name;
    for (int suffix = 2; is_taken(candidate); ++suffix) candidate = stem + "_" + std::to_string(suffix) + extension;
    return candidate;
}

// Compares in lower case, so "Clip.MP4" and "clip.mp4" count as the same name. Without this the
// two files would overwrite each other when the bundle is extracted on a file system that ignores
// case.
bool is_media_name_given(const std::set<std::string>& given, const std::string& name) {
    return given.count(lower_text(name)) != 0;
}

// Stores the lowered form, which is what is_media_name_given looks up; a name inserted in its own
// case would not be found.
void add_given_media_name(std::set<std::string>& given, const std::string& name) { given.insert(lower_text(name)); }

// Flattens media from different folders into the single folder media/. For "/a/x.wav" and
// "/b/X.wav" it gives "media/x.wav" and "media/X_2.wav": the second keeps its own case but is
// numbered, because the comparison ignores case.
bundle_media_map build_project_bundle_media_map(const std::vector<std::string>& paths) {
    bundle_media_map media_map;
    std::set<std::string> given;
    int number = 0;
    for (const auto& path : paths) {
        const std::string name = build_unique_media_file_name(
            path, ++number, [&](const std::string& candidate) { return is_media_name_given(given, candidate); });
        add_given_media_name(given, name);
        media_map[path] = "media/" + name;
    }
    return media_map;
}

// Rewrites the paths in a payload built for this export, in the four places that hold them: the
// file list, the keys of the media names, the media clips and the pon buttons. The project itself
// keeps its paths.
json build_project_bundle_payload(const bundle_media_map& media_map) {
    json payload = build_project_payload();
    auto mapped = [&](const std::string& path) {
        auto it = media_map.find(path);
        // A path that is not in the map stays as it is instead of becoming empty.
        return it == media_map.end() ? path : it->second;
    };
    json& files = payload["loaded_files"];
    for (auto& file : files)
        if (file.is_string()) file = mapped(file.get<std::string>());
    // The paths are the keys here, and a key of a JSON object cannot be changed in place, so the
    // object is built anew. Entries whose value is not a string are left out.
    json names = json::object();
    for (auto it = payload["media_names"].begin(); it != payload["media_names"].end(); ++it)
        if (it.value().is_string()) names[mapped(it.key())] = it.value();
    payload["media_names"] = std::move(names);
    for (auto& item : payload["timeline"]) {
        if (is_media_clip(item)) change_item_path(item, mapped);
    }
    for (auto& button : payload["pon_buttons"]) {
        auto type = button.find("type");
        auto path = button.find("path");
        if (type != button.end() && *type == "file" && path != button.end() && path->is_string())
            *path = mapped(path->get<std::string>());
    }
    return payload;
}

// ---------------------------------------------------------------------------------------------
// Export

void bundle_export_queue::put(bundle_export_message message) {
    // Called by the worker while the GUI thread may be taking messages, hence the lock.
    std::lock_guard lock(mutex_);
    messages_.push_back(std::move(message));
}

std::deque<bundle_export_message> bundle_export_queue::take_all() {
    std::lock_guard lock(mutex_);
    // Swapping empties the queue in one short locked step. The messages are then handled without
    // the lock, so a dialog opened for one of them does not hold up the worker's next put.
    std::deque<bundle_export_message> taken;
    taken.swap(messages_);
    return taken;
}

namespace {

// A failure of the export: its cause, and the file it concerns (what the operator sees).
class export_failure : public std::runtime_error {
public:
    export_failure(failure_cause why, const std::string& path) : std::runtime_error(path), cause(why) {}
    failure_cause cause;
};
// Thrown when the export is cancelled or the application closes. It has no base class, so the
// handlers for failures let it through and it ends in write_project_bundle without a message.
class export_abandoned {};

export_failure errno_failure(int error_number, const std::string& what, file_access access) {
    return export_failure(get_failure_cause_of_errno(error_number, access), what);
}

// Runs one step of the archive, telling its failures as the export's: the archive's own
// against `what`, a source file's against `path`.
template <typename step_fn>
void run_archive_step(const std::string& what, const std::string& path, step_fn step) {
    // The handlers decide which file the operator is told about: a failed read or a changed source
    // names the media file, any other system error names what was being written. export_failure
    // and export_abandoned match none of them and pass through unchanged, which lets the chunk
    // callback end the export from inside a step.
    try {
        step();
    } catch (const file_read_error& failure) {
        throw errno_failure(failure.code().value(), path, file_access::reading);
    } catch (const zip_source_changed&) {
        throw export_failure(failure_cause::changed_while_copying, path);
    } catch (const std::system_error& failure) {
        throw errno_failure(failure.code().value(), what, file_access::writing);
    }
}

// `after_chunk` hears of the bytes copied so far and the file's size after every chunk; it
// may end the export by throwing. A file written to meanwhile, at any length, fails it.
void copy_media_entry(zip_writer& writer, const std::string& path, const std::string& entry_name,
                      const std::function<void(int64_t copied, int64_t size)>& after_chunk) {
    if (app_state.closing.load()) throw export_abandoned();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw errno_failure(errno, path, file_access::reading);
    // The kind, the size and the time are taken from the open descriptor, so they belong to the
    // file that is copied even if the path is given to another file meanwhile.
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        throw export_failure(failure_cause::link_or_device, path);
    }
    try {
        run_archive_step(entry_name, path, [&] {
            writer.add_file(entry_name, info.st_mtime, fd, static_cast<uint64_t>(info.st_size), COPY_CHUNK_BYTES,
                            [&](uint64_t copied) {
                                // Closing the application is checked at each chunk, before the
                                // caller's callback, so that a large file does not keep the worker
                                // busy after the window has gone.
                                if (app_state.closing.load()) throw export_abandoned();
                                after_chunk(static_cast<int64_t>(copied), info.st_size);
                            });
        });
    } catch (...) {
        ::close(fd);
        // The descriptor belongs to this function, not to the writer, so it is closed here on
        // failure before the exception goes on.
        throw;
    }
    ::close(fd);
}

// While a file is copied its step is split into this many parts, so that the bar moves
// with the bytes of a large file.
constexpr int PARTS_PER_STEP = 1000;

void write_bundle_entries(zip_writer& writer, bundle_export_job& job) {
    // One step for each media file and one for the project text, which is written first.
    const int total = static_cast<int>(job.media.size()) + 1;
    run_archive_step(BUNDLE_PROJECT_ENTRY, BUNDLE_PROJECT_ENTRY,
                     [&] { writer.add_bytes(BUNDLE_PROJECT_ENTRY, job.export_time, job.project_text); });
    std::string label = lang_text("project_export_progress_project");
    job.queue.put({bundle_export_message::kind::progress, 1, total, label});
    int step = 1;
    // The last percentage sent is remembered so that chunks which do not move the bar send no
    // message; a file of many gigabytes would otherwise fill the queue with equal values.
    int percent_posted = static_cast<int>(100LL * step / total);
    const auto after_chunk = [&](int64_t copied, int64_t size) {
        if (job.cancelled.load()) throw export_abandoned();
        // A whole file is told by its own step below.
        if (size <= 0 || copied >= size) return;
        // With three media files the total is 4. Halfway through the first one, step is 1, so part
        // is 1 * 1000 + 500 = 1500 out of 4000 parts, and the percentage is 37. The arithmetic is
        // done in 64 bits because copied * 1000 exceeds 32 bits after a few megabytes.
        const long long part = step * static_cast<long long>(PARTS_PER_STEP) + copied * PARTS_PER_STEP / size;
        const long long parts = static_cast<long long>(total) * PARTS_PER_STEP;
        const int percent = static_cast<int>(part * 100 / parts);
        if (percent == percent_posted) return;
        percent_posted = percent;
        job.queue.put({bundle_export_message::kind::progress, static_cast<int>(part), static_cast<int>(parts), label});
    };
    for (const auto& [path, entry_name] : job.media) {
        if (job.cancelled.load()) throw export_abandoned();
        copy_media_entry(writer, path, entry_name, after_chunk);
        ++step;
        label = format_text(lang_text("project_export_progress_media"), get_path_file_name(path));
        // Brought level with the finished step, so that the first chunks of the next file are
        // compared with what the bar shows after the message below.
        percent_posted = static_cast<int>(100LL * step / total);
        job.queue.put({bundle_export_message::kind::progress, step, total, label});
    }
}

}  // namespace

// Runs on the worker and reports through the queue alone. The target path is not replaced before
// the commit, so a failure or a cancel up to that point costs just the temporary file. An
// abandoned export sends no message, because the GUI has by then closed the dialog or is closing
// itself.
void write_project_bundle(bundle_export_job& job) {
    temp_file_beside temp;
    try {
        // The inner try turns a system error into an export_failure, which the handlers at the end
        // can then catch; a handler cannot catch what its neighbour of the same try throws.
        try {
            temp = create_temp_file_beside(job.target_path);
        } catch (const std::system_error& error) {
            throw errno_failure(error.code().value(), job.target_path, file_access::writing);
        }
        zip_writer writer(temp.fd);
        write_bundle_entries(writer, job);
        // The archive must be finished before the commit: a ZIP's central directory stands at its
        // end, and without it the file could not be opened again.
        run_archive_step(job.target_path, job.target_path, [&] { writer.finish(); });
        // A cancel that came while the archive was closed still keeps the old target.
        if (job.cancelled.load()) throw export_abandoned();
        try {
            commit_temp_file(temp, job.target_path);
        } catch (const std::system_error& error) {
            throw errno_failure(error.code().value(), job.target_path, file_access::writing);
        }
        job.queue.put({bundle_export_message::kind::done, 0, 0, ""});
    } catch (const export_failure& failure) {
        discard_temp_file(temp);
        job.queue.put({bundle_export_message::kind::error, 0, 0, get_failure_cause_text(failure.cause) + "\n" + failure.what()});
    } catch (const export_abandoned&) {
        discard_temp_file(temp);
    }
}

std::shared_ptr<progress_dialog> create_progress_dialog(const std::string& title) {
    return get_operator().open_progress_dialog(title, lang_text("project_export_progress_preparing"), true);
}

void update_progress_dialog(progress_dialog& dialog, int step, int total, const std::string& text) {
    // The product is formed in 64 bits because step may count thousandths of a file: 1500 of 4000
    // gives 37. A total of zero shows 0 instead of dividing by it.
    const int percent = total > 0 ? static_cast<int>(static_cast<long long>(step) * 100 / total) : 0;
    dialog.update(std::clamp(percent, 0, 100), text);
}

namespace {

// The operator learns where the bundle went and how large it came out, to check it before
// carrying it to the show machine.
void show_export_done_message(const std::string& target_path) {
    // The dash stays when the size cannot be read; the export has succeeded by then, and that must
    // not turn into an error.
    std::string size = "-";
    try {
        size = format_file_size(target_path);
    } catch (const std::exception&) {
    }
    get_operator().show_info(lang_text("project_export_progress_title"),
                             format_text(lang_get("project_export_done_message", "書き出しました: {} ({})"),
                                         target_path, size));
}

}  // namespace

// Runs on the GUI thread and calls itself again through a timer until a done or error message, a
// cancel or a closed dialog ends it. The shared pointer in the timer keeps the job alive between
// calls, and the worker holds its own.
void poll_project_bundle_export(const std::shared_ptr<bundle_export_job>& job) {
    // Messages are handled before the cancel request is looked at, so an export that has already
    // reported its end is told as finished even if cancel was pressed in the same interval.
    for (auto& message : job->queue.take_all()) {
        if (message.what == bundle_export_message::kind::progress) {
            update_progress_dialog(*job->dialog, message.step, message.total, message.text);
            continue;
        }
        job->dialog->close();
        if (message.what == bundle_export_message::kind::error)
            get_operator().show_warning(lang_text("project_export_error_title"),
                                        format_text(lang_text("project_export_error_message"), message.text));
        if (message.what == bundle_export_message::kind::done) show_export_done_message(job->target_path);
        return;
    }
    if (job->dialog->cancel_requested()) {
        // The worker stops at its next chunk and removes what it wrote; the old target,
        // if any, was never touched.
        job->cancelled.store(true);
        job->dialog->close();
        return;
    }
    // No further call is planned once the dialog is gone or the application closes; the worker
    // notices the closing by itself through app_state.
    if (!job->dialog->is_open() || app_state.closing.load()) return;
    QTimer::singleShot(100, [job] { poll_project_bundle_export(job); });
}

namespace {

// Checked before the dialog and the worker start, so that the operator hears of all missing files
// at once and not of the first one part way through the copy. Returns true when the export must
// not go on.
bool refuse_missing_media(const std::vector<std::string>& paths) {
    std::vector<std::string> missing;
    for (const auto& path : paths)
        if (is_media_path_missing(path)) missing.push_back(path);
    if (missing.empty()) return false;
    std::string list;
    // Ten paths at most are listed to keep the message readable: with 12 missing files it shows
    // ten lines and then "...".
    for (size_t i = 0; i < missing.size() && i < 10; ++i) list += (i ? "\n" : "") + missing[i];
    if (missing.size() > 10) list += "\n...";
    get_operator().show_warning(lang_text("project_export_error_title"),
                                format_text(lang_text("project_export_missing_media_message"), list));
    return true;
}

}  // namespace

// True means that the export has started, not that it has succeeded; the result comes later
// through the poll. False means that no target was chosen or that media is missing.
bool export_project_bundle() {
    std::optional<std::string> target =
        choose_save_file_of(file_dialog_kind::bundle, "", get_project_bundle_file_types(), ".zip", "");
    if (!target || target->empty()) return false;
    const std::vector<std::string> paths = collect_project_media_files();
    if (refuse_missing_media(paths)) return false;

    const bundle_media_map media_map = build_project_bundle_media_map(paths);
    auto job = std::make_shared<bundle_export_job>();
    job->target_path = *target;
    // The text is fixed here, before the worker starts, so the worker never reads the project and
    // edits made during the copy do not reach the bundle.
    job->project_text = build_project_file_text(build_project_bundle_payload(media_map), "\n");
    for (const auto& [path, entry_name] : media_map) job->media.emplace_back(path, entry_name);
    job->export_time = std::time(nullptr);
    job->dialog = create_progress_dialog(lang_text("project_export_progress_title"));
    remember_write_target(write_target_kind::bundle_export, job->target_path);

    // The thread is detached and nobody waits for it, so it holds the job through a shared pointer
    // of its own and may outlive the dialog.
    std::thread([job] {
        lower_current_thread_priority();
        write_project_bundle(*job);
    }).detach();
    poll_project_bundle_export(job);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Open

namespace {

// Owns one libarchive read handle and frees it on each way out, including the many refusals by
// exception. Copying is forbidden because two owners would free the handle twice.
class archive_reader {
public:
    archive_reader() : handle_(archive_read_new()) {}
    ~archive_reader() { archive_read_free(handle_); }
    archive_reader(const archive_reader&) = delete;
    archive_reader& operator=(const archive_reader&) = delete;
    archive* get() const { return handle_; }

private:
    archive* handle_;
};

// Ends the opening by an exception. `why` is the technical reason carried by the exception, while
// open_project_bundle passes just the cause and `detail` on to the operator. Without a cause
// given, the archive counts as not being a usable ZIP.
[[noreturn]] void refuse(const std::string& why, failure_cause cause = failure_cause::not_zip,
                         std::string detail = {}) {
    throw bundle_open_error(why, cause, std::move(detail));
}

// Writing is the default access because most callers fail while creating folders or files; those
// that read the archive must say so.
[[noreturn]] void refuse_errno(const std::string& why, int error_number,
                               file_access access = file_access::writing) {
    refuse(why, get_failure_cause_of_errno(error_number, access));
}

// An open that runs on a worker behind its progress dialog: the operator's cancel, and
// the bytes written so far for the bar.
struct bundle_open_progress {
    const std::atomic<bool>* cancelled = nullptr;
    std::atomic<long long> written{0};
};
// The open under way on this thread, if it follows a dialog (none for other callers).
thread_local bundle_open_progress* open_progress = nullptr;

// Between two chunks: a cancel ends the open like a failure, and the bar moves on.
void note_open_progress(long long bytes) {
    // The pointer is thread-local, so an extraction called without a dialog has none and runs
    // without progress or cancel.
    if (!open_progress) return;
    if (open_progress->cancelled && open_progress->cancelled->load()) refuse("cancelled");
    open_progress->written.fetch_add(bytes);
}

// Matches "C:clip.mp4" as well as "C:/clip.mp4", since both name a place on a drive and not one
// below the folder.
bool is_drive_letter_name(const std::string& name) {
    return name.size() >= 2 && name[1] == ':' &&
           ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
}

// The entry's place below the folder as relative components; refuses names that are
// absolute, carry a drive letter or lead outside.
std::vector<std::string> resolve_entry_components(const std::string& name) {
    // The name must not be empty, since front() needs a character; the extraction skips empty
    // names first. Backslashes have already become slashes, so a leading one is caught here too.
    if (name.front() == '/' || is_drive_letter_name(name)) refuse("absolute entry name: " + name, failure_cause::unsafe_entry);
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        const std::string part = name.substr(start, end - start);
        // A ".." takes back the component before it: "media/../a.wav" gives "a.wav", while
        // "media/../../a.wav" finds the list empty at its second ".." and is refused.
        if (part == "..") {
            if (parts.empty()) refuse("entry outside the folder: " + name, failure_cause::unsafe_entry);
            parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    return parts;
}

// A file the system would not let us read is told as such; anything else is no ZIP.
failure_cause get_archive_open_failure(archive* reader) {
    const failure_cause cause = get_failure_cause_of_errno(archive_errno(reader), file_access::reading);
    return cause == failure_cause::no_permission || cause == failure_cause::unreadable ? cause : failure_cause::not_zip;
}

[[noreturn]] void refuse_special_entry(const std::string& name) {
    // The raw name may hold bytes that are not valid UTF-8; the way through QString replaces them,
    // so the dialog gets text it can show.
    const std::string shown = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())).toStdString();
    refuse("special entry: " + name, failure_cause::link_or_device,
           format_text(lang_text("project_open_error_special_entry"), shown));
}

[[noreturn]] void refuse_longer_than_declared(const std::string& name) {
    refuse("entry longer than declared: " + name, failure_cause::not_zip,
           format_text(lang_text("project_open_error_size_mismatch"), name));
}

// Admits plain files and folders. Links are refused because a later entry written through one
// could land outside the folder. Called in both passes, since each pass reads the headers anew.
void check_entry_kind(archive_entry* entry, const std::string& name) {
    if (archive_entry_is_encrypted(entry)) refuse("encrypted entry: " + name);
    if (archive_entry_hardlink(entry) || archive_entry_symlink(entry)) refuse_special_entry(name);
    const auto type = archive_entry_mode(entry) & AE_IFMT;
    if (type != AE_IFREG && type != AE_IFDIR) refuse_special_entry(name);
}

// The archive file, opened only when it is a regular file: opening a FIFO waits for a
// writer, and a device or a folder is no archive.
class archive_file {
public:
    explicit archive_file(const std::string& path) {
        struct stat info {};
        // stat comes before open so that a device is not even opened, which alone can have
        // effects.
        if (::stat(path.c_str(), &info) != 0) refuse_errno("archive: " + std::string(std::strerror(errno)), errno, file_access::reading);
        if (!S_ISREG(info.st_mode)) refuse("archive is not a regular file", failure_cause::link_or_device, lang_text("project_open_error_not_a_file"));
        // O_NONBLOCK keeps the open from waiting if a FIFO has taken the file's place since the
        // stat; the check on the descriptor then refuses it.
        fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) refuse_errno("archive: " + std::string(std::strerror(errno)), errno, file_access::reading);
        if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) {   // replaced in between
            ::close(fd_);
            refuse("archive is not a regular file", failure_cause::link_or_device, lang_text("project_open_error_not_a_file"));
        }
    }
    ~archive_file() { ::close(fd_); }
    archive_file(const archive_file&) = delete;
    archive_file& operator=(const archive_file&) = delete;
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

void open_archive_reader(archive_reader& reader, const archive_file& file) {
    // Both passes share one descriptor, and the earlier reading leaves its position somewhere in
    // the file, so each reader starts by going back to the beginning.
    if (::lseek(file.fd(), 0, SEEK_SET) != 0) refuse("archive not seekable");
    // The central directory is the archive's own list of entries: a file without it is
    // damaged, and local headers that disagree with it are not trusted.
    archive_read_support_format_zip_seekable(reader.get());
    // Names without the language-encoding flag come from old DOS-era tools.
    archive_read_set_options(reader.get(), "zip:hdrcharset=CP437");
    if (archive_read_open_fd(reader.get(), file.fd(), COPY_CHUNK_BYTES) != ARCHIVE_OK)
        refuse("not a readable archive", get_archive_open_failure(reader.get()));
}

// The next entry with its name (backslashes read as "/"), or nothing at the end.
archive_entry* next_archive_entry(archive_reader& reader, std::string& name) {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) return nullptr;
    // A warning still yields a usable entry, so it is accepted; any other status ends the opening.
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN)
        refuse(archive_error_string(reader.get()) ? archive_error_string(reader.get()) : "damaged archive");
    const char* raw_name = archive_entry_pathname_utf8(entry);
    if (!raw_name) refuse("entry name is not readable");
    name = raw_name;
    std::replace(name.begin(), name.end(), '\\', '/');
    return entry;
}

bool is_folder_entry(archive_entry* entry, const std::string& name) {
    // Some tools mark a folder only by the trailing slash, so either sign is enough. The name must
    // not be empty.
    return name.back() == '/' || (archive_entry_mode(entry) & AE_IFMT) == AE_IFDIR;
}

// Before anything is written: every entry's kind, and the bytes that all file entries
// declare together, which must fit into the free space. An entry without a declared size
// declares nothing, so it may write nothing.
uintmax_t measure_declared_bytes(const archive_file& file, const std::string& folder, const free_space_lookup& free_space) {
    if (auto special = find_special_zip_entry(file.fd())) refuse_special_entry(*special);
    archive_reader reader;
    open_archive_reader(reader, file);
    uintmax_t total = 0;
    std::string name;
    while (archive_entry* entry = next_archive_entry(reader, name)) {
        if (name.empty()) continue;
        check_entry_kind(entry, name);
        if (is_folder_entry(entry, name) || !archive_entry_size_is_set(entry)) continue;
        const auto declared = static_cast<uintmax_t>(std::max<int64_t>(0, archive_entry_size(entry)));
        // The sum stops at the largest value instead of wrapping round; a wrapped sum would be
        // small and pass the comparison with the free space.
        total = declared > UINTMAX_MAX - total ? UINTMAX_MAX : total + declared;
    }
    // Without a lookup, or when the lookup knows no answer, the comparison is left out and the
    // extraction may still fail later on a full disk.
    const std::optional<uintmax_t> available = free_space ? free_space(folder) : std::nullopt;
    if (available && total > *available)
        refuse("larger than the free space", failure_cause::disk_full,
               format_text(lang_text("project_open_error_no_space"), format_file_size_bytes(total),
                           fs::path(folder).parent_path().string(), format_file_size_bytes(*available)));
    return total;
}

// Writes one file entry; `budget` is what the archive's declared sizes leave unwritten.
void write_entry_file(archive* reader, archive_entry* entry, const fs::path& target, const std::string& name,
                      std::vector<char>& buffer, uintmax_t& budget) {
    const uintmax_t declared =
        archive_entry_size_is_set(entry) ? static_cast<uintmax_t>(std::max<int64_t>(0, archive_entry_size(entry))) : 0;
    // O_NOFOLLOW makes the open fail if the last component is a symbolic link. O_TRUNC lets a
    // repeated name replace the earlier file; the budget still covers both, because the first pass
    // counted both.
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) refuse_errno(name + ": " + std::strerror(errno), errno);
    uintmax_t written = 0;
    try {
        while (true) {
            // Zero bytes: this call is just for the cancel, before the next chunk is read and
            // unpacked.
            note_open_progress(0);
            const la_ssize_t n = archive_read_data(reader, buffer.data(), buffer.size());
            if (n < 0) refuse(name + ": " + (archive_error_string(reader) ? archive_error_string(reader) : "read error"));
            if (n == 0) break;
            written += static_cast<uintmax_t>(n);
            // Checked before the write, so no surplus byte reaches the disk: with 10 bytes
            // declared, a first chunk of 12 is refused with nothing written. The budget also holds
            // the whole extraction to the total that was compared with the free space, even if the
            // sizes read in this pass differ from the first.
            if (written > declared || static_cast<uintmax_t>(n) > budget) refuse_longer_than_declared(name);
            budget -= static_cast<uintmax_t>(n);
            write_all(fd, buffer.data(), static_cast<size_t>(n));
            note_open_progress(n);
        }
    } catch (const std::system_error& failure) {
        ::close(fd);
        refuse_errno(name + ": " + failure.what(), failure.code().value());
    } catch (...) {
        ::close(fd);
        throw;
    }
    // Some file systems report a failed write only at close, so its result counts as part of the
    // writing.
    if (::close(fd) != 0) refuse_errno(name + ": " + std::strerror(errno), errno);
}

}  // namespace

// No value means unknown, not full; the caller then goes on without the check.
std::optional<uintmax_t> get_folder_free_space(const std::string& folder) {
    std::error_code error;
    const fs::space_info space = fs::space(folder, error);
    if (error) return std::nullopt;
    return space.available;
}

// The folder must exist already. Nothing is removed on failure: what was written so far stays, and
// the caller has to clean up the folder.
void extract_project_bundle_archive(const std::string& archive_path, const std::string& folder,
                                    const free_space_lookup& free_space) {
    const archive_file file(archive_path);
    // The first pass has to run to its end before anything is written, so a link or an oversized
    // total in the last entry still leaves the folder empty.
    uintmax_t budget = measure_declared_bytes(file, folder, free_space);
    archive_reader reader;
    open_archive_reader(reader, file);
    std::vector<char> buffer(COPY_CHUNK_BYTES);
    const fs::path root(folder);
    std::string name;
    while (archive_entry* entry = next_archive_entry(reader, name)) {
        if (name.empty()) continue;
        check_entry_kind(entry, name);
        const std::vector<std::string> parts = resolve_entry_components(name);
        fs::path target = root;
        for (const auto& part : parts) target /= fs::u8path(part);
        std::error_code error;
        // A folder entry such as "./" resolves to no components and means the root itself, which
        // is harmless here; a file entry of that kind has no name to write to and is refused
        // below.
        if (is_folder_entry(entry, name)) {
            fs::create_directories(target, error);
            if (error) refuse_errno(name + ": " + error.message(), error.value());
            continue;
        }
        if (parts.empty()) refuse("file entry naming the folder itself: " + name);
        // Archives need not list folders, or may list them after their files, so the parent is
        // created for each file; an existing folder is no error.
        fs::create_directories(target.parent_path(), error);
        if (error) refuse_errno(name + ": " + error.message(), error.value());
        write_entry_file(reader.get(), entry, target, name, buffer, budget);
    }
}

// Searches all levels, because a bundle packed again by hand often has one more folder around its
// content.
std::string find_bundle_project_file(const std::string& folder) {
    std::vector<std::pair<bool, std::pair<std::string, std::string>>> found;   // (not "project.mvprj", (lower, path))
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (!it->is_regular_file(error) || error) continue;
        const std::string name = lower_text(it->path().filename().string());
        if (name.size() < 6 || name.compare(name.size() - 6, 6, ".mvprj") != 0) continue;
        const std::string path = it->path().string();
        // The smallest key wins. False sorts before true, so "show/project.mvprj" comes before
        // "a.mvprj"; among equals the path in lower case decides, which makes the choice
        // independent of the order in which the folder is read.
        found.push_back({name != BUNDLE_PROJECT_ENTRY, {lower_text(path), path}});
    }
    if (error) refuse("bundle folder not readable: " + error.message(), failure_cause::unreadable);
    if (found.empty()) refuse("no project file", failure_cause::no_project_in_zip);
    return std::min_element(found.begin(), found.end())->second.second;
}

std::string resolve_bundle_file_path(const std::string& folder, const std::string& path) {
    // An empty path stays empty; joined to the folder it would become the folder's own path.
    if (path.empty()) return path;
    const fs::path given = fs::u8path(path);
    if (given.is_absolute() || (BUILT_FOR_WINDOWS_PATHS && given.has_root_name())) return path;
    std::string relative = path;
    // Bundles written with backslashes are read too: "media\a.wav" becomes "media/a.wav" and then
    // a path below the folder. Elsewhere than on Windows a backslash is an ordinary character and
    // would not separate anything.
    if (!BUILT_FOR_WINDOWS_PATHS) std::replace(relative.begin(), relative.end(), '\\', '/');
    return (fs::u8path(folder) / fs::u8path(relative)).lexically_normal().string();
}

// The counterpart of build_project_bundle_payload, but for a payload read from a file: each
// section is touched only if it has the expected type, and entries of the wrong type in the file
// list, the names and the timeline are dropped.
json build_project_payload_from_bundle(const json& payload, const std::string& folder) {
    json resolved = payload;
    auto resolve = [&](const std::string& path) { return resolve_bundle_file_path(folder, path); };
    if (auto files = resolved.find("loaded_files"); files != resolved.end() && files->is_array()) {
        json kept = json::array();
        for (const auto& file : *files)
            if (file.is_string()) kept.push_back(resolve(file.get<std::string>()));
        *files = std::move(kept);
    }
    if (auto names = resolved.find("media_names"); names != resolved.end() && names->is_object()) {
        json kept = json::object();
        for (auto it = names->begin(); it != names->end(); ++it)
            if (it.value().is_string()) kept[resolve(it.key())] = it.value();
        *names = std::move(kept);
    }
    if (auto items = resolved.find("timeline"); items != resolved.end() && items->is_array()) {
        json kept = json::array();
        for (auto& item : *items) {
            if (!item.is_object()) continue;
            if (is_media_clip(item)) change_item_path(item, resolve);
            kept.push_back(std::move(item));
        }
        *items = std::move(kept);
    }
    if (auto buttons = resolved.find("pon_buttons"); buttons != resolved.end() && buttons->is_array()) {
        for (auto& button : *buttons) {
            // Unlike the timeline, the buttons are changed in place and odd entries stay, so no
            // other button moves to another index.
            if (!button.is_object()) continue;
            // A slot without a type is a media slot once read (see read_pon_buttons).
            auto type = button.find("type");
            auto path = button.find("path");
            if ((type == button.end() || *type == "file") && path != button.end() && path->is_string())
                *path = resolve(path->get<std::string>());
        }
    }
    return resolved;
}

std::string create_bundle_temp_dir() {
    std::error_code error;
    fs::path base = fs::temp_directory_path(error);
    if (error) base = "/tmp";
    // The name carries the owner, so that a start after a kill can tell a leftover.
    std::string pattern = (base / (build_bundle_temp_dir_prefix() + "XXXXXX")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!::mkdtemp(name.data())) refuse_errno(std::string("temporary folder: ") + std::strerror(errno), errno);
    hold_bundle_folder_lock(name.data());
    return name.data();
}

// Runs the whole opening up to a payload ready to apply, and changes nothing in the open project.
// It throws on failure and leaves the folder for the caller to remove.
json load_project_bundle(const std::string& archive_path, const std::string& folder) {
    extract_project_bundle_archive(archive_path, folder);
    const std::string project_file = find_bundle_project_file(folder);
    failure_cause cause = failure_cause::unknown;
    std::optional<json> payload = read_project_file(project_file, &cause);
    if (!payload) refuse("project file not readable", cause);
    auto name = payload->find("name");
    // A bundle without a usable project name is called after the archive's file name.
    if (name == payload->end() || !is_project_text(*name) || name->get_ref<const std::string&>().empty())
        (*payload)["name"] = get_path_stem(archive_path);
    return build_project_payload_from_bundle(*payload, folder);
}

void open_project_bundle(const std::string& path) {
    std::optional<std::string> folder;
    try {
        folder = create_bundle_temp_dir();
    } catch (const std::exception&) {
        show_project_open_error(failure_cause::unknown);
        return;
    }
    // A large bundle takes seconds to extract: that runs on a worker while the window
    // stays live, and the open project is replaced only once the new one is complete.
    struct open_job {
        bundle_open_progress progress;
        json payload;
        bool failed = false;
        failure_cause cause = failure_cause::unknown;
        std::string detail;
    };
    auto state = std::make_shared<open_job>();
    std::error_code size_error;
    const uintmax_t size = fs::file_size(fs::u8path(path), size_error);
    const long long archive_size = size_error ? 0 : static_cast<long long>(size);
    progress_job job;
    job.title = lang_text("project_open_progress_title");
    job.text = lang_text("project_open_progress_extracting");
    job.work = [state, path, target = *folder](const std::atomic<bool>& cancelled) {
        state->progress.cancelled = &cancelled;
        // Set inside the work, because the pointer is thread-local and must belong to the worker.
        // It is cleared again after the handlers, so that nothing on this thread can reach the
        // job's state or the cancel flag later.
        open_progress = &state->progress;
        try {
            state->payload = load_project_bundle(path, target);
        } catch (const bundle_open_error& refused) {
            state->failed = true;
            state->cause = refused.cause;
            state->detail = refused.detail;
        } catch (const std::exception&) {
            // No exception may leave the worker's function, so other errors are noted with the
            // cause left at unknown.
            state->failed = true;
        }
        open_progress = nullptr;
    };
    job.progress = [state, archive_size, text = job.text] {
        const long long written = state->progress.written.load();
        // The bytes written are set against the archive's size, which is known at once: 50 MB out
        // of 200 MB shows 25. Compressed content unpacks to more than the archive holds, hence the
        // limit of 100. If the size could not be read the bar stays at 0.
        const int percent = archive_size > 0 ? static_cast<int>(std::min(100LL, written * 100 / archive_size)) : 0;
        return std::pair<int, std::string>(percent, text);
    };
    if (!run_progress_job(std::move(job))) {
        // Cancelled: the worker has stopped, and nothing of the bundle stays.
        cleanup_temp_dir(*folder);
        return;
    }
    if (state->failed) {
        cleanup_temp_dir(*folder);
        show_project_open_error(state->cause, state->detail);
        return;
    }
    // From here on the folder must stay, since the resolved paths of the project point into it.
    // The saved state is recorded after the payload is applied; taken earlier, it would describe
    // the project that was open before.
    apply_project_payload(state->payload, std::nullopt);
    replace_project_bundle_temp_dir(folder);
    record_project_saved_state();
}

}  // namespace marivell
