// The built-in engine's decode loop (decoder, filter graph, conversion to the device's
// format, the bounds on its work) on any media bytes, as a voice runs it but into a ring
// that the target drains instead of a device: no crash, no hang, memory of one voice, and
// every frame handed over exactly once.
//
// Run with a time and memory limit per input (see the README): -timeout=10
// -rss_limit_mb=1024 -malloc_limit_mb=256. A mangled header may state hours of sound; a
// minute of it is enough to go through every step, so each input stops there.
#include "fuzz_support.h"

#include "playback/direct_decode.h"
#include "playback/direct_engine.h"

#include <atomic>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

constexpr long long MOST_FRAMES = 60LL * marivell::DIRECT_SAMPLE_RATE;

// A clip's filter text with a volume, an effect and both fades, so that the graph does
// more than pass frames through.
const std::optional<std::string> CLIP_FILTER =
    "volume=0.800,highpass=f=900,lowpass=f=2200,volume=1.6,afade=t=in:st=0:d=0.050,afade=t=out:st=0.100:d=0.050";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace marivell;
    const std::string path = fuzz::write_scratch_file("fuzz.media", fuzz::as_text(data, size));
    std::atomic<bool> cancel{false};
    long long handed = 0;
    // The first byte picks the plain decode or the clip's filter, so that both graphs are fed.
    const std::optional<std::string> filter = size > 0 && (data[0] & 1) ? CLIP_FILTER : std::nullopt;
    const direct_decode_report report = decode_direct_sound(path, filter, cancel, [&](const float*, size_t frames) {
        handed += static_cast<long long>(frames);
        if (handed >= MOST_FRAMES) cancel.store(true);
    });
    if (!report.cancelled && report.frames != handed) std::abort();
    if (report.frames < 0 || (!report.opened && report.frames != 0)) std::abort();
    return 0;
}
