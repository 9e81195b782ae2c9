/*
 * Moves a bundle-opened project onto media files of its own when it is saved. The GUI thread
 * collects the paths under the bundle's temporary folder into a job, and a detached worker copies
 * them one at a time, posting messages to the job's queue. A timer inside a nested event loop
 * drains that queue, updates the dialog and ends the wait at the closing message. The resulting
 * map from old path to copy changes nothing in the open project until it is passed to
 * replace_project_media_paths.
 */
#include "project/project_media_copy.h"

#include "catalogue/catalogue.h"
#include "media/media_metadata.h"
#include "platform/atomic_file.h"
#include "platform/thread_priority.h"
#include "playback/audio_meter.h"
#include "project/project_file.h"
#include "project/project_state.h"
#include "shell/app_state.h"
#include "shell/operator_seam.h"
#include "shell/view_hooks.h"
#include "timeline/project_model.h"

#include <QEventLoop>
#include <QTimer>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;

namespace marivell {

namespace {

// Unwinds the worker from the middle of a comparison or a copy once the program is closing. It
// does not derive from std::exception, so the general handler in write_media_copies cannot mistake
// it for a failure.
class copy_abandoned {};

// A plain text test, so `folder` must come without a trailing slash. The check for '/' keeps
// siblings out: with "/tmp/b", the path "/tmp/b2/a.mp4" has '2' at index 6 and is refused. The
// folder itself, with or without a final slash, does not count as inside.
bool is_inside_folder(const std::string& path, const std::string& folder) {
    return !folder.empty() && path.size() > folder.size() + 1 && path.compare(0, folder.size(), folder) == 0 &&
           path[folder.size()] == '/';
}

// Same size and the same bytes.
bool files_have_same_content(const std::string& a, const std::string& b) {
    std::error_code error;
    const auto size_a = fs::file_size(a, error);
    // A size that cannot be read counts as different content, so the caller moves on to another
    // name instead of reusing the file.
    if (error) return false;
    const auto size_b = fs::file_size(b, error);
    if (error || size_a != size_b) return false;
    std::ifstream in_a(a, std::ios::binary), in_b(b, std::ios::binary);
    std::vector<char> chunk_a(1 << 16), chunk_b(1 << 16);
    while (in_a && in_b) {
        if (app_state.closing.load()) throw copy_abandoned();
        in_a.read(chunk_a.data(), static_cast<std::streamsize>(chunk_a.size()));
        in_b.read(chunk_b.data(), static_cast<std::streamsize>(chunk_b.size()));
        if (in_a.gcount() != in_b.gcount() ||
            !std::equal(chunk_a.begin(), chunk_a.begin() + in_a.gcount(), chunk_b.begin()))
            return false;
    }
    // Only reaching the end of both files proves equality; a failed open or a read error leaves
    // eof unset. For 131072 bytes, two full chunks match and a third read of zero bytes sets eof
    // on both.
    return in_a.eof() && in_b.eof();
}

void create_media_folder(const std::string& folder) {
    std::error_code error;
    // Creates the last component only, so the parent must exist. A directory that is already there
    // is no error.
    fs::create_directory(folder, error);
    if (error) throw std::system_error(error);
    if (!fs::is_directory(folder, error)) throw std::system_error(EEXIST, std::generic_category(), folder);
}

// Copies one source and returns its copy's path.
std::string copy_one_media_file(media_copy_job& job, const std::string& source, int number, std::set<std::string>& given) {
    std::optional<std::string> same;   // an existing file with the source's bytes
    // The callback answers true for a taken name. Names given in this run are refused first, so
    // two sources called "clip.mp4" get separate copies even when their bytes agree. `same` is
    // never reset, so the search has to end at the first false.
    const std::string name = build_unique_media_file_name(source, number, [&](const std::string& candidate) {
        if (is_media_name_given(given, candidate)) return true;
        const std::string target = job.folder + "/" + candidate;
        std::error_code error;
        // symlink_status does not follow links, so a dangling link still occupies its name, and no
        // link is ever taken as an existing copy.
        if (!fs::exists(fs::symlink_status(target, error))) return false;
        if (fs::is_regular_file(fs::symlink_status(target, error)) && files_have_same_content(source, target)) {
            same = target;
            return false;
        }
        return true;
    });
    add_given_media_name(given, name);
    const std::string target = job.folder + "/" + name;
    if (same) return target;
    if (!copy_file_replacing(source, target, [] { return !app_state.closing.load(); })) throw copy_abandoned();
    return target;
}

}  // namespace

std::vector<std::string> get_bundle_media_paths() {
    std::vector<std::string> inside;
    if (!project_state.bundle_temp_dir) return inside;
    const std::string folder = fs::path(*project_state.bundle_temp_dir).lexically_normal().string();
    // Both sides are normalized as text for the comparison, but the path is returned as the
    // project spells it, because it later serves as the lookup key in replace_project_media_paths.
    for (const auto& path : collect_project_media_files())
        if (is_inside_folder(fs::path(path).lexically_normal().string(), folder)) inside.push_back(path);
    return inside;
}

std::string get_project_media_folder(const std::string& project_path) {
    const fs::path parent = fs::path(project_path).parent_path();
    const std::string name = get_path_stem(project_path) + "_media";
    // "/home/u/show.mvprj" gives "/home/u/show_media"; a bare "show.mvprj" gives the relative
    // "show_media".
    return parent.empty() ? name : (parent / name).string();
}

void write_media_copies(media_copy_job& job) {
    using message = bundle_export_message;
    const int total = static_cast<int>(job.sources.size());
    try {
        create_media_folder(job.folder);
        std::set<std::string> given;
        int number = 0;
        for (const auto& source : job.sources) {
            ++number;
            job.copies[source] = copy_one_media_file(job, source, number, given);
            job.queue.put({message::kind::progress, number, total,
                           format_text(lang_get("project_save_media_progress_media", "メディアをコピーしています: {}"),
                                       get_path_file_name(source))});
        }
        job.queue.put({message::kind::done, 0, 0, ""});
    } catch (const copy_abandoned&) {
    } catch (const file_read_error& error) {
        // Source failures are classed as reading, while other system errors, such as a failed
        // folder creation, are classed as writing. Exceptions are turned into messages here
        // because one that left the thread's function would terminate the program.
        job.cause = get_failure_cause_of_errno(error.code().value(), file_access::reading);
        job.queue.put({message::kind::error, 0, 0, ""});
    } catch (const std::system_error& error) {
        job.cause = get_failure_cause_of_errno(error.code().value(), file_access::writing);
        job.queue.put({message::kind::error, 0, 0, ""});
    } catch (const std::exception&) {
        job.cause = failure_cause::unknown;
        job.queue.put({message::kind::error, 0, 0, ""});
    }
}

std::optional<bundle_media_map> copy_bundle_media_for_save(const std::string& project_path, failure_cause& cause) {
    // Shared with the worker, which may still be copying when this function returns because the
    // program is closing.
    auto job = std::make_shared<media_copy_job>();
    job->sources = get_bundle_media_paths();
    if (job->sources.empty()) return bundle_media_map{};
    job->folder = get_project_media_folder(project_path);
    auto dialog = get_operator().open_progress_dialog(
        lang_get("project_save_media_progress_title", "プロジェクト保存"),
        lang_get("project_save_media_progress_preparing", "メディアのコピーを準備しています..."), false);
    std::thread([job] {
        lower_current_thread_priority();
        write_media_copies(*job);
    }).detach();

    // The save's caller needs its answer (the question before New, Open and Exit acts on
    // it), so the copy is waited for here; the modal dialog keeps the window's input away.
    std::optional<bundle_export_message::kind> outcome;
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(50);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (auto& message : job->queue.take_all()) {
            if (message.what == bundle_export_message::kind::progress) {
                update_progress_dialog(*dialog, message.step, message.total, message.text);
            } else {
                outcome = message.what;
            }
        }
        // A worker that gives up on closing posts no last message, so without the second test this
        // loop would never end. `outcome` then stays empty and the cause becomes unknown.
        if (outcome || app_state.closing.load()) loop.quit();
    });
    poll.start();
    loop.exec();
    dialog->close();
    if (outcome == bundle_export_message::kind::done) return job->copies;
    cause = outcome ? job->cause : failure_cause::unknown;
    return std::nullopt;
}

