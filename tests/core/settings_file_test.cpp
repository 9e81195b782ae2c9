// The files of the settings folder: what counts as readable, and how the settings file
// is rewritten (links, permissions, folders that take no new file).
#include "catalogue/catalogue.h"
#include "shell/app_settings.h"
#include "shell/app_state.h"
#include "shell/startup.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <future>

using namespace marivell;
using namespace marivell::test;

namespace {

// The exact bytes for inline_settings(), compared as a whole: the key order, the two-space indent
// and the missing final newline all count. The value in_window is written as "inline".
constexpr const char* NORMALISED_SETTINGS =
    "{\n  \"append_to_timeline_end\": true,\n  \"timeline_target_input_mode\": \"inline\",\n"
    "  \"theme_mode\": \"light\"\n}";

// Each test gets a settings folder inside its own temporary folder. The paths and records are
// global to the process, so they are set before a test and reset around it.
class settings_file_test : public ::testing::Test {
protected:
    temp_folder folder;

    void SetUp() override {
        reset_process_records();
        // SETTINGS_DIR and the file paths follow from this call, so nothing may use them before
        // it.
        init_app_paths(folder.path());
        std::filesystem::create_directories(SETTINGS_DIR);
    }
    void TearDown() override { reset_process_records(); }

    static app_settings_record inline_settings() {
        app_settings_record settings;
        settings.append_to_timeline_end = true;
        settings.timeline_target_input_mode = target_input_mode::in_window;
        return settings;
    }
    // The mask drops the file type and keeps the permission bits: 0100640 becomes 0640. stat
    // follows links, and a failed one gives 0.
    static mode_t mode_of(const std::string& path) {
        struct stat info {};
        ::stat(path.c_str(), &info);
        return info.st_mode & 07777;
    }
    // Runs `call` with the rights of an ordinary user, so that folder permissions count
    // (the superuser ignores them).
    static void as_ordinary_user(const std::function<void()>& call) {
        if (::geteuid() != 0) return call();
        // Only the effective user changes. The real one stays root, which is what allows the
        // switch back below. The group is not changed, so the group bits of root's files still
        // apply inside the call.
        ASSERT_EQ(::seteuid(65534), 0);
        call();
        ASSERT_EQ(::seteuid(0), 0);
    }
    // Runs `call` on another thread; a call still blocked after five seconds fails the test
    // and is released by opening `fifo` for writing.
    static void expect_returns_promptly(const std::function<void()>& call, const std::string& fifo) {
        // Needs a thread of its own, because a blocked open cannot be given up from within. The
        // future's destructor would wait for it too, so a blocked call has to be released and not
        // just left.
        auto done = std::async(std::launch::async, call);
        if (done.wait_for(std::chrono::seconds(5)) == std::future_status::ready) return;
        ADD_FAILURE() << "reading " << fifo << " blocked";
        // With a reader blocked on the pipe this open succeeds, and the close then gives the
        // reader an end of file. With no reader, O_NONBLOCK makes it fail at once and not block
        // this thread as well.
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
        // `call` holds references to the test's locals, so it must have ended before this returns.
        done.wait();
    }
};

TEST_F(settings_file_test, a_fifo_a_device_or_an_oversized_file_counts_as_unreadable) {
    const std::string fifo = folder.file("pipe");
    // Nobody writes to this pipe, so an ordinary open for reading would block for good.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    // Blanks between tokens are valid JSON, so the oversized file would parse and give "dark".
    // Only its size can make it unreadable.
    const std::string oversized(SETTINGS_FILE_SIZE_LIMIT + 1, ' ');
    struct source_case {
        const char* name;
        std::function<void(const std::string&)> make;   // puts something at the given path
    };
    const source_case cases[] = {
        {"fifo", [&](const std::string& path) { std::filesystem::create_symlink(fifo, path); }},
        {"device", [](const std::string& path) { std::filesystem::create_symlink("/dev/zero", path); }},
        {"oversized", [&](const std::string& path) { folder.write("settings/" + std::filesystem::path(path).filename().string(),
                                                                  "{\"theme_mode\": \"dark\"" + oversized + "}"); }},
    };
    for (const source_case& c : cases) {
        SCOPED_TRACE(c.name);
        // remove takes away the link itself and not what it points at, so the pipe lives on. It is
        // no error when there is nothing to remove.
        std::filesystem::remove(APP_SETTINGS_FILE_PATH);
        std::filesystem::remove(LANG_FILE_PATH);
        c.make(APP_SETTINGS_FILE_PATH);
        c.make(LANG_FILE_PATH);
        app_settings_record loaded{};
        // A value no load gives, so that a record left untouched cannot pass for the defaults.
        loaded.theme_mode = "unset";
        json catalogue;
        expect_returns_promptly([&] { loaded = load_app_settings(); }, fifo);
        expect_returns_promptly([&] { catalogue = load_text_catalogue(LANG_FILE_PATH); }, fifo);
        EXPECT_EQ(loaded, DEFAULT_APP_SETTINGS);
        EXPECT_EQ(catalogue, build_builtin_catalogue());
    }
}

TEST_F(settings_file_test, a_link_keeps_pointing_at_its_rewritten_target) {
    const std::string target = folder.write("elsewhere/app_settings.json", "{}");
    std::filesystem::create_symlink(target, APP_SETTINGS_FILE_PATH);
    // Renaming a new file onto the settings path would replace the link with a plain file. The
    // save has to work on the link's target.
    save_app_settings(app_settings_to_json(inline_settings()));
    EXPECT_TRUE(std::filesystem::is_symlink(APP_SETTINGS_FILE_PATH));
    EXPECT_EQ(read_file_bytes(target), NORMALISED_SETTINGS);
    EXPECT_EQ(std::filesystem::directory_iterator(folder.file("elsewhere"))->path(), target);   // no leftovers
}

TEST_F(settings_file_test, a_link_to_another_users_file_is_left_alone) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
    const std::string original = "{\"theme_mode\": \"dark\"}";
    struct link_case {
        const char* name;
        std::function<void()> make;   // the link at the settings path, its target owned by nobody
    };
    const std::string target = folder.file("elsewhere/app_settings.json");
    const std::string hop = folder.file("elsewhere/hop.json");
    const std::string dangling = folder.file("theirs/created.json");
    // The owner has to be judged at the end of the chain: the second case passes through a link of
    // our own, and in the third there is no file yet, only a folder that is not ours.
    const link_case cases[] = {
        {"direct", [&] { std::filesystem::create_symlink(target, APP_SETTINGS_FILE_PATH); }},
        {"through a second link", [&] {
             std::filesystem::create_symlink(target, hop);
             std::filesystem::create_symlink(hop, APP_SETTINGS_FILE_PATH);
         }},
        {"dangling into their folder", [&] { std::filesystem::create_symlink(dangling, APP_SETTINGS_FILE_PATH); }},
    };
    for (const link_case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from fresh folders, since hop.json or a file made by a failed case
        // would upset the count of entries below.
        std::filesystem::remove_all(folder.file("elsewhere"));
        std::filesystem::remove_all(folder.file("theirs"));
        std::filesystem::remove(APP_SETTINGS_FILE_PATH);
        folder.write("elsewhere/app_settings.json", original);
        std::filesystem::create_directories(folder.file("theirs"));
        ASSERT_EQ(::chown(target.c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chown(folder.file("theirs").c_str(), 65534, 65534), 0);
        c.make();
        const app_settings_record in_memory = inline_settings();
        app_settings = in_memory;
        // The test runs as root, which could write all of these. The refusal must therefore come
        // from a check of the owner and not from a permission error.
        EXPECT_FALSE(persist_app_settings(false));
        EXPECT_EQ(app_settings, in_memory);   // the run goes on with what it has
        EXPECT_TRUE(std::filesystem::is_symlink(APP_SETTINGS_FILE_PATH));
        EXPECT_EQ(read_file_bytes(target), original);
        struct stat info {};
        ASSERT_EQ(::stat(target.c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, 65534u);
        EXPECT_FALSE(std::filesystem::exists(dangling));
        // One entry is the target itself; the second case adds hop.json, which makes two.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.file("elsewhere")), {}),
                  std::filesystem::exists(hop) ? 2 : 1);   // no temporary file left beside it
    }
    // The same link to a file of the user's own is written through.
    std::filesystem::remove(APP_SETTINGS_FILE_PATH);
    // The target still holds the original text from the last case, so the new bytes can only come
    // from this save.
    std::filesystem::create_symlink(target, APP_SETTINGS_FILE_PATH);
    ASSERT_EQ(::chown(target.c_str(), ::geteuid(), ::getegid()), 0);
    EXPECT_TRUE(persist_app_settings(false));
    EXPECT_EQ(read_file_bytes(target), NORMALISED_SETTINGS);
}

TEST_F(settings_file_test, the_file_keeps_its_permissions) {
    for (mode_t mode : {0600, 0640, 0664}) {
        SCOPED_TRACE(mode);
        folder.write("settings/app_settings.json", "{}");
        // chmod sets the mode whatever the umask is. A new file made under a umask of 022 would
        // turn 0664 into 0644, so a save that replaces the file must carry the mode over.
        ASSERT_EQ(::chmod(APP_SETTINGS_FILE_PATH.c_str(), mode), 0);
        save_app_settings(app_settings_to_json(inline_settings()));
        EXPECT_EQ(mode_of(APP_SETTINGS_FILE_PATH), mode);
        EXPECT_EQ(read_file_bytes(APP_SETTINGS_FILE_PATH), NORMALISED_SETTINGS);
    }
}

TEST_F(settings_file_test, a_folder_that_takes_no_new_file_still_saves_a_writable_file) {
    folder.write("settings/app_settings.json", "{\"append_to_timeline_end\": 1, \"extra\": 2}");
    // Under root the file belongs to root, so the ordinary user needs the write bits for others.
    // The folder's 0555 then bars a temporary file, and writing in place is the only way left.
    ASSERT_EQ(::chmod(APP_SETTINGS_FILE_PATH.c_str(), 0666), 0);
    ASSERT_EQ(::chmod(SETTINGS_DIR.c_str(), 0555), 0);
    // The user must be able to pass through the temporary folder to reach the settings at all.
    ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
    bool saved = false;
    as_ordinary_user([&] {
        app_settings = inline_settings();
        saved = persist_app_settings(false);
    });
    ::chmod(SETTINGS_DIR.c_str(), 0755);
    EXPECT_TRUE(saved);
    EXPECT_EQ(read_file_bytes(APP_SETTINGS_FILE_PATH), NORMALISED_SETTINGS);
    // One entry: the settings file, with no temporary file beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(SETTINGS_DIR), {}), 1);

    // Neither a new file nor a writable one: the save fails and says so.
    ASSERT_EQ(::chmod(APP_SETTINGS_FILE_PATH.c_str(), 0444), 0);
    ASSERT_EQ(::chmod(SETTINGS_DIR.c_str(), 0555), 0);
    // The file's 0444 now closes the way that worked above. `saved` still holds true from the
    // first save, so this one must set it to false.
    as_ordinary_user([&] { saved = persist_app_settings(false); });
    ::chmod(SETTINGS_DIR.c_str(), 0755);
    EXPECT_FALSE(saved);
}

}  // namespace

