// The program killed outright while it saves: the project file and the settings file are
// each always one whole version, never a torn or empty one.
#include "platform/json_dialect.h"
#include "project/project_file.h"
#include "shell/app_settings.h"
#include "support/test_support.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>

namespace marivell::test {
namespace {

constexpr int KILL_COUNT = 50;

// A kill leaves the page cache as it was, so memory-backed files show a torn write just as
// a disk does; they keep the loop fast where other programs keep the disk busy with fsync.
class kill_test_folder {
public:
    kill_test_folder() {
        std::error_code error;
        std::filesystem::path base = "/dev/shm";
        if (!std::filesystem::is_directory(base, error) || ::access(base.c_str(), W_OK) != 0)
            base = std::filesystem::temp_directory_path();
        std::string pattern = (base / "marivell_kill_XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~kill_test_folder() {
        std::error_code error;
        std::filesystem::remove_all(path_, error);
    }
    kill_test_folder(const kill_test_folder&) = delete;
    kill_test_folder& operator=(const kill_test_folder&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

struct version_pair {
    std::string a;
    std::string b;
};

version_pair read_versions(const kill_test_folder& folder, const std::string& name) {
    return {read_file_bytes(folder.file(name + "_a")), read_file_bytes(folder.file(name + "_b"))};
}

TEST(crash_safety, files_stay_whole_when_killed_while_saving) {
    kill_test_folder folder;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("SDL_AUDIODRIVER", "dummy");
    environment.insert("XDG_CONFIG_HOME", QString::fromStdString(folder.file("config")));
    // No ffplay to find: asking it for its options would double each start's time.
    environment.insert("PATH", QString::fromStdString(folder.path()));

    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("random seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> delay_ms(0, 80);
    const std::string project_path = folder.file("show.mvprj");
    const std::string settings_path = folder.file("settings/app_settings.json");
    bool saw_project_a = false;
    bool saw_project_b = false;

    for (int kill = 0; kill < KILL_COUNT; ++kill) {
        SCOPED_TRACE("kill " + std::to_string(kill));
        QProcess program;
        program.setProcessEnvironment(environment);
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(QStringLiteral(SAVE_LOOP_PATH), {QString::fromStdString(folder.path())});
        ASSERT_TRUE(program.waitForStarted(10000));
        while (!program.canReadLine()) {
            ASSERT_TRUE(program.waitForReadyRead(20000)) << "the save loop never started";
        }
        ASSERT_EQ(program.readLine().trimmed().toStdString(), "ready");
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(random)));
        ASSERT_EQ(program.state(), QProcess::Running) << "the save loop ended by itself";
        ::kill(static_cast<pid_t>(program.processId()), SIGKILL);
        ASSERT_TRUE(program.waitForFinished(10000));

        const version_pair project_versions = read_versions(folder, "project");
        const version_pair settings_versions = read_versions(folder, "settings");
        ASSERT_NE(project_versions.a, project_versions.b);
        ASSERT_NE(settings_versions.a, settings_versions.b);

        const std::string project_bytes = read_file_bytes(project_path);
        EXPECT_TRUE(project_bytes == project_versions.a || project_bytes == project_versions.b)
            << "torn project file of " << project_bytes.size() << " bytes";
        saw_project_a = saw_project_a || project_bytes == project_versions.a;
        saw_project_b = saw_project_b || project_bytes == project_versions.b;
        EXPECT_TRUE(read_project_file(project_path).has_value());

        const std::string settings_bytes = read_file_bytes(settings_path);
        EXPECT_TRUE(settings_bytes == settings_versions.a || settings_bytes == settings_versions.b)
            << "torn settings file: " << settings_bytes;
        const auto settings = parse_json_text(settings_bytes);
        ASSERT_TRUE(settings.has_value());
        EXPECT_EQ(build_app_settings_file_text(normalize_app_settings(*settings)), settings_bytes);
        if (HasFailure()) return;
    }
    // Kills that always found the same version would mean the loop never saved.
    EXPECT_TRUE(saw_project_a && saw_project_b);
}

}  // namespace
}  // namespace marivell::test