void replace_project_media_paths(const bundle_media_map& moved) {
    if (moved.empty()) return;
    // Paths without a copy come back unchanged, so this can be applied to every entry, whether or
    // not it came from the bundle.
    auto mapped = [&](const std::string& path) {
        auto it = moved.find(path);
        return it == moved.end() ? path : it->second;
    };
    std::vector<std::string> library;
    {
        std::lock_guard guard(project_guard());
        for (auto& file : project.loaded_files) file = mapped(file);
        for (auto& item : project.timeline.edit())
            if (is_media_clip(item)) change_item_path(item, mapped);
        for (auto& button : project.pon_buttons)
            if (button.type == "file" && button.path) button.path = mapped(*button.path);
        // The path is the key, so the names are rebuilt rather than edited. If two old keys end at
        // one path, the one visited last wins.
        media_name_map names;
        for (const auto& [path, display] : project.media_names) names[mapped(path)] = display;
        project.media_names = std::move(names);
    }
    for (const auto& [old_path, new_path] : moved) {
        // Runs after the display names have moved, so a carried-over name is already stored under
        // the new path when ensure_media_name is called.
        remove_media_runtime_state(old_path);
        ensure_media_name(new_path);
        request_media_metadata(new_path);
        request_audio_meter_data(new_path);
    }
    refresh_loaded_files();
    refresh_timeline();
    refresh_pon_buttons();
    update_timeline_tools_state();
}

}  // namespace marivell
