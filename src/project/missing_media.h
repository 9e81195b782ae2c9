// Media paths that no longer name a file, and pointing them at a replacement: the
// replacement takes over every use of the old path (library entry, media clips, pon
// buttons, display name) while the clips keep their own settings.
//
// Thread contract: GUI thread only; every change of the project happens under
// `project_guard()`, so a running playback worker sees whole items.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace marivell {

// The missing paths of the media collection, in its order.
std::vector<std::string> get_missing_media_paths();
// The menu command: tells that nothing is missing, or offers to replace each missing path.
void check_missing_media_files();
// Asks for the replacement of `path` (nothing: the selected media clip's path).
void relink_missing_media_path(const std::optional<std::string>& path);
// The detail panel's relink button.
void relink_selected_timeline_item();
// Moves every use of `old_path` to `new_path`.
void replace_timeline_media_path(const std::string& old_path, const std::string& new_path);

}  // namespace marivell
