// Layout constants, the catalogue language and the product name.
#pragma once

namespace marivell {

// Holds compile-time constants for the window's title, its sizes and the language, read without an
// object. Both start_core and reset_process_records hand `langage` to select_language, so a fresh
// start and a reset end in the same language.
class setting_default {
public:
    static constexpr const char* langage = "ja";
    static constexpr const char* root_title = "Marivell";
    // The same size as root_width and root_height, written as text. Nothing ties the three
    // together, so change them as one.
    static constexpr const char* root_geometry = "1840x980";
    static constexpr int root_width = 1840;
    static constexpr int root_height = 980;
    static constexpr int frame_media_tools_height = 45;
    static constexpr int frame_media_control_height = 112;
    static constexpr int frame_timeline_tools_height = 82;
    static constexpr int frame_timeline_detail_height = 120;
    static constexpr int frame_timeline_footer_height = 42;
    static constexpr int frame_timeline_width = 500;
    static constexpr int frame_timeline_height = 800;
    static constexpr int frame_media_width = 800;
    static constexpr int frame_media_height = 800;
    static constexpr int frame_pon_width = 450;
    static constexpr int frame_pon_height = 800;
    static constexpr int frame_pon_button_width = 110;
    static constexpr int frame_pon_button_height = 160;
    // root_icon_path is ICON_FILE_PATH (app_state.h).
};

}  // namespace marivell
