// A ZIP archive of stored entries, written straight into an open file: the bundle export's
// writer. A file's bytes go from its descriptor to the archive's inside the kernel where
// the system allows (copy_file_range), so a large export runs at the speed of a plain copy.
//
// Every entry is a regular file (Unix mode 0644, made on Unix) with its sizes and CRC in
// its local header and no data descriptor; names that are not pure ASCII are UTF-8 and say
// so (flag bit 11). Sizes, offsets and counts beyond the classic limits use the ZIP64
// records. The data of a file larger than a chunk starts on a 4 KiB boundary of the
// archive, padded in its local header as zipalign pads (the kernel then copies whole pages).
//
// Thread contract: a writer belongs to the thread that made it; it writes only its own
// descriptor, with positional writes from offset 0 on. A file of more than one chunk is
// read for its CRC on a helper thread that `add_file` joins before it returns or throws.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace marivell {

// A source file changed while it was copied: it ended before the size it was added with,
// or it was written to (its CRC, read apart from the copy, might not match the copy).
class zip_source_changed : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class zip_writer {
public:
    explicit zip_writer(int archive_fd) : fd_(archive_fd) {}

    // An entry holding `data`, dated `modified`.
    void add_bytes(const std::string& name, std::time_t modified, std::string_view data);

    // An entry of the first `size` bytes of the regular file open at `source_fd` (read from
    // its start with positional reads, so its offset stays), dated `modified`. A file of
    // one chunk is read once (bytes it gains meanwhile are left out); a larger one goes in
    // chunks of `chunk_bytes`, its CRC read apart. `after_chunk` hears of the bytes copied
    // so far after each one and may end the entry by throwing. Throws file_read_error for
    // the source, zip_source_changed when it ends early or (larger than a chunk) is
    // written to meanwhile, and std::system_error for the archive.
    void add_file(const std::string& name, std::time_t modified, int source_fd, uint64_t size, size_t chunk_bytes,
                  const std::function<void(uint64_t copied)>& after_chunk);

    // Writes the central directory and the end records; the archive is then complete (but
    // not flushed). Throws std::system_error.
    void finish();

private:
    struct entry_place {
        uint64_t offset;
        uint64_t size;
        uint32_t crc;
    };
    // The local header of an entry that starts at the end so far; `aligned`: padded so that
    // its data starts on a page of the archive.
    std::string build_local_header(const std::string& name, std::time_t modified, uint64_t size, uint32_t crc,
                                   bool aligned) const;
    void record_entry(const std::string& name, std::time_t modified, const entry_place& place);

    int fd_;
    uint64_t end_ = 0;          // where the next entry starts
    uint64_t entries_ = 0;
    std::string directory_;     // the central directory's records so far
    std::vector<char> buffer_;
};

}  // namespace marivell
