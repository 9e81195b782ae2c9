#include "pon/pon_state.h"

#include "media/ffmpeg_tools.h"

namespace marivell {

pon_state_record& pon_state = *new pon_state_record();

void stop_pon_audio() {
    std::vector<child_handle> processes;
    processes.swap(pon_state.processes);
    for (auto& process : processes) stop_audio_process(process);
}

}  // namespace marivell
