// Looks at a file's status: a memo answers a path as its first look did, for as long as
// it lives and on its own thread only.
#include "media/ffmpeg_tools.h"
#include "media/media_metadata.h"
#include "platform/file_status.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

using namespace marivell;
using namespace marivell::test;

namespace {

TEST(file_status_memo, answers_as_the_first_look_until_it_ends) {
    temp_folder folder;
    const std::string song = folder.write("song.mp3", "12345");
    const std::string later = folder.file("later.mp3");
    {
        const file_status_memo looked_at;
        EXPECT_FALSE(is_media_path_missing(song));
        EXPECT_TRUE(is_media_path_missing(later));
        std::filesystem::remove(song);
        folder.write("later.mp3", "x");
        EXPECT_FALSE(is_media_path_missing(song));
        EXPECT_EQ(format_file_size(song), format_file_size_bytes(5));
        EXPECT_TRUE(is_media_path_missing(later));
        // Another thread asks the file system itself.
        bool seen_missing = false;
        std::thread([&] { seen_missing = is_media_path_missing(song); }).join();
        EXPECT_TRUE(seen_missing);
        {
            const file_status_memo inner;
            EXPECT_TRUE(is_media_path_missing(song));
        }
    }
    EXPECT_TRUE(is_media_path_missing(song));
    EXPECT_FALSE(is_media_path_missing(later));
    EXPECT_THROW(format_file_size(song), file_system_error);
}

}  // namespace
