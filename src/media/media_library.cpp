#include "media/media_library.h"

#include "catalogue/catalogue.h"
#include "media/ffmpeg_tools.h"
#include "playback/audio_meter.h"
#include "pon/pon_buttons.h"
#include "shell/app_state.h"
#include "shell/operator_seam.h"
#include "shell/progress_job.h"
#include "shell/recent_folders.h"
#include "shell/view_hooks.h"
#include "timeline/position_input.h"
#include "timeline/project_model.h"
#include "timeline/timeline_edit.h"
#include "timeline/timeline_lock.h"

#include <QDir>
#include <QFileInfo>
#include <QString>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>

namespace marivell {

namespace {

QString to_qstring(const std::string& path) { return QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size())); }

bool timeline_uses_path(const std::string& path) {
    std::lock_guard guard(project_guard());
    return std::any_of(project.timeline.begin(), project.timeline.end(),
                       [&](const json& item) { return is_media_clip(item) && get_item_path(item) == path; });
}

}  // namespace

namespace {

// Steps 1 and 2 of an add: an existing regular file that is audio, or video with sound.
// Safe on any thread: it reads only the file system and starts at most the audio test.
bool is_acceptable_media_file(const std::string& path) {
    if (path.empty()) return false;
    const QFileInfo info(to_qstring(path));
    if (!info.exists() || !info.isFile()) return false;
    return is_media_file(path);
}

// The last step of an add, once the file has passed its checks.
bool add_checked_media_file(const std::string& path) {
    {
        std::lock_guard guard(project_guard());
        if (std::find(project.loaded_files.begin(), project.loaded_files.end(), path) != project.loaded_files.end())
            return false;
        project.loaded_files.push_back(path);
    }
    ensure_media_name(path);
    request_media_metadata(path);
    request_audio_meter_data(path);
    return true;
}

// The files directly inside a folder, names in code point order; nothing when the path
// is not a folder.
std::vector<std::string> list_folder_files(const std::string& path) {
    if (path.empty()) return {};
    const QFileInfo info(to_qstring(path));
    if (!info.isDir()) return {};
    const QStringList entries =
        QDir(info.filePath()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    std::vector<std::string> names;
    names.reserve(static_cast<size_t>(entries.size()));
    for (const QString& entry : entries) names.push_back(entry.toStdString());
    // UTF-8 byte order is code point order.
    std::sort(names.begin(), names.end());
    std::vector<std::string> files;
    files.reserve(names.size());
    for (const auto& name : names) files.push_back(join_path(path, name));
    return files;
}

bool needs_audio_test(const std::string& path) {
    const std::string extension = get_path_extension(path);
    return FFPROBE_PATH && std::find(VIDEO_EXTENSIONS.begin(), VIDEO_EXTENSIONS.end(), extension) != VIDEO_EXTENSIONS.end();
}

// Whether the operator cancelled the checks of the last add: the files checked before were
// added, and the warning that nothing was added would tell of files never looked at.
bool last_add_cancelled = false;

// What the checks of one add share with their worker.
struct media_check_record {
    std::mutex lock;
    std::vector<char> accepted;   // per checked file, in order
    bool cancelled = false;       // no result is taken after this
};

// Steps 1 and 2 for each file, in order: whether it may be added. Videos need the audio
// test, one child process each, so a list holding any runs its checks on a worker while
// the window stays live; a cancel ends the list after the files checked so far.
std::vector<char> check_media_files(const std::vector<std::string>& files) {
    if (std::none_of(files.begin(), files.end(), needs_audio_test)) {
        std::vector<char> accepted;
        accepted.reserve(files.size());
        for (const auto& file : files) accepted.push_back(is_acceptable_media_file(file));
        return accepted;
    }
    auto state = std::make_shared<media_check_record>();
    const long long total = static_cast<long long>(files.size());
    progress_job job;
    job.title = lang_text("media_check_progress_title");
    job.text = format_text(lang_text("media_check_progress_count"), 0LL, total);
    job.work = [state, files](const std::atomic<bool>& cancelled) {
        for (const auto& file : files) {
            if (cancelled.load()) return;
            const bool accepted = is_acceptable_media_file(file);
            std::lock_guard lock(state->lock);
            if (state->cancelled) return;
            state->accepted.push_back(accepted);
        }
    };
    job.progress = [state, total, count_text = lang_text("media_check_progress_count")] {
        long long checked;
        {
            std::lock_guard lock(state->lock);
            checked = static_cast<long long>(state->accepted.size());
        }
        return std::pair<int, std::string>(static_cast<int>(total > 0 ? checked * 100 / total : 0),
                                           format_text(count_text, checked, total));
    };
    job.on_cancel = [state] {
        std::lock_guard lock(state->lock);
        state->cancelled = true;
    };
    // A check under way may wait for its child for long: the files checked so far are
    // added at once, and the worker drops its last result.
    job.wait_after_cancel = false;
    last_add_cancelled = !run_progress_job(std::move(job));
    std::lock_guard lock(state->lock);
    return state->accepted;
}

}  // namespace

bool add_media_file(const std::string& path) {
    if (!is_acceptable_media_file(path)) return false;
    return add_checked_media_file(path);
}

bool add_media_dir_path(const std::string& path) {
    bool added = false;
    for (const auto& file : list_folder_files(path)) added = add_media_file(file) || added;
    return added;
}

bool add_media_paths(const std::vector<std::string>& paths) {
    last_add_cancelled = false;
    std::vector<std::string> files;
    for (const auto& path : paths) {
        if (path.empty()) continue;
        if (QFileInfo(to_qstring(path)).isDir()) {
            for (auto& file : list_folder_files(path)) files.push_back(std::move(file));
        } else {
            files.push_back(path);
        }
    }
    const std::vector<char> accepted = check_media_files(files);
    bool added = false;
    for (size_t i = 0; i < accepted.size(); ++i)
        if (accepted[i]) added = add_checked_media_file(files[i]) || added;
    if (added) refresh_loaded_files();
    return added;
}

void show_media_load_error() {
    get_operator().show_warning(lang_text("media_load_error_title"), lang_text("media_load_error_message"));
}

bool add_dropped_paths(const std::vector<std::string>& paths) {
    std::vector<std::string> kept;
    for (const auto& path : paths)
        if (!path.empty()) kept.push_back(path);
    if (kept.empty()) return false;
    const bool added = add_media_paths(kept);
    if (!added && !last_add_cancelled) show_media_load_error();
    return added;
}

void load_media_file() {
    const std::vector<std::string> chosen = choose_open_files_of(file_dialog_kind::media, "", get_media_file_types());
    if (chosen.empty()) return;
    if (!add_media_paths(chosen) && !last_add_cancelled) show_media_load_error();
}

void load_media_dir() {
    auto folder = choose_directory_of(file_dialog_kind::media, "");
    if (!folder || folder->empty()) return;
    add_media_paths({*folder});
}

void request_library_media() {
    std::vector<std::string> library;
    {
        std::lock_guard guard(project_guard());
        library = project.loaded_files;
    }
    for (const auto& file : library) {
        ensure_media_name(file);
        request_media_metadata(file);
        request_audio_meter_data(file);
    }
}

void set_media_display_name(const std::string& path) {
    auto answer = get_operator().ask_string(lang_text("media_name_title"), lang_text("media_name_prompt"),
                                            get_media_display_name(path));
    if (!answer) return;
    std::string name = to_qstring(*answer).trimmed().toStdString();
    if (name.empty()) name = get_path_file_name(path);
    {
        std::lock_guard guard(project_guard());
        project.media_names[path] = name;
    }
    refresh_loaded_files();
    refresh_timeline();
    refresh_pon_buttons();
}

void remove_loaded_file(const std::string& path) {
    if (is_timeline_locked() && timeline_uses_path(path)) {
        ensure_timeline_editable();
        return;
    }
    {
        std::lock_guard guard(project_guard());
        auto it = std::find(project.loaded_files.begin(), project.loaded_files.end(), path);
        if (it != project.loaded_files.end()) project.loaded_files.erase(it);
        project.media_names.erase(path);
    }
    remove_media_runtime_state(path);
    remove_path_from_timeline(path);
    clear_path_from_pon_buttons(path);
    clear_timeline_target_request_for_media(path);
    refresh_loaded_files();
}

std::vector<loaded_file_row> get_loaded_file_rows() {
    std::vector<std::string> paths;
    {
        std::lock_guard guard(project_guard());
        paths = project.loaded_files;
    }
    std::vector<loaded_file_row> rows;
    rows.reserve(paths.size());
    for (const auto& path : paths) rows.push_back(build_loaded_file_row(path));
    return rows;
}

loaded_file_row build_loaded_file_row(const std::string& path) {
    loaded_file_row row;
    row.path = path;
    row.metadata = get_media_metadata(path);
    row.info_line =
        row.metadata.type + " | " + row.metadata.size + " | " + row.metadata.duration + " | " + row.metadata.codec;
    return row;
}

}  // namespace marivell
