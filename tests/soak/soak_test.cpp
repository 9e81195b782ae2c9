// A long run of the show controls against the real ffplay: every cycle plays, pauses,
// resumes, steps on, jumps by time, fires a pon button (which also moves the timeline)
// and stops everything. Afterwards no child may be left (running or zombie), no file
// descriptor may have leaked and the resident memory must have stayed flat.
//
// Not part of the normal suite (CTest label "soak"):
//   ctest --test-dir build -L soak --output-on-failure
// MARIVELL_SOAK_CYCLES changes the number of cycles (default 1000).
#include "catalogue/catalogue.h"
#include "media/ffmpeg_tools.h"
#include "playback/playback_engine.h"
#include "playback/playback_state.h"
#include "playback/transport.h"
#include "pon/pon_state.h"
#include "shell/app_state.h"
#include "shell/gui_post.h"
#include "support/test_support.h"
#include "timeline/project_model.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

using namespace marivell;
using namespace marivell::test;

namespace {

size_t count_open_descriptors() {
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;   // includes the descriptor of the listing itself, the same each time
}

long resident_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) != 0) continue;
        std::istringstream fields(line.substr(6));
        long kib = 0;
        fields >> kib;
        return kib;
    }
    return -1;
}

// The children of this process, as "pid state command" lines (zombies show state Z).
std::vector<std::string> list_children() {
    std::vector<std::string> children;
    const std::string own = std::to_string(::getpid());
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat_file(entry.path() / "stat");
        std::string stat;
        if (!std::getline(stat_file, stat)) continue;
        // pid (comm) state ppid ...; comm may hold spaces and parentheses.
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 1));
        std::string state, parent;
        rest >> state >> parent;
        if (parent == own) children.push_back(name + " " + state + " " + stat.substr(0, close + 1));
    }
    return children;
}

bool timeline_process_running() {
    std::lock_guard guard(project_guard());
    return playback_state.process && playback_state.process->running();
}

// A jump dialog that always answers with the same time.
class jump_operator : public scripted_operator {
public:
    std::optional<timeline_jump_answer> ask_timeline_jump() override { return timeline_jump_answer{jump_by::time, "00:01"}; }
};

TEST(soak, show_controls_against_the_real_player_leave_nothing_behind) {
    const std::optional<std::string> ffplay = resolve_tool_path("ffplay");
    if (!ffplay) GTEST_SKIP() << "ffplay is not installed";
    temp_folder folder;
    const std::string clip = folder.file("tone.wav");
    if (!generate_media({"-f", "lavfi", "-i", "sine=frequency=440:duration=3", "-ac", "1", "-ar", "22050"}, clip))
        GTEST_SKIP() << "ffmpeg is not installed";
    ::setenv("SDL_AUDIODRIVER", "dummy", 0);

    int cycles = 1000;
    if (const char* text = std::getenv("MARIVELL_SOAK_CYCLES")) {
        int value = 0;
        if (std::from_chars(text, text + std::strlen(text), value).ec == std::errc() && value >= 100) cycles = value;
    }

    reset_process_records();
    FFPLAY_PATH = ffplay;
    set_ffplay_supports_audio_device_option(detect_ffplay_audio_device_option(*ffplay));
    cache_media_metadata(clip, 3.0, "pcm_s16le");
    {
        std::lock_guard guard(project_guard());
        json jump = build_control_clip(item_kind::jump_button);
        set_item_jump_button_number(jump, 1);
        json wait = build_control_clip(item_kind::wait_seconds);
        set_item_wait_seconds(wait, 1.0);
        project.loaded_files = {clip};
        project.timeline = {build_media_clip(clip), build_media_clip(clip), wait, jump, build_media_clip(clip)};
        normalize_timeline_ids();
        project.pon_buttons[0].path = clip;
    }
    jump_operator op;
    operator_scope scope(op);

    auto wait_for_player = [](const char* step, int cycle) {
        ASSERT_TRUE(process_events_until(timeline_process_running, std::chrono::seconds(10)))
            << step << " started no player in cycle " << cycle;
    };
    auto run_cycle = [&](int cycle) {
        play_timeline();
        wait_for_player("play", cycle);
        pause_timeline_playback();
        play_timeline();   // resumes at the paused offset
        wait_for_player("resume", cycle);
        move_timeline_next();
        wait_for_player("next", cycle);
        jump_to_timeline_time();   // 00:01, inside the first clip
        wait_for_player("jump", cycle);
        trigger_pon_button(1);     // a pon sound, and the timeline moves to the jump target
        ASSERT_TRUE(process_events_until([] { return is_timeline_active(); }));
        stop_timeline_and_reset();
        stop_pon_audio();
        ASSERT_TRUE(process_events_until([] { return get_running_playback_worker_count() == 0; }))
            << "a playback worker outlived cycle " << cycle;
        process_posted_events();
    };

    // One warm-up cycle: first uses open what stays open for the whole run (the child
    // reaper, Qt's event dispatcher).
    run_cycle(0);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    ASSERT_TRUE(process_events_until([] { return list_children().empty(); }));
    const size_t descriptors_before = count_open_descriptors();

    long resident_at_100 = 0;
    for (int cycle = 1; cycle <= cycles; ++cycle) {
        run_cycle(cycle);
        if (::testing::Test::HasFatalFailure()) return;
        if (cycle == 100) resident_at_100 = resident_kib();
        if (cycle % 100 == 0) std::printf("cycle %d: resident %ld KiB, descriptors %zu\n", cycle, resident_kib(),
                                          count_open_descriptors());
    }
    const long resident_at_end = resident_kib();

    // Stopped players are reaped in the background: give them a moment.
    process_events_until([] { return list_children().empty(); }, std::chrono::seconds(5));
    const std::vector<std::string> left = list_children();
    EXPECT_TRUE(left.empty()) << "children left: " << left.size() << ", first: " << (left.empty() ? "" : left[0]);
    EXPECT_EQ(count_open_descriptors(), descriptors_before);
    std::printf("resident at cycle 100: %ld KiB, at cycle %d: %ld KiB (growth %ld KiB)\n", resident_at_100, cycles,
                resident_at_end, resident_at_end - resident_at_100);
    EXPECT_LE(resident_at_end - resident_at_100, 4 * 1024) << "resident memory grew by more than 4 MiB";
    reset_process_records();
}

}  // namespace
