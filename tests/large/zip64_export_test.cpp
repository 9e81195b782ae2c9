// The export of a file beyond 4 GiB: ZIP64 sizes in its headers, ZIP64 offsets for the
// entry after it and the ZIP64 end records. The source is sparse, but the bundle is real:
// about 4.2 GB go to the temporary folder's disk, so this runs on request only
// (`ctest -L large`).
#include "core/zip_readers.h"

#include "project/project_bundle.h"
#include "project/zip_entry_modes.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

namespace marivell::test {
namespace {

namespace fs = std::filesystem;

TEST(zip64_export_test, a_file_beyond_4_gib_and_the_entry_after_it) {
    const temp_folder folder;
    const uint64_t size = (4ull << 30) + (100ull << 20);
    if (fs::space(folder.path()).available < size + (1ull << 30))
        GTEST_SKIP() << "not enough free space in " << folder.path();
    const std::string big = folder.file("big.wav");
    {
        const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, off_t(size)), 0);
        // A few marked places, so a misplaced or dropped chunk shows in the CRC.
        for (const uint64_t at : {uint64_t(0), uint64_t(0xFFFFFFFF - 3), size - 5})
            ASSERT_EQ(::pwrite(fd, "mark!", 5, off_t(at)), 5);
        ::close(fd);
    }
    bundle_export_job job;
    job.target_path = folder.file("show.zip");
    job.project_text = "{}";
    job.media = {{big, "media/big.wav"}, {folder.write("after.wav", "after"), "media/after.wav"}};
    const auto started = std::chrono::steady_clock::now();
    write_project_bundle(job);
    std::printf("exported %.2f GiB in %.1f s\n", double(size) / double(1ull << 30),
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    const auto messages = job.queue.take_all();
    ASSERT_FALSE(messages.empty());
    ASSERT_EQ(messages.back().what, bundle_export_message::kind::done) << messages.back().text;

    const std::vector<read_zip_entry> entries = read_zip_with_libarchive(job.target_path, false);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[1].name, "media/big.wav");
    EXPECT_EQ(entries[1].size, int64_t(size));
    EXPECT_EQ(entries[2].name, "media/after.wav");
    EXPECT_EQ(entries[2].size, 5);
    const int fd = ::open(job.target_path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(find_special_zip_entry(fd), std::nullopt);   // finds the directory through the ZIP64 records
    ::close(fd);
    test_zip_with_tools(job.target_path);
}

}  // namespace
}  // namespace marivell::test
