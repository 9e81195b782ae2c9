#include "shell/shutdown.h"

#include "media/media_metadata.h"
#include "playback/audio_meter.h"
#include "playback/playback_engine.h"
#include "pon/pon_state.h"
#include "project/project_state.h"
#include "shell/app_state.h"
#include "shell/view_hooks.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>

namespace marivell {

void close_app() {
    if (app_state.closing.load()) return;
    app_state.closing.store(true);
    if (app_state.master_volume_apply_after_id) {
        if (auto* dispatcher = QAbstractEventDispatcher::instance()) {
            dispatcher->unregisterTimer(*app_state.master_volume_apply_after_id);
        }
        app_state.master_volume_apply_after_id.reset();
    }
    replace_project_bundle_temp_dir(std::nullopt);
    media_state.queue.put("");
    audio_meter_state.queue.put("");
    stop_timeline_playback(false);
    stop_pon_audio();
    if (view_hooks.quit_event_loop) view_hooks.quit_event_loop();
}

}  // namespace marivell