namespace {

TEST_F(settings_file_test, the_show_mode_key_is_written_only_while_it_is_on) {
    app_settings_record settings = inline_settings();
    settings.show_mode = true;
    save_app_settings(app_settings_to_json(settings));
    // The key comes last, after the three that are always there.
    EXPECT_EQ(read_file_bytes(APP_SETTINGS_FILE_PATH),
              "{\n  \"append_to_timeline_end\": true,\n  \"timeline_target_input_mode\": \"inline\",\n"
              "  \"theme_mode\": \"light\",\n  \"show_mode\": true\n}");
    EXPECT_TRUE(load_app_settings().show_mode);
    settings.show_mode = false;
    save_app_settings(app_settings_to_json(settings));
    // Switched off, the key is left out and not written as false, so the file is byte for byte
    // what it was without it.
    EXPECT_EQ(read_file_bytes(APP_SETTINGS_FILE_PATH), NORMALISED_SETTINGS);
    // Only a true of JSON switches it on; the loose truth rule of the other switch does not.
    for (const json& value : {json(true), json("true"), json(1), json(nullptr), json::object()}) {
        SCOPED_TRACE(value.dump());
        // true is the only boolean in the list, so is_boolean() gives the expected value. Adding
        // json(false) would need a different expectation.
        EXPECT_EQ(normalize_app_settings(json{{"show_mode", value}}).show_mode, value.is_boolean());
    }
}

}  // namespace
