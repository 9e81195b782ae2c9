// The project file (*.mvprj): its exact bytes, the lenient reading that repairs old,
// partial or hand-edited files, and the project menu's New, Open, Save and Save As.
//
// Thread contract: GUI thread only (the builders of text and records are pure and may be
// used anywhere).
#pragma once

#include "catalogue/failure_cause.h"
#include "platform/json_dialect.h"
#include "timeline/project_model.h"

#include <optional>
#include <string>
#include <vector>

namespace marivell {

struct file_type_filter;

// The chooser filters (labels from the catalogue).
std::vector<file_type_filter> get_project_file_types();          // project, JSON
std::vector<file_type_filter> get_project_bundle_file_types();   // ZIP bundle
std::vector<file_type_filter> get_project_open_file_types();     // all three kinds, then each of the above

// The line end of files written for this platform ("\r\n" on Windows).
extern const char* const PLATFORM_LINE_END;

// The media paths a project uses: library paths, then media clip paths in timeline order,
// then the paths of the pon buttons of type "file"; each distinct non-empty path once, at
// its first use.
std::vector<std::string> get_project_media_paths(const project_record& record);

// The open project as the object a file stores, keys in file order ("media_names" only for
// the paths the project uses).
json build_project_payload();
// The same with an empty timeline.
json build_project_payload_without_timeline();
// The object of a new, empty project.
json build_default_project_payload();
// The file's bytes: two-space indent, unescaped non-ASCII, no line end after the last brace.
std::string build_project_file_text(const json& payload, const std::string& line_end = PLATFORM_LINE_END);

// The last path component without its extension (dots at its start do not count).
std::string get_path_stem(const std::string& path);
// Appends ".mvprj" when the last component has no extension.
std::string add_default_project_extension(const std::string& path);

// True for a text that a project may hold: a JSON string without NUL (a NUL would cut the
// text short wherever it meets the system, naming another file or another title).
bool is_project_text(const json& value);

// Repairs one media clip in place (fades, volume, effect; missing keys added at the end).
void normalize_media_clip(json& item);
// The project record a decoded file stands for (nothing of the open project changes).
// `path`: the file it came from, which names an unnamed project.
project_record build_project_from_payload(const json& payload, const std::optional<std::string>& path);

// Makes `payload` the open project: stops playback and pon sounds, forgets the metadata,
// sets every field, resets the cursor, the selection and a waiting position request,
// sets the lock control, queues the library's probes and refreshes every view.
void apply_project_payload(const json& payload, const std::optional<std::string>& path);

// Reads a project file: nothing when it cannot be read, is not UTF-8 JSON or its top
// level is not an object; then `cause`, when given, says which.
std::optional<json> read_project_file(const std::string& path, failure_cause* cause = nullptr);

// The open and save error boxes: the title, the first line, and the cause's line (or
// `detail`, a line of the failure's own, when given).
void show_project_open_error(failure_cause cause, const std::string& detail = {});
void show_project_save_error(failure_cause cause);

bool save_project_to_path(const std::string& path);
bool save_project_as();
bool save_project();
void open_project();
// Open without its chooser: a bundle (".zip" in any case) or a project file; a file that
// cannot be opened shows the open error and changes nothing.
void open_project_path(const std::string& path);
// A file named from outside (the command line, a second start, the file manager): the
// question about unsaved changes first, then as Open.
void open_project_from_outside(const std::string& path);
void new_project();

}  // namespace marivell
