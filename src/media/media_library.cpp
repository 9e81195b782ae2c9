#include "media/media_library.h"

#include "catalogue/catalogue.h"
#include "playback/audio_meter.h"
#include "pon/pon_buttons.h"
#include "shell/app_state.h"
#include "shell/operator_seam.h"
#include "shell/view_hooks.h"
#include "timeline/position_input.h"
#include "timeline/project_model.h"
#include "timeline/timeline_edit.h"
#include "timeline/timeline_lock.h"

#include <QDir>
#include <QFileInfo>
#include <QString>

#include <algorithm>

namespace marivell {

namespace {

QString to_qstring(const std::string& path) { return QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size())); }

bool timeline_uses_path(const std::string& path) {
    std::lock_guard guard(project_guard());
    return std::any_of(project.timeline.begin(), project.timeline.end(),
                       [&](const json& item) { return is_media_clip(item) && get_item_path(item) == path; });
}

}  // namespace

bool add_media_file(const std::string& path) {
    if (path.empty()) return false;
    const QFileInfo info(to_qstring(path));
    if (!info.exists() || !info.isFile()) return false;
    if (!is_media_file(path)) return false;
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

bool add_media_dir_path(const std::string& path) {
    if (path.empty()) return false;
    const QFileInfo info(to_qstring(path));
    if (!info.isDir()) return false;
    const QStringList entries =
        QDir(info.filePath()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    std::vector<std::string> names;
    names.reserve(static_cast<size_t>(entries.size()));
    for (const QString& entry : entries) names.push_back(entry.toStdString());
    // UTF-8 byte order is code point order.
    std::sort(names.begin(), names.end());
    bool added = false;
    for (const auto& name : names) added = add_media_file(join_path(path, name)) || added;
    return added;
}

bool add_media_paths(const std::vector<std::string>& paths) {
    bool added = false;
    for (const auto& path : paths) {
        if (path.empty()) continue;
        if (QFileInfo(to_qstring(path)).isDir()) {
            added = add_media_dir_path(path) || added;
        } else {
            added = add_media_file(path) || added;
        }
    }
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
    if (!added) show_media_load_error();
    return added;
}

void load_media_file() {
    const std::vector<std::string> chosen = get_operator().choose_open_files("", get_media_file_types());
    if (chosen.empty()) return;
    if (!add_media_paths(chosen)) show_media_load_error();
}

void load_media_dir() {
    auto folder = get_operator().choose_directory("");
    if (!folder || folder->empty()) return;
    add_media_paths({*folder});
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
    for (const auto& path : paths) {
        loaded_file_row row;
        row.path = path;
        row.metadata = get_media_metadata(path);
        row.info_line = row.metadata.type + " | " + row.metadata.size + " | " + row.metadata.duration + " | " +
                        row.metadata.codec;
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace marivell
