// The one way sounds are started, stopped and re-gained, whichever engine plays them:
// a run of ffplay per sound, or the built-in engine that decodes, filters and mixes inside
// the program. The timeline engine and the pon bank use only these functions.
//
// A sound is held as a `child_handle` with either engine: ffplay's sound is its child, the
// built-in engine's sound is a voice of its mixer that answers the same questions (running,
// wait, terminate, kill). So `stop_audio_process` stops either, and pause/resume stays what
// it is: the sound is stopped, and the resume starts it again at the position reached.
//
// Thread contract: any thread. The engine choice is an atomic that the GUI thread sets;
// each start reads it once, so a switch takes effect for the next sound.
#pragma once

#include "platform/child_process.h"
#include "platform/json_dialect.h"

#include <functional>
#include <optional>
#include <string>

namespace marivell {

enum class sound_engine_kind { ffplay, direct };

sound_engine_kind get_sound_engine();
void set_sound_engine(sound_engine_kind kind);
// Takes the engine that `app_settings` names (at start and after the settings dialog's
// save). GUI thread.
void apply_playback_engine_setting();

// With the built-in engine chosen: reads SDL's device list on a thread of its own (opening
// the audio system may take a while) and then refreshes the detail panel, which says
// whether the project's device exists. At start.
void start_output_device_lookup();
// Whether the chosen engine can play at all (ffplay: the program was found).
bool is_sound_engine_available();

// Starts a timeline clip at `offset_seconds` (limited to `duration_seconds` when that is
// known). Nothing when the sound could not be started at all (the caller warns); a file
// that cannot be played gives a sound that ends at once (the caller passes over it).
child_handle start_timeline_sound(const json& item, double offset_seconds, double duration_seconds);
// Starts a pon sound at the master volume of this moment.
child_handle start_pon_sound(const std::string& path);

// Asked once a timeline sound has ended by itself: true when it was never heard (the
// file could not be opened or decoded, or held no sound), so that a loop around it does
// not start it again and again. The built-in engine knows whether its voice reached the
// device; ffplay says nothing of it (it ends with status 0 on an unreadable file), so its
// run counts as nothing when it failed with a status, or when the probe of `item`'s file
// found no sound to play.
bool sound_played_nothing(const child_handle& sound, const json& item);

// Tells the engine which clip will follow `current` when it ends, so that the engine can
// open it ahead and make its first sample follow the last one of `current`. The next
// `start_timeline_sound` of the same clip at 0 then takes over the prepared sound.
// Nothing happens with an engine that cannot do it.
void prepare_next_timeline_sound(const child_handle& current, const json& item, double duration_seconds);
// Gives up a prepared sound that was not taken over.
void drop_prepared_timeline_sound();

// Brings a running timeline sound to the level that `item`'s volume and the master volume
// give now, in place, with a short ramp, and the sound prepared to follow it to its own
// clip's level. False when the engine cannot change a running sound (the caller restarts it
// at its position).
bool regain_timeline_sound(const child_handle& sound, const json& item);
// Brings the sound prepared to follow to the level its clip's volume and the master volume
// give now (a clip volume changed while the clip before plays). Nothing when none is.
void regain_prepared_timeline_sound();
// Where in its file the sound has got to, counted from the samples it handed to the device
// (a stopped sound: where it stopped). Nothing when the engine cannot say (ffplay).
std::optional<double> get_sound_played_seconds(const child_handle& sound);

// The built-in engine's lines of the pre-show check's report (output thread scheduling,
// "音切れ n 回"), each after a line break; empty with ffplay.
std::string build_sound_engine_report_lines();
// " | 音切れ n 回" when the built-in engine has had n > 0 gaps, else empty (the status line).
std::string get_underrun_status_text();
std::string build_underrun_text(unsigned long long underruns);
// Lets the built-in engine end the timeline's run when it finds its device gone (at start).
void watch_for_lost_devices();

// What a started sound plays, as either engine was asked for it.
struct sound_start_note {
    std::string path;
    double offset_seconds = 0.0;
    std::optional<std::string> filter;   // the "-af" text
};
// Called for every timeline and pon sound that either engine starts, on the starting
// thread, before the start (tests watch the engines through it). Nothing: no observer.
void set_sound_start_observer(std::function<void(const sound_start_note&)> observer);

// Ends every sound of the built-in engine and closes its devices (exit).
void shutdown_sound_engines();

}  // namespace marivell
