// The level meter's in-process decoder on any media bytes: no crash, no hang, and levels
// always within 0..100.
#include "fuzz_support.h"

#include "playback/audio_meter.h"

#include <atomic>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace marivell;
    const std::string path = fuzz::write_scratch_file("fuzz.media", fuzz::as_text(data, size));
    const std::atomic<bool> cancel{false};
    const audio_meter_data levels = build_audio_meter_data(path, cancel);
    for (const int level : levels.levels)
        if (level < 0 || level > 100) std::abort();
    return 0;
}
