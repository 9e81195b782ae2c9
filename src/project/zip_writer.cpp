#include "project/zip_writer.h"

#include "platform/atomic_file.h"
#include "project/zip_format.h"

#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace marivell {

namespace {

using namespace zip_format;

constexpr uint16_t ZIP64_EXTRA = 0x0001;
constexpr uint16_t UTF8_NAME_FLAG = 1 << 11;
constexpr uint16_t VERSION_PLAIN = 20;
constexpr uint16_t VERSION_ZIP64 = 45;
constexpr uint32_t REGULAR_FILE_0644 = 0100644;
constexpr uint64_t MAX_32 = 0xFFFFFFFF;
constexpr uint64_t MAX_16 = 0xFFFF;
// The data of a file copied by the kernel starts on a page of the archive: a copy into the
// middle of pages writes each page twice over (about 1.6 times the kernel's work for the
// same bytes, measured). The padding is an extra field of the local header as zipalign
// writes it (its id, then the alignment as 16 bits, then zeros), which readers skip.
constexpr uint16_t ALIGNMENT_EXTRA = 0xD935;
constexpr uint64_t DATA_ALIGNMENT = 4096;
constexpr uint64_t ALIGNMENT_EXTRA_MIN = 6;
// The disk is started on the copied bytes in pieces of this size: large enough for few,
// large writes, small enough that the final flush finds little left to write.
constexpr uint64_t WRITEBACK_START_BYTES = 4 << 20;

void put(std::string& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

bool is_ascii(const std::string& name) {
    return std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The DOS date (high half) and time (low half) of `when` in local time, which has no
// years before 1980 or after 2107 and counts seconds in twos.
uint32_t build_dos_date_time(std::time_t when) {
    struct tm local {};
    if (!::localtime_r(&when, &local) || local.tm_year < 80) return (0 << 9 | 1 << 5 | 1) << 16;
    if (local.tm_year > 207) return uint32_t(127 << 9 | 12 << 5 | 31) << 16 | (23 << 11 | 59 << 5 | 29);
    const uint32_t date = (local.tm_year - 80) << 9 | (local.tm_mon + 1) << 5 | local.tm_mday;
    const uint32_t time = local.tm_hour << 11 | local.tm_min << 5 | local.tm_sec / 2;
    return date << 16 | time;
}

uint32_t update_crc(uint32_t crc, const char* data, size_t size) {
    return static_cast<uint32_t>(::crc32_z(crc, reinterpret_cast<const Bytef*>(data), size));
}

void check_name(const std::string& name) {
    if (name.size() > MAX_16) throw std::system_error(ENAMETOOLONG, std::generic_category(), name);
}

void pwrite_all(int fd, const char* data, size_t size, uint64_t offset) {
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::system_error(n < 0 ? errno : EIO, std::generic_category(), "archive");
        data += n;
        size -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
}

// Up to `size` bytes of the source at `offset`; fewer only where the file ends.
size_t pread_full(int fd, char* data, size_t size, uint64_t offset) {
    size_t filled = 0;
    while (filled < size) {
        const ssize_t n = ::pread(fd, data + filled, size - filled, static_cast<off_t>(offset + filled));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw file_read_error(errno, std::generic_category(), "source");
        if (n == 0) break;
        filled += static_cast<size_t>(n);
    }
    return filled;
}

// Copies a chunk of the source into the archive: inside the kernel while the system allows
// it, else through `buffer`. Fewer bytes than asked only where the source ends.
size_t copy_chunk(int source_fd, uint64_t source_offset, int archive_fd, uint64_t archive_offset, size_t size,
                  bool& kernel_copy, std::vector<char>& buffer) {
    size_t copied = 0;
    while (kernel_copy && copied < size) {
        loff_t from = static_cast<loff_t>(source_offset + copied), to = static_cast<loff_t>(archive_offset + copied);
        const ssize_t n = ::copy_file_range(source_fd, &from, archive_fd, &to, size - copied, 0);
        if (n < 0 && errno == EINTR) continue;
        // EXDEV, ENOSYS, EINVAL, EOPNOTSUPP and the like: file systems or kernels that
        // cannot; a full disk the plain write below reports as the archive's own failure.
        if (n < 0) kernel_copy = false;
        if (n <= 0) break;
        copied += static_cast<size_t>(n);
    }
    if (copied < size) {
        buffer.resize(size - copied);
        const size_t got = pread_full(source_fd, buffer.data(), size - copied, source_offset + copied);
        pwrite_all(archive_fd, buffer.data(), got, archive_offset + copied);
        copied += got;
    }
    return copied;
}

// Reads a source for its CRC on a thread of its own while the caller copies it: each of
// the two passes over the page cache costs about as much as the other, so side by side
// they take the time of one. The thread inherits its maker's (lowered) priority.
class crc_reader {
public:
    crc_reader(int fd, uint64_t size, size_t chunk_bytes)
        : thread_([this, fd, size, chunk_bytes] { run(fd, size, chunk_bytes); }) {}
    ~crc_reader() {
        stop_.store(true);
        if (thread_.joinable()) thread_.join();
    }
    crc_reader(const crc_reader&) = delete;
    crc_reader& operator=(const crc_reader&) = delete;

    // The CRC of the whole size, once read; throws as reading failed.
    uint32_t take_result(const std::string& name) {
        thread_.join();
        if (error_ != 0) throw file_read_error(error_, std::generic_category(), name);
        if (shrank_) throw zip_source_changed(name);
        return crc_;
    }

private:
    void run(int fd, uint64_t size, size_t chunk_bytes) {
        std::vector<char> buffer(chunk_bytes);
        uint32_t crc = update_crc(0, nullptr, 0);
        try {
            for (uint64_t done = 0; done < size && !stop_.load();) {
                const size_t want = static_cast<size_t>(std::min<uint64_t>(chunk_bytes, size - done));
                const size_t got = pread_full(fd, buffer.data(), want, done);
                crc = update_crc(crc, buffer.data(), got);
                done += got;
                if (got < want) {
                    shrank_ = true;
                    return;
                }
            }
        } catch (const file_read_error& failure) {
            error_ = failure.code().value();
        }
        crc_ = crc;
    }

    std::atomic<bool> stop_{false};
    int error_ = 0;
    bool shrank_ = false;
    uint32_t crc_ = 0;
    std::thread thread_;   // last, so that it starts once the fields above are made
};

}  // namespace

std::string zip_writer::build_local_header(const std::string& name, std::time_t modified, uint64_t size,
                                           uint32_t crc, bool aligned) const {
    const bool zip64 = size >= MAX_32;
    const uint32_t when = build_dos_date_time(modified);
    const uint64_t unpadded = 30 + name.size() + (zip64 ? 20 : 0);
    uint64_t padding = 0;
    if (aligned) {
        padding = (DATA_ALIGNMENT - (end_ + unpadded) % DATA_ALIGNMENT) % DATA_ALIGNMENT;
        if (padding < ALIGNMENT_EXTRA_MIN) padding += DATA_ALIGNMENT;
    }
    std::string header;
    put(header, LOCAL_HEADER, 4);
    put(header, zip64 ? VERSION_ZIP64 : VERSION_PLAIN, 2);
    put(header, is_ascii(name) ? 0 : UTF8_NAME_FLAG, 2);
    put(header, 0, 2);   // stored
    put(header, when & 0xFFFF, 2);
    put(header, when >> 16, 2);
    put(header, crc, 4);
    put(header, zip64 ? MAX_32 : size, 4);
    put(header, zip64 ? MAX_32 : size, 4);
    put(header, name.size(), 2);
    put(header, (zip64 ? 20 : 0) + padding, 2);
    header += name;
    if (zip64) {
        put(header, ZIP64_EXTRA, 2);
        put(header, 16, 2);
        put(header, size, 8);
        put(header, size, 8);
    }
    if (padding > 0) {
        put(header, ALIGNMENT_EXTRA, 2);
        put(header, padding - 4, 2);
        put(header, DATA_ALIGNMENT, 2);
        header.append(padding - ALIGNMENT_EXTRA_MIN, '\0');
    }
    return header;
}

void zip_writer::record_entry(const std::string& name, std::time_t modified, const entry_place& place) {
    const bool size_64 = place.size >= MAX_32, offset_64 = place.offset >= MAX_32;
    const uint16_t version = size_64 || offset_64 ? VERSION_ZIP64 : VERSION_PLAIN;
    std::string extra;
    if (size_64 || offset_64) {
        put(extra, ZIP64_EXTRA, 2);
        put(extra, (size_64 ? 16 : 0) + (offset_64 ? 8 : 0), 2);
        if (size_64) {
            put(extra, place.size, 8);
            put(extra, place.size, 8);
        }
        if (offset_64) put(extra, place.offset, 8);
    }
    const uint32_t when = build_dos_date_time(modified);
    std::string& out = directory_;
    put(out, DIRECTORY_RECORD, 4);
    put(out, MADE_ON_UNIX << 8 | version, 2);
    put(out, version, 2);
    put(out, is_ascii(name) ? 0 : UTF8_NAME_FLAG, 2);
    put(out, 0, 2);   // stored
    put(out, when & 0xFFFF, 2);
    put(out, when >> 16, 2);
    put(out, place.crc, 4);
    put(out, size_64 ? MAX_32 : place.size, 4);
    put(out, size_64 ? MAX_32 : place.size, 4);
    put(out, name.size(), 2);
    put(out, extra.size(), 2);
    put(out, 0, 2);   // comment
    put(out, 0, 2);   // disk
    put(out, 0, 2);   // internal attributes
    put(out, uint64_t(REGULAR_FILE_0644) << 16, 4);
    put(out, offset_64 ? MAX_32 : place.offset, 4);
    out += name;
    out += extra;
    ++entries_;
}

void zip_writer::add_bytes(const std::string& name, std::time_t modified, std::string_view data) {
    check_name(name);
    const entry_place place{end_, data.size(), update_crc(0, data.data(), data.size())};
    std::string bytes = build_local_header(name, modified, place.size, place.crc, false);
    bytes.append(data);
    pwrite_all(fd_, bytes.data(), bytes.size(), end_);
    end_ += bytes.size();
    record_entry(name, modified, place);
}

namespace {

std::optional<timespec> get_modification_time(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return std::nullopt;
    return info.st_mtim;
}

bool same_time(const std::optional<timespec>& a, const std::optional<timespec>& b) {
    return a && b && a->tv_sec == b->tv_sec && a->tv_nsec == b->tv_nsec;
}

}  // namespace

void zip_writer::add_file(const std::string& name, std::time_t modified, int source_fd, uint64_t size,
                          size_t chunk_bytes, const std::function<void(uint64_t copied)>& after_chunk) {
    check_name(name);
    ::posix_fadvise(source_fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    const std::optional<timespec> written_at = get_modification_time(source_fd);
    if (size <= chunk_bytes) {   // one chunk: not worth a thread
        buffer_.resize(static_cast<size_t>(size));
        if (pread_full(source_fd, buffer_.data(), buffer_.size(), 0) < size) throw zip_source_changed(name);
        add_bytes(name, modified, std::string_view(buffer_.data(), buffer_.size()));
        after_chunk(size);
        return;
    }
    // The header's length does not depend on the CRC: the data goes first, and the header
    // in front of it once the CRC is known.
    const size_t header_size = build_local_header(name, modified, size, 0, true).size();
    const uint64_t data_at = end_ + header_size;
    crc_reader crc(source_fd, size, chunk_bytes);
    bool kernel_copy = true;   // until the system refuses it for this file
    uint64_t copied = 0, started = 0;   // started: bytes the disk was started on
    while (copied < size) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(chunk_bytes, size - copied));
        const size_t got = copy_chunk(source_fd, copied, fd_, data_at + copied, want, kernel_copy, buffer_);
        if (got < want) throw zip_source_changed(name);
        copied += got;
        // Starts the disk on these bytes now, without waiting, rather than all at the flush.
        if (copied - started >= WRITEBACK_START_BYTES || copied == size) {
            ::sync_file_range(fd_, static_cast<off_t>(data_at + started), static_cast<off_t>(copied - started),
                              SYNC_FILE_RANGE_WRITE);
            started = copied;
        }
        after_chunk(copied);
    }
    const entry_place place{end_, size, crc.take_result(name)};
    // Written to meanwhile (at any length): the CRC was read apart from the copied bytes.
    if (!same_time(get_modification_time(source_fd), written_at)) throw zip_source_changed(name);
    const std::string header = build_local_header(name, modified, size, place.crc, true);
    pwrite_all(fd_, header.data(), header.size(), end_);
    record_entry(name, modified, place);
    end_ = data_at + size;
}

void zip_writer::finish() {
    const uint64_t directory_at = end_, directory_size = directory_.size();
    std::string out = std::move(directory_);
    const bool zip64 = entries_ >= MAX_16 || directory_at >= MAX_32 || directory_size >= MAX_32;
    if (zip64) {
        const uint64_t record_at = directory_at + directory_size;
        put(out, END_RECORD_64, 4);
        put(out, 44, 8);   // the record's size after this field
        put(out, MADE_ON_UNIX << 8 | VERSION_ZIP64, 2);
        put(out, VERSION_ZIP64, 2);
        put(out, 0, 4);   // this disk
        put(out, 0, 4);   // the directory's disk
        put(out, entries_, 8);
        put(out, entries_, 8);
        put(out, directory_size, 8);
        put(out, directory_at, 8);
        put(out, END_LOCATOR_64, 4);
        put(out, 0, 4);
        put(out, record_at, 8);
        put(out, 1, 4);   // disks
    }
    put(out, END_RECORD, 4);
    put(out, 0, 2);
    put(out, 0, 2);
    put(out, std::min(entries_, MAX_16), 2);
    put(out, std::min(entries_, MAX_16), 2);
    put(out, std::min(directory_size, MAX_32), 4);
    put(out, std::min(directory_at, MAX_32), 4);
    put(out, 0, 2);   // comment
    pwrite_all(fd_, out.data(), out.size(), directory_at);
    end_ = directory_at + out.size();
    directory_.clear();
}

}  // namespace marivell
