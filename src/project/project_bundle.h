// Project bundles: one ZIP with the project file and copies of all its media, written by
// a background worker behind a modal progress dialog, and opened into a temporary folder
// that lives as long as the project from it stays open.
//
// Thread contract: everything runs on the GUI thread except `write_project_bundle`, which
// is the export worker's body: it reads only its job (prepared before the worker starts
// and never changed afterwards, but for the atomic `cancelled`) and the media files, and
// writes only the target folder and the job's progress queue (a media file of several
// chunks is also read on a helper thread of its own, joined before its entry is done); and
// the extraction of an opened bundle, which runs on a worker of its own
// (`open_project_bundle` waits for it behind its progress dialog) and writes only into the
// new temporary folder.
#pragma once

#include "catalogue/failure_cause.h"
#include "platform/json_dialect.h"
#include "shell/operator_seam.h"

#include <nlohmann/ordered_map.hpp>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace marivell {

// Library paths, then media clip paths in timeline order, then the paths of the pon
// buttons of type "file": each distinct non-empty path once, at its first use.
std::vector<std::string> collect_project_media_files();

// The file name that `path` (the `number`th collected, counted from 1) is given among
// others: its last component ("media_<number>" without one), or stem, "_2", "_3" … and
// extension until `is_taken` is false.
std::string build_unique_media_file_name(const std::string& path, int number,
                                         const std::function<bool(const std::string&)>& is_taken);
// Names given out, compared without regard to letter case.
bool is_media_name_given(const std::set<std::string>& given, const std::string& name);
void add_given_media_name(std::set<std::string>& given, const std::string& name);

// Media path -> entry name ("media/<unique name>"), in collection order. Names are unique
// without regard to letter case.
using bundle_media_map = nlohmann::ordered_map<std::string, std::string>;
bundle_media_map build_project_bundle_media_map(const std::vector<std::string>& paths);
// The open project's payload with every media path replaced by its entry name.
json build_project_bundle_payload(const bundle_media_map& media_map);

// One message of the export worker to the GUI thread.
struct bundle_export_message {
    enum class kind { progress, error, done };
    kind what = kind::progress;
    int step = 0;
    int total = 0;
    std::string text;
};

class bundle_export_queue {
public:
    void put(bundle_export_message message);
    std::deque<bundle_export_message> take_all();

private:
    std::mutex mutex_;
    std::deque<bundle_export_message> messages_;
};

// Everything the worker needs, fixed before it starts.
struct bundle_export_job {
    std::string target_path;
    std::string project_text;                                 // the project file's bytes
    std::vector<std::pair<std::string, std::string>> media;   // path, entry name
    std::time_t export_time = 0;
    bundle_export_queue queue;
    std::shared_ptr<progress_dialog> dialog;
    // Set by the GUI thread when the operator cancels; the worker gives up at its next
    // chunk as it does when the program closes.
    std::atomic<bool> cancelled{false};
};

// The worker's body: writes the bundle into a temporary file beside the target and renames
// it over the target when complete; after a failure the temporary file is removed and an
// earlier file at the target stays. Posts progress, then done or error, to the job's queue;
// while a file is copied, progress comes in parts of its step (step and total both scaled
// by the same factor), so the bar moves with the bytes. Gives up quietly (removing its
// temporary file) when the program closes or the job is cancelled.
void write_project_bundle(bundle_export_job& job);

// The menu command: true when an export was started.
bool export_project_bundle();
// Takes every waiting message in order; polls again after 100 ms while the dialog is open.
// The dialog's cancel button cancels the job and closes the dialog without a message.
void poll_project_bundle_export(const std::shared_ptr<bundle_export_job>& job);

std::shared_ptr<progress_dialog> create_progress_dialog(const std::string& title);
void update_progress_dialog(progress_dialog& dialog, int step, int total, const std::string& text);

// Why a bundle could not be opened: a description for tests, the cause that the operator's
// open error names, and where the cause's general line says too little, a line of its own
// that names the entry or the sizes (`detail`, empty otherwise).
class bundle_open_error : public std::runtime_error {
public:
    bundle_open_error(const std::string& why, failure_cause reason, std::string line = {})
        : std::runtime_error(why), cause(reason), detail(std::move(line)) {}
    failure_cause cause;
    std::string detail;
};

// The bytes free for this program on the file system that holds `folder`; nothing when
// that cannot be told.
using free_space_lookup = std::function<std::optional<uintmax_t>(const std::string& folder)>;
std::optional<uintmax_t> get_folder_free_space(const std::string& folder);

// Opens a chosen bundle: extracts it into a new "pa_bundle_" temporary folder, reads its
// project, and makes it the open project. Any failure removes the new folder, shows the
// open error and changes nothing.
void open_project_bundle(const std::string& path);
// Steps of the open, each throwing bundle_open_error. An archive path that is not a regular
// file is refused before it is opened. Entries that are not regular files or folders (links,
// FIFOs, devices), encrypted, absolute, drive-letter or leading outside `folder` refuse the
// whole archive before anything of them is written. The declared sizes of all entries
// together must fit into `free_space` of `folder` before anything is written, and the
// extraction stops where an entry's bytes pass its declared size.
void extract_project_bundle_archive(const std::string& archive_path, const std::string& folder,
                                    const free_space_lookup& free_space = get_folder_free_space);
std::string find_bundle_project_file(const std::string& folder);
std::string resolve_bundle_file_path(const std::string& folder, const std::string& path);
json build_project_payload_from_bundle(const json& payload, const std::string& folder);
// Extracts into `folder` and returns the project object with its paths resolved.
json load_project_bundle(const std::string& archive_path, const std::string& folder);
// A new empty folder "pa_bundle_<owner>_…" in the system's temporary folder (see
// build_bundle_temp_dir_prefix).
std::string create_bundle_temp_dir();

}  // namespace marivell
