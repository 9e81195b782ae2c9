// OSC over UDP: a receiving thread takes datagrams on the configured port, drops those of
// senders outside the allow list and those that are not a known message with the right
// arguments (each counted), and posts the rest to the GUI thread, where they act through
// the window's own operations (remote_actions.h). Subscribers get the state of the run
// ("/marivell/state") at once and on every change, at most ten times a second.
//
// Thread contract: start, stop, the subscriptions and the state out run on the GUI
// thread; the receiving thread only reads the datagrams, decodes them (liblo), counts and
// posts. The counters are atomic and may be read from any thread.
#pragma once

#include "remote/address_allow_list.h"

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace marivell {

// Datagrams above this size are dropped unread (a real control message is far smaller).
inline constexpr size_t OSC_DATAGRAM_LIMIT = 4096;

enum class osc_message_kind {
    go, stop, stop_all, fade_all, next, previous, first, pon, pon_stop, master, jump, ping, subscribe, unsubscribe
};

// A message that passed the checks: what it asks and its argument.
struct osc_request {
    osc_message_kind kind = osc_message_kind::ping;
    int int_argument = 0;          // pon: slot; ping and subscribe: the port to answer to (0: the sender's)
    double real_argument = 0.0;    // master
    std::string text_argument;     // jump
};

enum class osc_drop_reason { none, not_allowed, malformed, unknown_address, wrong_arguments, refused };

// Decodes one datagram (liblo); `reason` says why nothing came back.
std::optional<osc_request> decode_osc_datagram(const std::uint8_t* data, size_t size, osc_drop_reason& reason);

struct osc_counts {
    unsigned long long accepted = 0;
    unsigned long long not_allowed = 0;
    unsigned long long malformed = 0;
    unsigned long long unknown_address = 0;
    unsigned long long wrong_arguments = 0;
    // Well-formed, but refused where it would act: a dialog or menu was open, the pon
    // number or the master volume out of range, the jump target named nothing.
    unsigned long long refused = 0;
    unsigned long long dropped() const { return not_allowed + malformed + unknown_address + wrong_arguments + refused; }
};
// Since the program started (across restarts of the receiver). Any thread.
osc_counts get_osc_counts();
void reset_osc_counts();

// The receiving side of one datagram from `source`, as the receiving thread runs it: the
// allow list, the size limit, the decode, the count, and the post of what passed. Tests
// and the fuzz target call it directly.
void receive_osc_datagram(const std::uint8_t* data, size_t size, const sockaddr* source, socklen_t source_size);

// Opens the port (this machine only when the allow list is empty, else every address) and
// starts the receiving thread; an earlier receiver is stopped first. False, and no
// receiver, when the port cannot be opened.
bool start_osc_receiver(int port, const std::vector<std::string>& allow_entries);
void stop_osc_receiver();
// The port being listened on, or nothing.
std::optional<int> get_osc_listening_port();

// The state message's arguments: current id, name, state word, time left (seconds, 0 when
// nothing with a length runs) and the GO text.
struct remote_state {
    std::string current_id;
    std::string name;
    std::string state_word;
    double time_left_seconds = 0.0;
    std::string go_text;
    bool operator==(const remote_state&) const = default;
};
remote_state build_remote_state();
size_t get_osc_subscriber_count();

}  // namespace marivell
