// Closing the window while a probe hangs and the timeline waits for a click.
#include "media/ffmpeg_tools.h"
#include "shell/view_hooks.h"
#include "ui_fixture.h"

#include <QPointer>

#include <chrono>

using namespace marivell;
using namespace marivell::test;
using namespace std::chrono_literals;

namespace {

class close_test : public window_fixture {
protected:
    void TearDown() override {
        unsetenv("FAKE_PROBE_HANG");
        probe_timeout_ms.store(20000);
        window_fixture::TearDown();   // also takes the quit request that closing left
    }
};

TEST_F(close_test, close_does_not_wait_for_a_probe_or_a_wait_and_runs_once) {
    open_window();
    FFPLAY_PATH = install_fake_tool(folder.path(), "ffplay");
    FFPROBE_PATH = install_fake_tool(folder.path(), "ffprobe");
    setenv("FAKE_PROBE_HANG", "1", 1);
    probe_timeout_ms.store(1500);   // the hanging probe is given up soon after the test
    start_media_metadata_worker();
    const std::string media = folder.write("slow.mp3", "x");
    get_media_metadata(media);   // the worker is now stuck in the probe
    set_timeline({control_item("wait_click")});
    play_timeline();
    ASSERT_TRUE(process_events_until([] { return is_timeline_active(); }));

    int quits = 0;
    auto quit = view_hooks.quit_event_loop;
    view_hooks.quit_event_loop = [&] {
        ++quits;
        if (quit) quit();
    };
    QPointer<main_window> watched(window);
    const auto start = std::chrono::steady_clock::now();
    window->close();
    window->close();   // a second close request does nothing more
    EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(app_state.closing.load());
    EXPECT_FALSE(is_timeline_active());
    EXPECT_TRUE(process_events_until([] { return get_running_playback_worker_count() == 0; }, 500ms));

    // Let the probe be given up, so no stray child outlives the test; the worker then
    // takes its stop entry.
    EXPECT_TRUE(process_events_until([&] {
        std::lock_guard lock(media_state.lock);
        return media_state.pending_paths.empty();
    }, 5s));
    view_hooks.quit_event_loop = quit;
    // Closing destroys the window.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(watched.isNull());
    if (watched.isNull()) window = nullptr;
}

}  // namespace
