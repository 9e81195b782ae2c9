/*
 * Remembers the folder last used for each kind of file dialog in a small JSON file. The choosers
 * at the end look up the stored folder, pass it to the installed operator, store the folder of the
 * answer and return that answer unchanged. No copy is kept in memory: each lookup or store reads
 * the file again.
 */
#include "shell/recent_folders.h"

#include "platform/atomic_file.h"
#include "platform/json_dialect.h"

#include <cstdlib>
#include <filesystem>

namespace marivell {

namespace {

namespace fs = std::filesystem;

// These texts are the keys in the state file; changing one loses the folder stored under it.
const char* kind_key(file_dialog_kind kind) {
    switch (kind) {
        case file_dialog_kind::project: return "project";
        case file_dialog_kind::media: return "media";
        case file_dialog_kind::bundle: return "bundle";
    }
    return "project";
}

json read_state() {
    auto state = read_json_file(get_file_dialog_state_path(), nullptr, 64 * 1024);
    // Anything but an object counts as empty, so callers can search it by key and the next store
    // starts afresh.
    return state && state->is_object() ? *state : json::object();
}

}  // namespace

std::string get_file_dialog_state_path() {
    fs::path base;
    const char* state_home = std::getenv("XDG_STATE_HOME");
    // The XDG rule: a relative path there is to be ignored.
    if (state_home && *state_home && fs::path(state_home).is_absolute()) {
        base = state_home;
    } else {
        const char* home = std::getenv("HOME");
        // Without a usable HOME the path starts at the root:
        // "/.local/state/marivell/file_dialogs.json".
        base = fs::path(home && *home ? home : "/") / ".local" / "state";
    }
    return (base / "marivell" / "file_dialogs.json").string();
}

std::string get_last_file_dialog_folder(file_dialog_kind kind) {
    const json state = read_state();
    auto folder = state.find(kind_key(kind));
    if (folder == state.end() || !folder->is_string()) return {};
    std::error_code error;
    const std::string path = folder->get<std::string>();
    // A remembered folder may be gone by now; empty text then leaves the starting place to the
    // chooser. The error code form reports failure as false instead of throwing.
    return fs::is_directory(path, error) ? path : std::string();
}

void remember_file_dialog_folder(file_dialog_kind kind, const std::string& chosen, bool is_folder) {
    if (chosen.empty()) return;
    // A chosen "/a/b/clip.wav" stores "/a/b". A bare "clip.wav" has no parent, so nothing is
    // stored.
    const std::string folder = is_folder ? chosen : fs::path(chosen).parent_path().string();
    if (folder.empty()) return;
    json state = read_state();
    // Choosing from the same folder again skips the write.
    if (auto known = state.find(kind_key(kind)); known != state.end() && *known == folder) return;
    // The change is made in the object just read, so the folders of the other kinds survive the
    // rewrite.
    state[kind_key(kind)] = folder;
    // Storing is a convenience: a failure is swallowed here so that the operator's choice still
    // reaches the caller.
    try {
        std::error_code error;
        fs::create_directories(fs::path(get_file_dialog_state_path()).parent_path(), error);
        write_file_replacing(get_file_dialog_state_path(), dump_json_text(state, json_write_options{2, false}));
    } catch (const std::exception&) {
    }
}

std::vector<std::string> choose_open_files_of(file_dialog_kind kind, const std::string& title,
                                              const std::vector<file_type_filter>& filters) {
    auto chosen = get_operator().choose_open_files_in(get_last_file_dialog_folder(kind), title, filters);
    // Of several chosen files, the first one decides the folder.
    if (!chosen.empty()) remember_file_dialog_folder(kind, chosen.front());
    return chosen;
}

std::optional<std::string> choose_open_file_of(file_dialog_kind kind, const std::string& title,
                                               const std::vector<file_type_filter>& filters) {
    auto chosen = get_operator().choose_open_file_in(get_last_file_dialog_folder(kind), title, filters);
    if (chosen) remember_file_dialog_folder(kind, *chosen);
    return chosen;
}

std::optional<std::string> choose_save_file_of(file_dialog_kind kind, const std::string& title,
                                               const std::vector<file_type_filter>& filters,
                                               const std::string& default_suffix, const std::string& initial_name) {
    auto chosen = get_operator().choose_save_file_in(get_last_file_dialog_folder(kind), title, filters, default_suffix,
                                                     initial_name);
    if (chosen) remember_file_dialog_folder(kind, *chosen);
    return chosen;
}

std::optional<std::string> choose_directory_of(file_dialog_kind kind, const std::string& title) {
    auto chosen = get_operator().choose_directory_in(get_last_file_dialog_folder(kind), title);
    // The choice is itself the folder to remember; without the true its parent would be stored.
    if (chosen) remember_file_dialog_folder(kind, *chosen, true);
    return chosen;
}

}  // namespace marivell
