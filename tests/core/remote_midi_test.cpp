// MIDI in: the reading of messages, the assignments and the learn, and a real input port
// driven through JACK (a server with the dummy backend, started here) and through ALSA's
// sequencer where the machine has one.
#include "edit_fixture.h"

#include "remote/midi_map.h"

#include <rtmidi/RtMidi.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace marivell::test {
namespace {

midi_trigger note(int channel, int number) { return {midi_trigger_kind::note_on, channel, number}; }
midi_trigger cc(int channel, int number) { return {midi_trigger_kind::control_change, channel, number}; }

TEST(midi_map, messages_presses_and_releases) {
    struct row {
        std::vector<std::uint8_t> bytes;
        std::optional<midi_trigger> trigger;
        bool pressed;
    };
    const row rows[] = {
        {{0x90, 60, 100}, note(1, 60), true},
        {{0x9f, 0, 1}, note(16, 0), true},
        {{0x90, 60, 0}, note(1, 60), false},   // note-on with velocity 0 is a release
        {{0x80, 60, 64}, note(1, 60), false},
        {{0xb9, 64, 127}, cc(10, 64), true},   // a foot switch down
        {{0xb9, 64, 0}, cc(10, 64), false},    // and up
        {{0xb0, 7, 63}, cc(1, 7), false},
        {{0xb0, 7, 64}, cc(1, 7), true},
        {{0xc0, 5}, std::nullopt, false},      // program change
        {{0xf8}, std::nullopt, false},         // clock
        {{0xe0, 0, 64}, std::nullopt, false},  // pitch bend
        {{0x90, 200, 1}, std::nullopt, false}, // a data byte with the top bit
        {{}, std::nullopt, false},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(i);
        auto press = read_midi_message(rows[i].bytes);
        ASSERT_EQ(press.has_value(), rows[i].trigger.has_value());
        if (!press) continue;
        EXPECT_EQ(press->trigger, *rows[i].trigger);
        EXPECT_EQ(press->pressed, rows[i].pressed);
    }
}

TEST(midi_map, one_message_one_action_in_the_table_order) {
    std::vector<midi_binding> map;
    assign_midi_trigger(map, "pon_stop", cc(1, 20));
    assign_midi_trigger(map, "go", note(1, 60));
    assign_midi_trigger(map, "next", note(1, 62));
    assign_midi_trigger(map, "launch", note(1, 70));   // no such action
    EXPECT_EQ(map, (std::vector<midi_binding>{{"go", note(1, 60)}, {"next", note(1, 62)}, {"pon_stop", cc(1, 20)}}));
    // The same note taken for another action leaves the first; an action gets one trigger.
    assign_midi_trigger(map, "stop", note(1, 60));
    assign_midi_trigger(map, "next", note(2, 62));
    EXPECT_EQ(map, (std::vector<midi_binding>{{"stop", note(1, 60)}, {"next", note(2, 62)}, {"pon_stop", cc(1, 20)}}));
    EXPECT_EQ(find_midi_action(map, note(1, 60)), "stop");
    EXPECT_FALSE(find_midi_action(map, note(1, 62)));   // another channel
    EXPECT_FALSE(find_midi_action(map, cc(1, 60)));     // a controller is not the note
    clear_midi_trigger(map, "stop");
    EXPECT_FALSE(find_midi_action(map, note(1, 60)));
    EXPECT_EQ(describe_midi_trigger(cc(10, 64)), "CC 64 (ch 10)");
    EXPECT_EQ(describe_midi_trigger(note(1, 60)), "ノート 60 (ch 1)");
}

class midi_action_test : public edit_test {
protected:
    void TearDown() override {
        learn_next_midi_trigger(nullptr);
        stop_midi_input();
        edit_test::TearDown();
    }
};

TEST_F(midi_action_test, a_press_runs_its_action_and_a_learn_takes_the_next_one) {
    set_five_items();
    app_settings.midi_map = {{"next", note(1, 62)}, {"first", cc(1, 20)}};
    handle_midi_press({note(1, 62), true});
    handle_midi_press({note(1, 62), false});   // the release does nothing more
    EXPECT_EQ(playback_state.current_index, 1);
    handle_midi_press({note(1, 63), true});    // not assigned
    EXPECT_EQ(playback_state.current_index, 1);

    std::optional<midi_trigger> learned;
    learn_next_midi_trigger([&](const midi_trigger& trigger) { learned = trigger; });
    EXPECT_TRUE(is_midi_learning());
    handle_midi_press({note(1, 62), false});   // a release is not learned
    EXPECT_FALSE(learned);
    handle_midi_press({note(1, 62), true});    // taken by the learn, not acted on
    EXPECT_EQ(learned, note(1, 62));
    EXPECT_EQ(playback_state.current_index, 1);
    EXPECT_FALSE(is_midi_learning());
    handle_midi_press({cc(1, 20), true});
    EXPECT_EQ(playback_state.current_index, 0);
}

// A JACK server of this test's own (its own name, so that it meets no other), with the
// dummy backend: no sound card needed.
class jack_server {
public:
    jack_server() {
        const std::string name = "marivell-test-" + std::to_string(::getpid());
        ::setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
        ::setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
        const char* argv[] = {"jackd", "-r", "-d", "dummy", nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        started_ = posix_spawnp(&pid_, "jackd", &actions, nullptr, const_cast<char**>(argv), environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~jack_server() {
        if (!started_) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        for (int i = 0; i < 50 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (::waitpid(pid_, &status, WNOHANG) == 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        }
        ::unsetenv("JACK_DEFAULT_SERVER");
    }
    bool started() const { return started_; }

private:
    pid_t pid_ = 0;
    bool started_ = false;
};

// Sends through `api` to the port "Marivell" and checks what the program does with it.
void drive_port(RtMidi::Api api, const std::function<bool()>& port_opened) {
    ASSERT_TRUE(port_opened());
    RtMidiOut out(api, "marivell-test-sender");
    std::optional<unsigned> target;
    for (unsigned i = 0; i < out.getPortCount(); ++i)
        if (out.getPortName(i).find("Marivell") != std::string::npos) target = i;
    ASSERT_TRUE(target) << "no port named Marivell";
    out.openPort(*target);
    auto send = [&out](std::vector<unsigned char> bytes) { out.sendMessage(&bytes); };

    app_settings.midi_map = {{"next", note(1, 62)}};
    send({0x90, 62, 100});
    send({0x80, 62, 0});
    ASSERT_TRUE(process_events_until([] { return playback_state.current_index == 1; }));
    std::optional<midi_trigger> learned;
    learn_next_midi_trigger([&](const midi_trigger& trigger) { learned = trigger; });
    send({0xb3, 64, 127});
    ASSERT_TRUE(process_events_until([&] { return learned.has_value(); }));
    EXPECT_EQ(*learned, cc(4, 64));
    EXPECT_EQ(playback_state.current_index, 1);
}

TEST_F(midi_action_test, a_real_port_through_jack) {
    if (!find_program_on_path("jackd")) GTEST_SKIP() << "jackd is missing (Debian package jackd2)";
    jack_server server;
    ASSERT_TRUE(server.started());
    set_five_items();
    drive_port(RtMidi::UNIX_JACK, [] {
        // The server takes a moment to come up on a busy machine.
        std::string error;
        for (int attempt = 0; attempt < 100; ++attempt) {
            if (start_midi_input(midi_system::jack, &error)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ADD_FAILURE() << error;
        return false;
    });
}

TEST_F(midi_action_test, a_real_port_through_the_alsa_sequencer) {
    if (!std::filesystem::exists("/dev/snd/seq")) GTEST_SKIP() << "this machine has no ALSA sequencer (/dev/snd/seq)";
    set_five_items();
    drive_port(RtMidi::LINUX_ALSA, [] { return start_midi_input(midi_system::alsa); });
}

TEST_F(midi_action_test, no_midi_system_is_reported_not_thrown) {
    // No JACK server under this name: the port does not open, and says why.
    ::setenv("JACK_DEFAULT_SERVER", "marivell-test-nobody", 1);
    std::string error;
    EXPECT_FALSE(start_midi_input(midi_system::jack, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(is_midi_input_open());
    ::unsetenv("JACK_DEFAULT_SERVER");
}

}  // namespace
}  // namespace marivell::test
