/*
 * Edits and looks up the files on the project's pon slots under the project guard, refreshing the
 * bank's buttons after the guard is released.
 */
#include "pon/pon_buttons.h"

#include "catalogue/catalogue.h"
#include "shell/operator_seam.h"
#include "shell/view_hooks.h"
#include "timeline/project_model.h"

namespace marivell {

void assign_media_to_pon(const std::string& file_path) {
    auto slot = get_operator().ask_integer(lang_text("pon_assign_title"), lang_text("pon_assign_prompt"), 1, 1,
                                           PON_BUTTON_COUNT);
    // The dialog refuses other numbers itself; an answer outside the bank changes nothing.
    if (!slot || *slot < 1 || *slot > PON_BUTTON_COUNT) return;
    {
        std::lock_guard guard(project_guard());
        // Slot numbers start at 1 and the vector at 0, so slot 3 is element 2. The record's id is
        // written as well, because lookups go by id and not by place.
        const auto index = static_cast<size_t>(*slot - 1);
        if (index >= project.pon_buttons.size()) return;
        auto& record = project.pon_buttons[index];
        record.id = static_cast<int>(*slot);
        record.type = "file";
        record.path = file_path;
    }
    refresh_pon_buttons();
}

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

std::optional<std::string> get_pon_button_path(int slot_id) {
    std::lock_guard guard(project_guard());
    // The first button with this id decides, so an empty slot and an unknown id both give nothing.
    for (const auto& button : project.pon_buttons)
        if (button.id == slot_id) return button.path;
    return std::nullopt;
}

bool has_pon_action(int slot_id) {
    return get_pon_button_path(slot_id).has_value() || find_jump_target_index(slot_id).has_value();
}

}  // namespace marivell
