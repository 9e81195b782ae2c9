// The level meter's background analysis.
//
// Thread contract: `audio_meter_state.lock` guards the cache; the queue is safe for any
// thread; the worker touches nothing else.
#pragma once

#include "media/media_metadata.h"

#include <map>
#include <mutex>
#include <vector>

namespace marivell {

struct audio_meter_state_record {
    std::mutex lock;
    std::map<std::string, std::vector<float>> cache;   // path -> levels
    std::set<std::string> pending_paths;
    path_queue queue;
};

extern audio_meter_state_record& audio_meter_state;   // never destroyed

void audio_meter_worker();
void start_audio_meter_worker();

}  // namespace marivell
