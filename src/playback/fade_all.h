// placeholder until the run view's status lands
#pragma once

namespace marivell {

void start_fade_all();
bool is_fade_all_running();

}  // namespace marivell
