// Saving a project that was opened from a bundle: its media lie in the bundle's temporary
// folder, which goes with the next New or Open, so a project file that pointed there would
// lose them. Before such a project is written, those media are copied into a folder beside
// the file, named after it ("show_media" for "show.mvprj"), and the file and the open
// project point at the copies.
//
// Thread contract: `copy_bundle_media_for_save` and `replace_project_media_paths` run on
// the GUI thread; the first waits for its worker behind the modal progress dialog, serving
// the event loop meanwhile. `write_media_copies` is the worker's body: it reads only its
// job's fixed part and the source files, and writes only the media folder, the job's
// results and its queue (the results before the last message, so the GUI thread reads
// them once it has taken that message).
#pragma once

#include "catalogue/failure_cause.h"
#include "project/project_bundle.h"

#include <optional>
#include <string>
#include <vector>

namespace marivell {

// The media of the open project inside the bundle's temporary folder, in collection order.
std::vector<std::string> get_bundle_media_paths();

// The folder the copies of a project saved at `project_path` go to.
std::string get_project_media_folder(const std::string& project_path);

struct media_copy_job {
    std::string folder;
    std::vector<std::string> sources;
    bundle_export_queue queue;
    // Results: source -> copy, in source order; the cause of a failure.
    bundle_media_map copies;
    failure_cause cause = failure_cause::unknown;
};

// Copies each source into the folder (created when missing) under its file name; a name
// that a different file holds, or that an earlier source took, gets "_2", "_3" …; a file
// of that name with the same bytes is taken as the copy. Posts progress per file, then
// done or error. Gives up quietly when the program closes.
void write_media_copies(media_copy_job& job);

// Copies the open project's bundle media for a save at `project_path`: the map from each
// old path to its copy (empty when nothing lies in the bundle's folder), or nothing after a
// failure, whose cause `cause` receives.
std::optional<bundle_media_map> copy_bundle_media_for_save(const std::string& project_path, failure_cause& cause);

// Points every use of the old paths (library, media clips, pon buttons, display names) at
// the new ones and queues their probes; then refreshes the views.
void replace_project_media_paths(const bundle_media_map& moved);

}  // namespace marivell
