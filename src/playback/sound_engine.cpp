#include "playback/sound_engine.h"

#include "playback/ffplay_args.h"
#include "shell/app_state.h"

#include <atomic>

namespace marivell {

namespace {
std::atomic<sound_engine_kind> chosen_engine{sound_engine_kind::ffplay};
}  // namespace

sound_engine_kind get_sound_engine() { return chosen_engine.load(); }

void set_sound_engine(sound_engine_kind kind) { chosen_engine.store(kind); }

bool is_sound_engine_available() { return FFPLAY_PATH.has_value(); }

child_handle start_timeline_sound(const json& item, double offset_seconds, double duration_seconds) {
    return launch_child_process(build_timeline_ffplay_args(item, offset_seconds, duration_seconds));
}

child_handle start_pon_sound(const std::string& path) { return launch_child_process(build_pon_ffplay_args(path)); }

void prepare_next_timeline_sound(const child_handle&, const json&, double) {}

void drop_prepared_timeline_sound() {}

bool regain_timeline_sound(const child_handle&, const json&) { return false; }

void shutdown_sound_engines() {}

}  // namespace marivell
