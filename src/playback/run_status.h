// placeholder until the run view's status lands
#pragma once

#include <optional>
#include <string>

namespace marivell {

std::string get_go_text();
enum class cue_state { none, next, playing, paused, click_wait, timed_wait, done, missing };
std::string get_cue_state_word(cue_state);
cue_state get_item_cue_state(long long index);
std::optional<double> get_current_time_left_seconds();
long long get_current_item_index();

}  // namespace marivell
