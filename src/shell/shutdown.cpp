#include "shell/shutdown.h"

#include "media/media_metadata.h"
#include "platform/child_process.h"
#include "playback/audio_meter.h"
#include "playback/fade_all.h"
#include "playback/master_volume.h"
#include "playback/playback_engine.h"
#include "playback/sound_engine.h"
#include "pon/pon_state.h"
#include "project/project_file.h"
#include "project/project_recovery.h"
#include "project/project_state.h"
#include "project/unsaved_changes.h"
#include "shell/app_state.h"
#include "shell/view_hooks.h"

#include <QObject>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace marivell {

namespace {
bool asking_before_close = false;

// The write end of the pipe that carries a termination signal to the GUI thread.
volatile sig_atomic_t termination_pipe_write = -1;

void on_termination_signal(int number) {
    const int saved_errno = errno;
    const auto byte = static_cast<unsigned char>(number);
    ssize_t ignored = ::write(termination_pipe_write, &byte, 1);   // a full pipe: one is pending anyway
    (void)ignored;
    errno = saved_errno;
}
}  // namespace

void close_app() {
    if (app_state.closing.load()) return;
    app_state.closing.store(true);
    cancel_apply_master_volume();
    replace_project_bundle_temp_dir(std::nullopt);
    media_state.queue.put("");
    audio_meter_state.queue.put("");
    stop_timeline_playback(false);
    stop_pon_audio();
    stop_fade_all();
    shutdown_sound_engines();
    // A playback worker may be starting the next clip at this very moment: no child may
    // outlive the program, so every start is refused from here on and what still runs ends.
    end_all_child_processes(std::chrono::milliseconds(1000));
    if (view_hooks.quit_event_loop) view_hooks.quit_event_loop();
}

bool request_close_app() {
    if (app_state.closing.load()) return true;
    // A second close while the question is open (the window manager's button, say) waits
    // for the answer to the first.
    if (asking_before_close) return false;
    asking_before_close = true;
    const bool go_on = confirm_unsaved_changes();
    asking_before_close = false;
    if (!go_on) return false;
    remove_project_recovery_file();
    close_app();
    return true;
}

void close_app_on_request_from_outside() {
    if (app_state.closing.load()) return;
    if (is_unsaved_change_tracking_active()) {
        cancel_project_recovery_schedule();
        if (has_unsaved_changes()) {
            write_project_recovery_file(build_project_recovery_text(build_project_file_text(build_project_payload()),
                                                                    project_state.current_project_path));
        } else {
            remove_project_recovery_file();
        }
    }
    close_app();
}

void install_termination_signal_handlers() {
    if (termination_pipe_write >= 0) return;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    // Lives as long as the program; its GUI-thread slot runs the shutdown.
    auto* notifier = new QSocketNotifier(fds[0], QSocketNotifier::Read);
    const int read_end = fds[0];
    QObject::connect(notifier, &QSocketNotifier::activated, [read_end] {
        unsigned char buffer[16];
        while (::read(read_end, buffer, sizeof buffer) > 0) {
        }
        close_app_on_request_from_outside();
    });
    termination_pipe_write = fds[1];
    struct sigaction action {};
    action.sa_handler = on_termination_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int number : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(number, &action, nullptr);
}

}  // namespace marivell
