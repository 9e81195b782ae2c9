/*
 * Finds project media whose files are gone and moves each use of an old path to a file the
 * operator picks. The menu command and the detail panel both end in relink_missing_media_path,
 * which asks for the file and refuses one that is not media. replace_timeline_media_path then
 * changes the project under one hold of project_guard(), and drops or requests the data kept per
 * path after the guard is released. The views are refreshed last, once the new path is in place.
 */
#include "project/missing_media.h"

#include "catalogue/catalogue.h"
#include "media/ffmpeg_tools.h"
#include "media/media_metadata.h"
#include "playback/audio_meter.h"
#include "project/pre_show_check.h"
#include "project/project_bundle.h"
#include "project/project_state.h"
#include "shell/app_settings.h"
#include "shell/operator_seam.h"
#include "shell/recent_folders.h"
#include "shell/view_hooks.h"
#include "timeline/project_model.h"
#include "timeline/timeline_edit.h"
#include "timeline/timeline_lock.h"

#include <algorithm>
#include <filesystem>
#include <set>

namespace marivell {

namespace {
// Limits only the list in the prompt: with 15 missing files it shows 12 and "...", but the
// replacement still asks about all 15.
constexpr size_t MISSING_MEDIA_LIST_LIMIT = 12;
}  // namespace

std::vector<std::string> get_missing_media_paths() {
    std::vector<std::string> missing;
    for (const auto& path : collect_project_media_files())
        if (is_media_path_missing(path)) missing.push_back(path);
    return missing;
}

void check_missing_media_files() {
    // Files put back since they were found missing get their probe now.
    request_absent_media_metadata();
    // Taken once before the loop below, because each replacement changes the project's paths while
    // the loop runs.
    const std::vector<std::string> missing = get_missing_media_paths();
    const std::string title = lang_get("missing_media_title", "不足メディア");
    if (missing.empty()) {
        get_operator().show_info(title, lang_get("missing_media_none", "不足しているメディアはありません。"));
        return;
    }
    std::string list;
    for (size_t i = 0; i < missing.size() && i < MISSING_MEDIA_LIST_LIMIT; ++i) list += (i ? "\n" : "") + missing[i];
    if (missing.size() > MISSING_MEDIA_LIST_LIMIT) list += "\n...";
    const std::string prompt =
        format_text(lang_get("missing_media_prompt", "見つからないメディアがあります。差し替えを行いますか？\n\n{}"), list);
    if (!get_operator().ask_yes_no(title, prompt)) return;
    for (const auto& path : missing) relink_missing_media_path(path);
}

namespace {

// During a show the chooser names the file it replaces and opens where that file was (or
// beside the project), so that with several files to replace none is taken for another.
std::optional<std::string> ask_replacement_file(const std::string& old_path) {
    if (!app_settings.show_mode) return get_operator().choose_open_file("", get_media_file_types());
    const std::string title = format_text(lang_get("relink_dialog_title", "差し替え: {}"), get_path_file_name(old_path));
    std::error_code error;
    std::string folder = std::filesystem::path(old_path).parent_path().string();
    // The error code overload keeps an unreachable drive or folder from throwing; it simply counts
    // as no folder.
    if (folder.empty() || !std::filesystem::is_directory(folder, error)) {
        folder = project_state.current_project_path
                     ? std::filesystem::path(*project_state.current_project_path).parent_path().string()
                     : std::string();
    }
    return get_operator().choose_open_file_from(title, get_media_file_types(), folder);
}

}  // namespace

void relink_missing_media_path(const std::optional<std::string>& path) {
    // Checked before the chooser opens, so the operator is not asked for a file that could not be
    // applied.
    if (!ensure_timeline_editable()) return;
    std::string old_path;
    if (path) {
        old_path = *path;
    } else {
        std::optional<json> item = get_selected_timeline_item();
        if (!item || !is_media_clip(*item)) return;
        old_path = get_item_path(*item);
    }
    if (old_path.empty()) return;
    std::optional<std::string> chosen = ask_replacement_file(old_path);
    // A cancelled chooser leaves this path as it is; check_missing_media_files then goes on to the
    // next one.
    if (!chosen) return;
    if (!is_media_file(*chosen)) {
        get_operator().show_warning(lang_text("media_load_error_title"), lang_text("media_load_error_message"));
        return;
    }
    replace_timeline_media_path(old_path, *chosen);
    refresh_loaded_files();
    refresh_timeline();
    refresh_timeline_detail();
    refresh_pon_buttons();
    update_timeline_tools_state();
}

void relink_selected_timeline_item() {
    std::optional<json> item = get_selected_timeline_item();
    if (!item) return;
    const std::string path = get_item_path(*item);
    // An empty path becomes nothing, which makes the callee read the selection itself and return
    // before the chooser opens.
    relink_missing_media_path(path.empty() ? std::nullopt : std::optional<std::string>(path));
}

void replace_timeline_media_path(const std::string& old_path, const std::string& new_path) {
    // Whatever name this gives the new path, the old path's display name replaces it below if
    // there is one.
    ensure_media_name(new_path);
    {
        std::lock_guard guard(project_guard());
        for (auto& item : project.timeline.edit())
            if (is_media_clip(item) && get_item_path(item) == old_path)
                change_item_path(item, [&](const std::string&) { return new_path; });
        for (auto& button : project.pon_buttons)
            if (button.type == "file" && button.path == old_path) button.path = new_path;

        // The replacement takes the old path's place in the library, so the order is kept. With A
        // replaced by C, the list A, B, C becomes C, B, C and then, without its repeat, C, B. A
        // path used only by clips or buttons is added at the end.
        auto& files = project.loaded_files;
        if (std::find(files.begin(), files.end(), old_path) != files.end()) {
            std::replace(files.begin(), files.end(), old_path, new_path);
        } else if (std::find(files.begin(), files.end(), new_path) == files.end()) {
            files.push_back(new_path);
        }
        std::set<std::string> seen;
        // insert reports false for a path already seen, so the first of equal entries stays.
        files.erase(std::remove_if(files.begin(), files.end(), [&](const std::string& file) { return !seen.insert(file).second; }),
                    files.end());

        auto name = project.media_names.find(old_path);
        if (name != project.media_names.end()) {
            // Moved between keys only after a copy is taken, since erase destroys the entry that
            // `name` points to.
            std::string display = name->second;
            project.media_names.erase(name);
            project.media_names[new_path] = std::move(display);
        }
    }
    remove_media_runtime_state(old_path);
    // Verdicts are kept by path, so the old path's is void now and the new path's may come from an
    // earlier state of that file.
    forget_pre_show_finding(old_path);
    forget_pre_show_finding(new_path);
    request_media_metadata(new_path);
    request_audio_meter_data(new_path);
}

}  // namespace marivell
