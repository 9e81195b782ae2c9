#include "timeline/timeline_lock.h"

#include "catalogue/catalogue.h"
#include "shell/app_settings.h"
#include "shell/operator_seam.h"

namespace marivell {

bool is_timeline_locked() { return get_ui_timeline_locked(); }

bool ensure_timeline_editable() {
    if (!is_timeline_locked()) return true;
    get_operator().show_info(lang_get("timeline_lock_title", "タイムラインロック"),
                             lang_get("timeline_lock_message", "タイムラインがロックされているため、編集できません。"));
    return false;
}

}  // namespace marivell
