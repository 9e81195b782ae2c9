// The bundle export's ZIP writer: what it writes must read back in every common reader,
// the ZIP64 records included, and a source that changes length while it is copied must
// not leave an entry whose bytes disagree with its header.
#include "core/zip_readers.h"

#include "platform/atomic_file.h"
#include "project/zip_entry_modes.h"
#include "project/zip_writer.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/time.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>

namespace marivell::test {
namespace {

namespace fs = std::filesystem;

constexpr size_t CHUNK = 1 << 20;

// Bytes that differ from chunk to chunk, so a chunk in the wrong place changes the CRC.
std::string build_pattern(size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    uint32_t state = seed * 2654435761u + 1;
    for (auto& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

std::time_t local_time_of(int year, int month, int day, int hour, int minute, int second) {
    struct tm when {};
    when.tm_year = year - 1900, when.tm_mon = month - 1, when.tm_mday = day;
    when.tm_hour = hour, when.tm_min = minute, when.tm_sec = second, when.tm_isdst = -1;
    return std::mktime(&when);
}

class file_descriptor {
public:
    explicit file_descriptor(int fd) : fd_(fd) {}
    ~file_descriptor() { if (fd_ >= 0) ::close(fd_); }
    file_descriptor(const file_descriptor&) = delete;
    file_descriptor& operator=(const file_descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Sets an environment variable for as long as it lives.
class scoped_environment {
public:
    scoped_environment(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) saved_ = old;
        ::setenv(name, value, 1);
    }
    ~scoped_environment() { saved_ ? ::setenv(name_, saved_->c_str(), 1) : ::unsetenv(name_); }
    scoped_environment(const scoped_environment&) = delete;
    scoped_environment& operator=(const scoped_environment&) = delete;

private:
    const char* name_;
    std::optional<std::string> saved_;
};

// Adds the file at `path` as the export does: at its size and date when opened.
void add_source_file(zip_writer& writer, const std::string& name, const std::string& path,
                     const std::function<void(uint64_t)>& after_chunk = [](uint64_t) {}) {
    const file_descriptor source(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_GE(source.get(), 0) << path;
    struct stat info {};
    ASSERT_EQ(::fstat(source.get(), &info), 0);
    writer.add_file(name, info.st_mtime, source.get(), uint64_t(info.st_size), CHUNK, after_chunk);
}

// The last bytes of the archive hold the ZIP64 end locator right before the classic end record.
bool ends_with_zip64_records(const std::string& bytes) {
    const size_t at = bytes.size() - 22 - 20;
    return bytes.size() >= 42 && bytes.compare(at, 4, std::string("PK\x06\x07", 4)) == 0;
}

TEST(zip_writer_test, files_of_every_kind_read_back_alike_in_every_reader) {
    const temp_folder folder;
    const std::time_t media_time = local_time_of(2021, 5, 6, 7, 8, 10), export_time = local_time_of(2026, 1, 2, 3, 4, 6);
    struct source {
        std::string name, bytes, path;
    };
    std::vector<source> sources = {
        {"media/several chunks.wav", build_pattern(5 * CHUNK / 2, 1), ""},
        {"media/開演ベル.wav", "bell", ""},
        {"media/empty.wav", "", ""},
        {"media/other file system.wav", build_pattern(3 * CHUNK / 2, 2), ""},
    };
    // The system's shared memory is another file system, across which the kernel refuses
    // its copy (where it has none, the last file is copied like the others).
    std::optional<temp_folder> other_system;
    if (fs::is_directory("/dev/shm")) {
        const scoped_environment shared_memory("TMPDIR", "/dev/shm");
        other_system.emplace();
    }
    for (size_t i = 0; i < sources.size(); ++i) {
        const bool elsewhere = other_system && i == sources.size() - 1;
        sources[i].path = (elsewhere ? *other_system : folder).write("source_" + std::to_string(i), sources[i].bytes);
        struct utimbuf times {media_time, media_time};
        ::utime(sources[i].path.c_str(), &times);
    }

    const std::string archive = folder.file("out.zip");
    std::vector<uint64_t> copied_after_chunks;
    {
        const file_descriptor out(::open(archive.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        zip_writer writer(out.get());
        writer.add_bytes("project.mvprj", export_time, "{}");
        for (const auto& s : sources)
            add_source_file(writer, s.name, s.path, [&, first = &s == &sources[0]](uint64_t copied) {
                if (first) copied_after_chunks.push_back(copied);
            });
        writer.finish();
    }
    EXPECT_EQ(copied_after_chunks, (std::vector<uint64_t>{CHUNK, 2 * CHUNK, 5 * CHUNK / 2}));

    const std::vector<read_zip_entry> entries = read_zip_with_libarchive(archive);
    ASSERT_EQ(entries.size(), sources.size() + 1);
    EXPECT_EQ(entries[0].name, "project.mvprj");
    EXPECT_EQ(entries[0].data, "{}");
    EXPECT_EQ(entries[0].modified, export_time);
    for (size_t i = 0; i < sources.size(); ++i) {
        const read_zip_entry& entry = entries[i + 1];
        SCOPED_TRACE(sources[i].name);
        EXPECT_EQ(entry.name, sources[i].name);
        EXPECT_EQ(entry.mode, uint32_t(AE_IFREG | 0644));
        EXPECT_EQ(entry.size, int64_t(sources[i].bytes.size()));
        EXPECT_EQ(entry.modified, media_time);
        EXPECT_TRUE(entry.data == sources[i].bytes);
    }
    const file_descriptor in(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_EQ(find_special_zip_entry(in.get()), std::nullopt);   // the open's own check passes them
    const std::string archive_bytes = read_file_bytes(archive);
    EXPECT_FALSE(ends_with_zip64_records(archive_bytes));
    // The data of a file copied in chunks starts on a page of the archive, wherever the
    // entries before it ended.
    for (const source* copied : {&sources[0], &sources[3]}) {
        SCOPED_TRACE(copied->name);
        const size_t data_at = archive_bytes.find(copied->bytes.substr(0, 64));
        ASSERT_NE(data_at, std::string::npos);
        EXPECT_EQ(data_at % 4096, 0u);
    }

    test_zip_with_tools(archive);
    if (has_tool("zipinfo")) {
        // Unix regular files, rw-r--r--, stored.
        const auto [listing, ok] = run_tool("zipinfo '" + archive + "'");
        EXPECT_TRUE(ok);
        std::istringstream lines(listing);
        size_t plain_entries = 0;
        for (std::string line; std::getline(lines, line);)
            plain_entries += line.rfind("-rw-r--r--", 0) == 0 && line.find(" unx ") != std::string::npos &&
                             line.find(" stor ") != std::string::npos;
        EXPECT_EQ(plain_entries, entries.size()) << listing;
    }
}

// Beyond 65534 entries the classic end record cannot count them.
TEST(zip_writer_test, more_entries_than_the_end_record_counts_take_the_zip64_records) {
    const temp_folder folder;
    const std::string archive = folder.file("many.zip");
    constexpr int COUNT = 65536;
    {
        const file_descriptor out(::open(archive.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        zip_writer writer(out.get());
        for (int n = 0; n < COUNT; ++n) writer.add_bytes("media/t" + std::to_string(n), 0, std::to_string(n));
        writer.finish();
    }
    EXPECT_TRUE(ends_with_zip64_records(read_file_bytes(archive)));
    const std::vector<read_zip_entry> entries = read_zip_with_libarchive(archive);
    ASSERT_EQ(entries.size(), size_t(COUNT));
    EXPECT_EQ(entries.back().name, "media/t65535");
    EXPECT_EQ(entries.back().data, "65535");
    const file_descriptor in(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_EQ(find_special_zip_entry(in.get()), std::nullopt);
    test_zip_with_tools(archive);
}

// A file written to while it is copied fails its entry, whatever its length becomes: its
// CRC is read apart from the copy, so the two might not match.
TEST(zip_writer_test, a_source_written_to_while_copied_fails_its_entry) {
    const temp_folder folder;
    const std::string bytes = build_pattern(3 * CHUNK, 3);
    const std::string path = folder.file("source.wav");
    const std::function<void()> changes[] = {
        [&] { ASSERT_EQ(::truncate(path.c_str(), off_t(CHUNK + CHUNK / 2)), 0); },   // shorter
        [&] { ASSERT_EQ(::truncate(path.c_str(), off_t(4 * CHUNK)), 0); },           // longer
        [&] {                                                                         // the same length
            const file_descriptor source(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
            ASSERT_EQ(::pwrite(source.get(), "x", 1, 0), 1);
        },
    };
    for (size_t row = 0; row < std::size(changes); ++row) {
        SCOPED_TRACE(row);
        folder.write("source.wav", bytes);
        // Written long ago, so that the change gives it another time on any clock.
        const struct timeval long_ago[2] = {{1000000000, 0}, {1000000000, 0}};
        ASSERT_EQ(::utimes(path.c_str(), long_ago), 0);
        const file_descriptor out(::open(folder.file("out.zip").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        zip_writer writer(out.get());
        EXPECT_THROW(add_source_file(writer, "media/source.wav", path,
                                     [&](uint64_t copied) {
                                         if (copied == CHUNK) changes[row]();
                                     }),
                     zip_source_changed);
    }
}

}  // namespace
}  // namespace marivell::test
