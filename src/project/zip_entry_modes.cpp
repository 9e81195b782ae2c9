/*
 * Walks a ZIP's central directory straight from the descriptor until an entry with a special Unix
 * type turns up. The end record, searched for backwards from the file's tail, gives the
 * directory's place and entry count; the walk then steps from record to record. Both go through
 * one window_reader, whose pointers hold only until its next call.
 */
#include "project/zip_entry_modes.h"

#include "project/zip_format.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace marivell {

namespace {

using namespace zip_format;

// Also the largest single request; the longest one here, an end record with a full comment, is 22
// + 65535 = 65557 bytes.
constexpr size_t WINDOW_BYTES = 1 << 20;

uint64_t little_endian(const char* bytes, int size) {
    uint64_t value = 0;
    // The cast keeps a byte of 0x80 or more from being sign-extended over the higher ones.
    for (int i = size - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[i]);
    return value;
}

// Reads through a window of the file, so that a directory of many small records costs
// few system calls.
class window_reader {
public:
    window_reader(int fd, uint64_t file_size) : fd_(fd), file_size_(file_size) {}

    // `size` bytes at `offset`, or nullptr when the file ends first or cannot be read.
    const char* at(uint64_t offset, size_t size) {
        // Offsets come from the archive and may be huge: subtracting, once offset is known to be
        // within the file, cannot wrap as offset + size could.
        if (size > WINDOW_BYTES || offset > file_size_ || size > file_size_ - offset) return nullptr;
        if (offset < start_ || offset + size > start_ + bytes_.size()) {
            bytes_.resize(static_cast<size_t>(std::min<uint64_t>(WINDOW_BYTES, file_size_ - offset)));
            size_t filled = 0;
            while (filled < bytes_.size()) {
                const ssize_t n = ::pread(fd_, bytes_.data() + filled, bytes_.size() - filled,
                                          static_cast<off_t>(offset + filled));
                if (n <= 0) {
                    // start_ still names the old window, so half-read bytes left here would be
                    // served for the wrong offset.
                    bytes_.clear();
                    return nullptr;
                }
                filled += static_cast<size_t>(n);
            }
            start_ = offset;
        }
        return bytes_.data() + (offset - start_);
    }

private:
    int fd_;
    uint64_t file_size_;
    uint64_t start_ = 0;
    std::string bytes_;
};

struct directory_place {
    uint64_t offset = 0;
    uint64_t size = 0;
    uint64_t entries = 0;
};

std::optional<directory_place> find_directory(window_reader& file, uint64_t file_size) {
    if (file_size < END_RECORD_SIZE) return std::nullopt;
    // The end record sits at the very end, after a comment of at most 65535 bytes.
    const uint64_t earliest = file_size - std::min<uint64_t>(file_size, END_RECORD_SIZE + 0xFFFF);
    const char* tail_bytes = file.at(earliest, static_cast<size_t>(file_size - earliest));
    if (!tail_bytes) return std::nullopt;
    const std::string tail(tail_bytes, static_cast<size_t>(file_size - earliest));
    // Starts at the last place where a whole end record fits: in a tail of 100 bytes the first one
    // tried is 78, then down to 0.
    for (size_t in_tail = tail.size() - END_RECORD_SIZE + 1; in_tail-- > 0;) {
        const char* end = tail.data() + in_tail;
        if (little_endian(end, 4) != END_RECORD) continue;
        const uint64_t at = earliest + in_tail;
        directory_place place{little_endian(end + 16, 4), little_endian(end + 12, 4), little_endian(end + 10, 2)};
        // A field at its maximum means that the real value is in the ZIP64 record, found through
        // the 20-byte locator just before this one.
        const bool needs_64 = place.entries == 0xFFFF || place.size == 0xFFFFFFFF || place.offset == 0xFFFFFFFF;
        const char* locator = needs_64 && at >= 20 ? file.at(at - 20, 20) : nullptr;
        if (locator && little_endian(locator, 4) == END_LOCATOR_64) {
            const char* end64 = file.at(little_endian(locator + 8, 8), 56);
            if (!end64 || little_endian(end64, 4) != END_RECORD_64) return std::nullopt;
            place = {little_endian(end64 + 48, 8), little_endian(end64 + 40, 8), little_endian(end64 + 32, 8)};
        }
        // Data put in front of the archive (a self-extracting stub) moves the directory back.
        const char* first = file.at(place.offset, 4);
        // The directory ends where the end record starts: with that at 5000 and a size of 300 it
        // begins at 4700, even if 3700 was recorded before 1000 bytes were put in front.
        if ((!first || little_endian(first, 4) != DIRECTORY_RECORD) && at >= place.size)
            place.offset = at - place.size;
        return place;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> find_special_zip_entry(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    const auto file_size = static_cast<uint64_t>(info.st_size);
    window_reader file(fd, file_size);
    const std::optional<directory_place> place = find_directory(file, file_size);
    if (!place) return std::nullopt;
    uint64_t at = place->offset;
    for (uint64_t index = 0; index < place->entries; ++index) {
        const char* record = file.at(at, DIRECTORY_RECORD_SIZE);
        if (!record || little_endian(record, 4) != DIRECTORY_RECORD) return std::nullopt;
        const unsigned made_on = static_cast<unsigned>(little_endian(record + 4, 2) >> 8);
        // External attributes of 0x11A40000 give mode 0x11A4, octal 010644, which is a FIFO.
        const auto mode = static_cast<uint32_t>(little_endian(record + 38, 4) >> 16);
        const size_t name_size = little_endian(record + 28, 2);
        const uint64_t record_size =
            DIRECTORY_RECORD_SIZE + name_size + little_endian(record + 30, 2) + little_endian(record + 32, 2);
        const uint32_t type = mode & S_IFMT;
        // Type 0 means that no type was recorded, so the entry passes.
        if (made_on == MADE_ON_UNIX && type != 0 && type != S_IFREG && type != S_IFDIR) {
            const char* name = file.at(at + DIRECTORY_RECORD_SIZE, name_size);
            // An unreadable name still gives a value, an empty string, so the special entry is
            // reported all the same.
            return name ? std::string(name, name_size) : std::string();
        }
        at += record_size;
    }
    return std::nullopt;
}

}  // namespace marivell
