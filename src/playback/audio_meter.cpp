#include "playback/audio_meter.h"

#include <thread>

namespace marivell {

audio_meter_state_record& audio_meter_state = *new audio_meter_state_record();

void audio_meter_worker() {
    while (true) {
        std::string path = audio_meter_state.queue.take();
        if (path.empty()) return;
        // Analysis is switched off in this build: forget the request.
        std::lock_guard lock(audio_meter_state.lock);
        audio_meter_state.pending_paths.erase(path);
    }
}

void start_audio_meter_worker() { std::thread(audio_meter_worker).detach(); }

}  // namespace marivell
