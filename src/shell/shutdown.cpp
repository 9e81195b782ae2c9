#include "shell/shutdown.h"

#include "media/media_metadata.h"
#include "platform/child_process.h"
#include "playback/audio_meter.h"
#include "playback/master_volume.h"
#include "playback/playback_engine.h"
#include "pon/pon_state.h"
#include "project/project_recovery.h"
#include "project/project_state.h"
#include "project/unsaved_changes.h"
#include "shell/app_state.h"
#include "shell/view_hooks.h"

namespace marivell {

namespace {
bool asking_before_close = false;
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

}  // namespace marivell
