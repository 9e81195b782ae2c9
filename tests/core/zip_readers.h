// Reads archives that the program wrote with readers other than its own: libarchive, and
// the tools `unzip`, `zipinfo` and Python's zipfile where this machine has them.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace marivell::test {

struct read_zip_entry {
    std::string name;
    uint32_t mode = 0;
    int64_t size = -1;
    std::time_t modified = 0;
    std::string data;   // only when asked for
};

// Every entry as libarchive's seekable reader (the one that trusts the central directory)
// sees it; fails the test where it cannot read the archive.
inline std::vector<read_zip_entry> read_zip_with_libarchive(const std::string& path, bool with_data = true) {
    std::vector<read_zip_entry> entries;
    archive* reader = archive_read_new();
    archive_read_support_format_zip_seekable(reader);
    if (archive_read_open_filename(reader, path.c_str(), 1 << 20) != ARCHIVE_OK) {
        ADD_FAILURE() << "libarchive: " << archive_error_string(reader);
        archive_read_free(reader);
        return entries;
    }
    archive_entry* entry = nullptr;
    int status = ARCHIVE_OK;
    while ((status = archive_read_next_header(reader, &entry)) == ARCHIVE_OK) {
        read_zip_entry read;
        read.name = archive_entry_pathname_utf8(entry) ? archive_entry_pathname_utf8(entry) : "";
        read.mode = archive_entry_mode(entry);
        read.size = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : -1;
        read.modified = archive_entry_mtime(entry);
        if (with_data) {
            char buffer[65536];
            la_ssize_t n;
            while ((n = archive_read_data(reader, buffer, sizeof buffer)) > 0) read.data.append(buffer, size_t(n));
            if (n < 0) ADD_FAILURE() << read.name << ": " << archive_error_string(reader);
        }
        entries.push_back(std::move(read));
    }
    if (status != ARCHIVE_EOF) ADD_FAILURE() << "libarchive: " << archive_error_string(reader);
    archive_read_free(reader);
    return entries;
}

inline bool has_tool(const std::string& name) {
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// The command's standard output and whether it exited with 0.
inline std::pair<std::string, bool> run_tool(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return {"", false};
    std::array<char, 4096> chunk{};
    size_t n;
    while ((n = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0) output.append(chunk.data(), n);
    return {output, ::pclose(pipe) == 0};
}

// `unzip -t` and Python's zipfile test every entry's CRC against its bytes, and zipfile
// checks each local header against the central directory. A missing tool is left out,
// with a note.
inline void test_zip_with_tools(const std::string& path) {
    const std::string quoted = "'" + path + "'";
    if (has_tool("unzip")) {
        const auto [output, ok] = run_tool("unzip -tqq " + quoted + " 2>&1");
        EXPECT_TRUE(ok) << "unzip -t: " << output;
    } else {
        std::printf("unzip is not installed: not tested with it\n");
    }
    if (has_tool("python3")) {
        const auto [output, ok] = run_tool("python3 -m zipfile -t " + quoted + " 2>&1");
        EXPECT_TRUE(ok && output.find("corrupted") == std::string::npos && output.find("Done testing") != std::string::npos)
            << "python3 -m zipfile -t: " << output;
    } else {
        std::printf("python3 is not installed: not tested with it\n");
    }
}

}  // namespace marivell::test
