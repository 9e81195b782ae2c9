#include "pon/pon_buttons.h"

#include "shell/view_hooks.h"
#include "timeline/project_model.h"

namespace marivell {

void clear_path_from_pon_buttons(const std::string& file_path) {
    bool changed = false;
    {
        std::lock_guard guard(project_guard());
        for (auto& button : project.pon_buttons) {
            if (button.path && *button.path == file_path) {
                button.path.reset();
                changed = true;
            }
        }
    }
    if (changed) refresh_pon_buttons();
}

}  // namespace marivell
