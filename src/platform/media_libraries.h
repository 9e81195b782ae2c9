// FFmpeg's libraries and SDL are loaded when they are first needed, not with the program.
// Together they bring well over a hundred shared libraries (codecs, filters, devices), and
// mapping and binding them all took most of the time before the window appeared. The
// program calls them as usual: each function it uses has a stand-in here that loads the
// libraries on its first call and then passes straight on.
//
// Thread contract: any thread. The first call loads under a once-flag (other callers wait
// for it); afterwards a call costs one atomic read. The audio device's callback calls none
// of these functions.
#pragma once

#include <string>
#include <vector>

namespace marivell {

// Loads the libraries now, at most once per run. False when one of them or one of the
// functions could not be found: then every function fails as it does for a file it cannot
// open (a null result, a negative status, no device), and the reason was logged once.
bool load_media_libraries();

// The file names they are looked for by, as the program was built against them.
std::vector<std::string> get_media_library_names();

// Loads them on a thread of its own, so that the first sound does not wait for them; the
// window's thread goes on at once.
void preload_media_libraries();

}  // namespace marivell
