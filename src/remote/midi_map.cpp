/*
 * Opens a virtual MIDI input port and turns its messages into remote commands. RtMidi's thread
 * decodes each message with read_midi_message and posts the result; on the GUI thread
 * handle_midi_press gives it to a waiting learn function or looks up its binding in the settings
 * and performs the command. The port, the learn function and the opening error text are shared
 * without a lock, because they belong to the GUI thread; only the counter is atomic.
 */
#include "remote/midi_map.h"

#include "catalogue/catalogue.h"
#include "remote/remote_actions.h"
#include "shell/app_settings.h"
#include "shell/app_state.h"
#include "shell/gui_post.h"

#include <rtmidi/RtMidi.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>

namespace marivell {

namespace {

// Empty means that no learn is waiting.
std::function<void(const midi_trigger&)> midi_learn;   // GUI thread
std::unique_ptr<RtMidiIn> midi_port;                    // GUI thread
std::atomic<unsigned long long> midi_press_count{0};

// A key that is not in the table gets the table's size, and so sorts behind the known ones.
size_t table_position(const std::string& key) {
    return static_cast<size_t>(std::find(MIDI_ACTION_KEYS.begin(), MIDI_ACTION_KEYS.end(), key) - MIDI_ACTION_KEYS.begin());
}

// RtMidi's thread: decode and post, nothing more.
void on_midi_message(double /*stamp*/, std::vector<unsigned char>* message, void* /*user*/) {
    if (!message) return;
    auto press = read_midi_message(std::vector<std::uint8_t>(message->begin(), message->end()));
    if (!press) return;
    midi_press_count.fetch_add(1);
    post_to_gui([press = *press] { handle_midi_press(press); });
}

// RtMidi reports problems here instead of throwing once a callback is set: while the port
// opens (on the GUI thread) they mean that it did not open; later ones (a JACK server that
// went away) leave the port closed to input until it is opened again.
std::string* opening_error = nullptr;   // GUI thread, while a port opens

void on_midi_error(RtMidiError::Type, const std::string& text, void*) {
    // The first error is kept, later ones are often its consequences. An empty text becomes
    // "MIDI", since start_midi_input takes an empty text to mean that the port opened.
    if (opening_error && opening_error->empty()) *opening_error = text.empty() ? "MIDI" : text;
}

}  // namespace

// The status byte holds the kind in its high half and the channel, counted from 0, in its low
// half. The bytes 90 3c 64 (hex) give a press of note 60 on channel 1.
std::optional<midi_press> read_midi_message(const std::vector<std::uint8_t>& bytes) {
    if (bytes.size() < 3) return std::nullopt;
    const int status = bytes[0] & 0xf0;
    const int channel = (bytes[0] & 0x0f) + 1;
    // MIDI data bytes have the top bit clear; a set one belongs to a status byte.
    if ((bytes[1] & 0x80) || (bytes[2] & 0x80)) return std::nullopt;
    midi_press press;
    press.trigger.channel = channel;
    press.trigger.number = bytes[1];
    switch (status) {
        case 0x90:
            press.trigger.kind = midi_trigger_kind::note_on;
            press.pressed = bytes[2] > 0;
            return press;
        case 0x80:
            // A note-off carries the kind note_on too, so press and release of one key have equal
            // triggers.
            press.trigger.kind = midi_trigger_kind::note_on;
            press.pressed = false;
            return press;
        case 0xb0:
            press.trigger.kind = midi_trigger_kind::control_change;
            press.pressed = bytes[2] >= 64;
            return press;
        default: return std::nullopt;
    }
}

std::optional<std::string> find_midi_action(const std::vector<midi_binding>& map, const midi_trigger& trigger) {
    for (const midi_binding& binding : map)
        if (binding.trigger == trigger) return binding.action_key;
    return std::nullopt;
}

void assign_midi_trigger(std::vector<midi_binding>& map, const std::string& action_key, const midi_trigger& trigger) {
    if (!is_midi_action_key(action_key)) return;
    // One pass removes both conflicts. If A has note 60 and B has CC 64, giving note 60 to B drops
    // both entries, and the push below leaves B alone with note 60.
    std::erase_if(map, [&](const midi_binding& b) { return b.trigger == trigger || b.action_key == action_key; });
    map.push_back({action_key, trigger});
    std::stable_sort(map.begin(), map.end(), [](const midi_binding& a, const midi_binding& b) {
        return table_position(a.action_key) < table_position(b.action_key);
    });
}

void clear_midi_trigger(std::vector<midi_binding>& map, const std::string& action_key) {
    std::erase_if(map, [&](const midi_binding& b) { return b.action_key == action_key; });
}

std::string describe_midi_trigger(const midi_trigger& trigger) {
    const std::string kind =
        trigger.kind == midi_trigger_kind::note_on ? lang_get("midi_trigger_note", "ノート") : std::string("CC");
    return format_text("{} {} (ch {})", kind, trigger.number, trigger.channel);
}

void handle_midi_press(const midi_press& press) {
    // Releases stop here, before the learn, so letting go of a button neither ends a learn nor
    // runs an action.
    if (app_state.closing.load() || !press.pressed) return;
    if (midi_learn) {
        // The function is taken out before it is called, so that it can itself start the next
        // learn without that being wiped afterwards. A moved-from std::function has no specified
        // content, hence the explicit nullptr.
        auto learn = std::move(midi_learn);
        midi_learn = nullptr;
        learn(press.trigger);
        return;
    }
    auto key = find_midi_action(app_settings.midi_map, press.trigger);
    if (!key) return;
    if (auto command = get_midi_action_command(*key)) perform_remote_command(*command);
}

void learn_next_midi_trigger(std::function<void(const midi_trigger&)> learn) { midi_learn = std::move(learn); }

bool is_midi_learning() { return static_cast<bool>(midi_learn); }

bool start_midi_input(midi_system system, std::string* error) {
    // The earlier port goes even if the new one then fails to open.
    stop_midi_input();
    RtMidi::Api api = RtMidi::UNSPECIFIED;
    if (system == midi_system::alsa) api = RtMidi::LINUX_ALSA;
    if (system == midi_system::jack) api = RtMidi::UNIX_JACK;
    // Without a sequencer device ALSA has no port to give; a JACK server may.
    if (system == midi_system::automatic)
        api = std::filesystem::exists("/dev/snd/seq") ? RtMidi::LINUX_ALSA : RtMidi::UNIX_JACK;
    std::string failure_text;
    try {
        auto port = std::make_unique<RtMidiIn>(api, "Marivell");
        // This points at a local variable, so it must be null again before the function returns,
        // both on the normal way and after an exception.
        opening_error = &failure_text;
        // Set before the port opens, so that opening problems arrive in failure_text. The
        // constructor above has no callback yet and can still throw, which the catch handles.
        port->setErrorCallback(on_midi_error, nullptr);
        port->openVirtualPort("Marivell");
        port->ignoreTypes(true, true, true);
        port->setCallback(on_midi_message, nullptr);
        opening_error = nullptr;
        if (failure_text.empty()) {
            midi_port = std::move(port);
            return true;
        }
    } catch (const RtMidiError& failure) {
        failure_text = failure.getMessage();
    }
    opening_error = nullptr;
    if (error) *error = failure_text;
    return false;
}

void stop_midi_input() {
    if (!midi_port) return;
    try {
        // The callback goes first, so that no message comes in while the port closes. An error in
        // either call does not keep the port object from being released below.
        midi_port->cancelCallback();
        midi_port->closePort();
    } catch (const RtMidiError&) {
    }
    midi_port.reset();
}

bool is_midi_input_open() { return midi_port != nullptr; }

unsigned long long get_midi_press_count() { return midi_press_count.load(); }

}  // namespace marivell
