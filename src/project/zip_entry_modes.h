// The file types that a ZIP's central directory records for entries made on Unix, read
// from the archive's own bytes. libarchive 3.6 reports a FIFO entry as a regular file of
// size 0, so its view of an entry's type is not enough to refuse special entries.
//
// Thread contract: pure functions over a descriptor; safe from any thread (reads with
// pread only, so the descriptor's offset is left alone).
#pragma once

#include <optional>
#include <string>

namespace marivell {

// The name (raw bytes) of the first entry whose recorded Unix type is neither a regular
// file nor a folder (a FIFO, a device, a socket, a link); nothing when every entry is one
// of those or records no Unix type. An archive whose directory cannot be found or read
// gives nothing too: the archive reader judges such a file.
std::optional<std::string> find_special_zip_entry(int fd);

}  // namespace marivell
