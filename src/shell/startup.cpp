#include "shell/startup.h"

#include "catalogue/catalogue.h"
#include "media/ffmpeg_tools.h"
#include "media/media_metadata.h"
#include "platform/child_process.h"
#include "platform/media_libraries.h"
#include "playback/audio_meter.h"
#include "playback/fade_all.h"
#include "playback/master_volume.h"
#include "playback/playback_engine.h"
#include "playback/playback_state.h"
#include "playback/run_status.h"
#include "playback/sound_engine.h"
#include "pon/pon_state.h"
#include "platform/thread_priority.h"
#include "project/leftovers.h"
#include "project/project_recovery.h"
#include "project/project_state.h"
#include "project/unsaved_changes.h"
#include "shell/app_settings.h"
#include "shell/app_state.h"
#include "shell/gui_post.h"
#include "shell/operator_seam.h"
#include "shell/setting_default.h"
#include "shell/shutdown.h"
#include "shell/view_hooks.h"
#include "timeline/position_input.h"
#include "timeline/project_model.h"

#include <chrono>
#include <thread>

namespace marivell {

void start_core(const std::vector<std::string>& arguments, const std::string& app_base_dir) {
    init_app_paths(app_base_dir);
    json catalogue = load_text_catalogue(LANG_FILE_PATH);
    reset_project_record();
    select_language(catalogue, setting_default::langage);
    {
        std::lock_guard guard(project_guard());
        project.name = lang_text("project_untitled");
    }
    app_settings = load_app_settings();
    apply_playback_engine_setting();
    DEV_MODE = parse_dev_mode(arguments);
    FFPLAY_PATH = resolve_tool_path("ffplay");
    FFPROBE_PATH = resolve_tool_path("ffprobe");
    // Chosen when the program is built (CMake option of the same name, on by default):
    // the analysis decodes in this process and starts no child, so it costs no console
    // window, only a background decode per file.
    AUDIO_METER_ANALYSIS_ENABLED = MARIVELL_AUDIO_METER_ANALYSIS_ENABLED != 0;
    THEME = select_theme();
    start_media_metadata_worker();
    start_audio_meter_worker();
    start_unsaved_change_tracking();
}

void finish_start_up() {
    // FFmpeg and SDL are loaded off the window's thread, before the first sound needs them.
    preload_media_libraries();
    // The player takes a good part of a second to list its options; the first play
    // waits for the answer only if it comes before it. Its start (a child process of
    // this one) and the device list wait until the window is seen.
    start_ffplay_audio_device_option_check(FFPLAY_PATH);
    start_output_device_lookup();
    // What a killed earlier run left behind (never what a running copy still writes or
    // owns): a walk of the temporary folder, which may be long, below the window's priority.
    std::thread([] {
        lower_current_thread_priority();
        clean_leftovers_at_start();
    }).detach();
    offer_project_recovery();
}

void reset_process_records() {
    view_hooks = view_hooks_record{};
    set_operator(nullptr);
    stop_unsaved_change_tracking();
    reopen_child_processes();
    cancel_apply_master_volume();
    stop_timeline_playback(false);
    stop_pon_audio();
    stop_fade_all();
    shutdown_sound_engines();
    set_sound_engine(sound_engine_kind::ffplay);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (get_running_playback_worker_count() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    deliver_posted_gui_calls();
    replace_project_bundle_temp_dir(std::nullopt);
    clear_timeline_target_request();

    select_language(build_builtin_catalogue(), setting_default::langage);
    reset_project_record();
    {
        std::lock_guard guard(project_guard());
        const long long session = playback_state.session_id;
        playback_state = playback_state_record{};
        playback_state.session_id = session;
    }
    reset_run_status();
    pon_state = pon_state_record{};
    project_state = project_state_record{};
    {
        std::lock_guard lock(media_state.lock);
        media_state = media_state_record{};
    }
    {
        std::lock_guard lock(audio_meter_state.lock);
        audio_meter_state = audio_meter_state_record{};
    }
    app_state = app_state_record{};
    ui_state = ui_state_record{};
    app_settings = DEFAULT_APP_SETTINGS;
    DEV_MODE = false;
    THEME = THEME_DEFAULT;
    FFPLAY_PATH.reset();
    FFPROBE_PATH.reset();
    AUDIO_METER_ANALYSIS_ENABLED = false;
    set_ffplay_supports_audio_device_option(true);
}

void create_ui_bound_variables() {
    bool locked;
    {
        std::lock_guard guard(project_guard());
        locked = project.timeline_locked;
    }
    ui_state.append_to_timeline_end = std::make_shared<bound_var<bool>>(app_settings.append_to_timeline_end);
    ui_state.timeline_locked = std::make_shared<bound_var<bool>>(locked);
    ui_state.timeline_view_mode = std::make_shared<bound_var<list_view_mode>>(list_view_mode::detail);
    ui_state.timeline_target_input_mode =
        std::make_shared<bound_var<target_input_mode>>(app_settings.timeline_target_input_mode);
    ui_state.timeline_target_value = std::make_shared<bound_var<std::string>>("");
    ui_state.append_to_timeline_end->add_observer(on_app_setting_changed);
    ui_state.timeline_target_input_mode->add_observer(on_app_setting_changed);
    persist_app_settings(false);
}

}  // namespace marivell
