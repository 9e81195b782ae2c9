/*
 * Receives OSC messages over UDP, runs them as remote commands and sends the cue state to
 * subscribers. A receiver thread checks each datagram's sender, decodes it and posts the request;
 * the GUI thread carries it out, answers pings and keeps the subscriber list. Both sides share an
 * osc_link, whose stopping flag and weak references let requests still queued when the port closes
 * fall away. Starting closes an earlier port first, and stopping joins the thread before it clears
 * what the GUI thread owns. Each outcome that is counted goes into a set of atomic counters.
 */
#include "remote/osc_receiver.h"

#include "media/media_metadata.h"
#include "playback/playback_state.h"
#include "playback/run_status.h"
#include "remote/remote_actions.h"
#include "shell/app_state.h"
#include "shell/gui_post.h"
#include "timeline/item_fields.h"
#include "timeline/project_model.h"

#include <lo/lo_lowlevel.h>

#include <QTimer>

#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

namespace marivell {

namespace {

constexpr size_t SUBSCRIBER_LIMIT = 32;
constexpr int STATE_INTERVAL_MS = 100;   // at most ten state messages a second

struct osc_counters {
    std::atomic<unsigned long long> accepted{0};
    std::atomic<unsigned long long> not_allowed{0};
    std::atomic<unsigned long long> malformed{0};
    std::atomic<unsigned long long> unknown_address{0};
    std::atomic<unsigned long long> wrong_arguments{0};
    std::atomic<unsigned long long> refused{0};
};
// Allocated and not deleted, so the counters stay valid even for code that runs while static
// objects are being destroyed.
osc_counters& counters = *new osc_counters();

void count_drop(osc_drop_reason reason) {
    switch (reason) {
        case osc_drop_reason::not_allowed: counters.not_allowed.fetch_add(1); break;
        case osc_drop_reason::malformed: counters.malformed.fetch_add(1); break;
        case osc_drop_reason::unknown_address: counters.unknown_address.fetch_add(1); break;
        case osc_drop_reason::wrong_arguments: counters.wrong_arguments.fetch_add(1); break;
        case osc_drop_reason::refused: counters.refused.fetch_add(1); break;
        case osc_drop_reason::none: break;
    }
}

// A sender's address with the port to answer to.
struct osc_peer {
    sockaddr_storage address{};
    socklen_t size = 0;
    // Compares the raw socket address over its used size, so the port counts as well: two programs
    // on one host are two peers.
    bool operator==(const osc_peer& other) const {
        return size == other.size && std::memcmp(&address, &other.address, size) == 0;
    }
};

void set_peer_port(osc_peer& peer, int port) {
    // Zero stands for a request that named no port; the answer then goes to the port the datagram
    // came from.
    if (port <= 0) return;
    if (peer.address.ss_family == AF_INET)
        reinterpret_cast<sockaddr_in*>(&peer.address)->sin_port = htons(static_cast<uint16_t>(port));
    if (peer.address.ss_family == AF_INET6)
        reinterpret_cast<sockaddr_in6*>(&peer.address)->sin6_port = htons(static_cast<uint16_t>(port));
}

// One open port. The allow list and the socket are fixed for its life; the subscribers
// and the state timer belong to the GUI thread.
struct osc_link {
    int socket_fd = -1;
    // An eventfd that stop_osc_receiver writes to, to get the thread out of a poll without a
    // timeout.
    int wake_fd = -1;
    int port = 0;
    std::vector<address_prefix> allow;
    // Set once and not cleared: a new start makes a new link. Read by the receiver loop, by posted
    // requests and before each send.
    std::atomic<bool> stopping{false};
    std::thread receiver;
    // GUI thread only.
    std::vector<osc_peer> subscribers;
    std::unique_ptr<QTimer> state_timer;
    std::optional<remote_state> last_sent_state;

    // The receiver thread holds a shared_ptr to its link, so the descriptors cannot be closed, and
    // their numbers reused, while it still polls them.
    ~osc_link() {
        if (socket_fd >= 0) ::close(socket_fd);
        if (wake_fd >= 0) ::close(wake_fd);
    }
};

// Guards the pointer only, not the content of the link.
std::mutex link_mutex;
std::shared_ptr<osc_link> current_link;   // under link_mutex

std::shared_ptr<osc_link> get_current_link() {
    std::lock_guard lock(link_mutex);
    return current_link;
}

// ---- decoding ----

struct message_rule {
    const char* address;
    osc_message_kind kind;
};

const message_rule MESSAGE_RULES[] = {
    {"/marivell/go", osc_message_kind::go},
    {"/marivell/stop", osc_message_kind::stop},
    {"/marivell/stop_all", osc_message_kind::stop_all},
    {"/marivell/fade_all", osc_message_kind::fade_all},
    {"/marivell/next", osc_message_kind::next},
    {"/marivell/previous", osc_message_kind::previous},
    {"/marivell/first", osc_message_kind::first},
    {"/marivell/pon", osc_message_kind::pon},
    {"/marivell/pon_stop", osc_message_kind::pon_stop},
    {"/marivell/master", osc_message_kind::master},
    {"/marivell/jump", osc_message_kind::jump},
    {"/marivell/ping", osc_message_kind::ping},
    {"/marivell/subscribe", osc_message_kind::subscribe},
    {"/marivell/unsubscribe", osc_message_kind::unsubscribe},
};

bool is_number_type(char type) { return type == LO_INT32 || type == LO_FLOAT || type == LO_DOUBLE || type == LO_INT64; }

double number_value(char type, const lo_arg* arg) {
    switch (type) {
        case LO_INT32: return arg->i;
        case LO_FLOAT: return arg->f;
        case LO_DOUBLE: return arg->d;
        case LO_INT64: return static_cast<double>(arg->h);
        default: return std::nan("");
    }
}

// What a message without arguments accepts: nothing, or one number or truth value as a
// button sends it, acting on press (not zero) and not on release (zero).
enum class press { act, release, wrong };

// No argument, true or 1.0 act; false, 0 or 0.0 are a release; a text or two arguments are wrong.
press read_button_arguments(const std::string& types, lo_arg** argv) {
    if (types.empty()) return press::act;
    if (types.size() != 1) return press::wrong;
    if (types[0] == LO_TRUE) return press::act;
    if (types[0] == LO_FALSE) return press::release;
    if (!is_number_type(types[0])) return press::wrong;
    const double value = number_value(types[0], argv[0]);
    // NaN differs from 0.0 and would otherwise pass as a press.
    if (std::isnan(value)) return press::wrong;
    return value != 0.0 ? press::act : press::release;
}

// Whole numbers in `low`..`high`, as an int or as a float that holds one.
std::optional<int> read_whole_argument(char type, const lo_arg* arg, int low, int high) {
    if (!is_number_type(type)) return std::nullopt;
    const double value = number_value(type, arg);
    // The range is checked before the cast, because converting a double that does not fit an int
    // is undefined. With 1..12, 3 and 3.0 give 3, while 3.5, 13 and infinity give nothing.
    if (!std::isfinite(value) || value != std::floor(value) || value < low || value > high) return std::nullopt;
    return static_cast<int>(value);
}

bool read_arguments(osc_request& request, const std::string& types, lo_arg** argv) {
    switch (request.kind) {
        case osc_message_kind::pon: {
            if (types.size() != 1) return false;
            auto slot = read_whole_argument(types[0], argv[0], 1, 12);
            if (!slot) return false;
            request.int_argument = *slot;
            return true;
        }
        case osc_message_kind::master: {
            if (types.size() != 1 || !is_number_type(types[0])) return false;
            const double value = number_value(types[0], argv[0]);
            // The finite test is what refuses NaN: both range comparisons are false for it.
            if (!std::isfinite(value) || value < 0.0 || value > 200.0) return false;
            request.real_argument = value;
            return true;
        }
        case osc_message_kind::jump:
            // Exactly one argument of type string; a number is not turned into a text.
            if (types != "s") return false;
            request.text_argument = &argv[0]->s;
            return !request.text_argument.empty();
        case osc_message_kind::ping:
        case osc_message_kind::subscribe:
        case osc_message_kind::unsubscribe: {
            // The port is optional here; int_argument then keeps its default.
            if (types.empty()) return true;
            if (types.size() != 1) return false;
            auto port = read_whole_argument(types[0], argv[0], 1, 65535);
            if (!port) return false;
            request.int_argument = *port;
            return true;
        }
        default: return false;
    }
}

struct lo_message_holder {
    lo_message message = nullptr;
    ~lo_message_holder() {
        if (message) lo_message_free(message);
    }
};

}  // namespace

// The caller learns why nothing came back from `reason`, which is set ahead to the failure that
// the next steps can meet: malformed until the address is read, then wrong_arguments, and none at
// the end. An empty result with the reason none is a button's release, which count_drop leaves
// uncounted.
std::optional<osc_request> decode_osc_datagram(const std::uint8_t* data, size_t size, osc_drop_reason& reason) {
    reason = osc_drop_reason::malformed;
    // OSC pads its parts to four bytes, so any other size cannot be a whole message. The test for
    // an empty datagram must come before data[0] is read.
    if (!data || size == 0 || size > OSC_DATAGRAM_LIMIT || size % 4 != 0) return std::nullopt;
    // A bundle is not a control message: the sender is told nothing, the packet counted.
    if (data[0] != '/') return std::nullopt;
    // liblo reads from a buffer of its own.
    std::vector<std::uint8_t> buffer(data, data + size);
    int result = 0;
    // The holder frees the message on each of the returns below.
    lo_message_holder holder{lo_message_deserialise(buffer.data(), size, &result)};
    if (!holder.message || result != 0) return std::nullopt;
    // The decode checked that the address is a padded, terminated text at the start.
    const std::string address(reinterpret_cast<const char*>(buffer.data()), strnlen(reinterpret_cast<const char*>(buffer.data()), size));
    const message_rule* rule = nullptr;
    for (const message_rule& candidate : MESSAGE_RULES)
        if (address == candidate.address) rule = &candidate;
    if (!rule) {
        reason = osc_drop_reason::unknown_address;
        return std::nullopt;
    }
    const char* type_text = lo_message_get_types(holder.message);
    const std::string types = type_text ? type_text : "";
    lo_arg** argv = lo_message_get_argv(holder.message);
    osc_request request;
    request.kind = rule->kind;
    reason = osc_drop_reason::wrong_arguments;
    switch (rule->kind) {
        case osc_message_kind::pon:
        case osc_message_kind::master:
        case osc_message_kind::jump:
        case osc_message_kind::ping:
        case osc_message_kind::subscribe:
        case osc_message_kind::unsubscribe:
            if (!read_arguments(request, types, argv)) return std::nullopt;
            break;
        default: {
            const press pressed = read_button_arguments(types, argv);
            if (pressed == press::wrong) return std::nullopt;
            // A button's release is a well-formed message that asks for nothing.
            if (pressed == press::release) {
                reason = osc_drop_reason::none;
                return std::nullopt;
            }
        }
    }
    reason = osc_drop_reason::none;
    return request;
}

osc_counts get_osc_counts() {
    return {counters.accepted.load(),        counters.not_allowed.load(),     counters.malformed.load(),
            counters.unknown_address.load(), counters.wrong_arguments.load(), counters.refused.load()};
}

void reset_osc_counts() {
    for (auto* counter : {&counters.accepted, &counters.not_allowed, &counters.malformed, &counters.unknown_address,
                          &counters.wrong_arguments, &counters.refused})
        counter->store(0);
}

// ---- answers and state out (GUI thread) ----

namespace {

// Runs on the GUI thread, so MSG_DONTWAIT matters: a slow network must not hold up the window. The
// answer leaves from the listening socket, so the peer sees it come from the port it wrote to.
void send_message(const osc_link& link, const osc_peer& peer, const char* path, lo_message message) {
    if (link.socket_fd < 0 || link.stopping.load()) return;
    const size_t length = lo_message_length(message, path);
    std::vector<std::uint8_t> bytes(length);
    if (!lo_message_serialise(message, path, bytes.data(), nullptr)) return;
    // A full send buffer or an unreachable subscriber loses this message only.
    (void)::sendto(link.socket_fd, bytes.data(), bytes.size(), MSG_DONTWAIT,
                   reinterpret_cast<const sockaddr*>(&peer.address), peer.size);
}

void send_state(const osc_link& link, const osc_peer& peer, const remote_state& state) {
    // Listeners read the values by position: id, name, state word, seconds left as a float, GO
    // text. Changing the order or a type breaks them.
    lo_message_holder holder{lo_message_new()};
    lo_message_add_string(holder.message, state.current_id.c_str());
    lo_message_add_string(holder.message, state.name.c_str());
    lo_message_add_string(holder.message, state.state_word.c_str());
    lo_message_add_float(holder.message, static_cast<float>(state.time_left_seconds));
    lo_message_add_string(holder.message, state.go_text.c_str());
    send_message(link, peer, "/marivell/state", holder.message);
}

// The time left moves on all the time; a tenth of a second is a change worth telling.
bool state_changed(const std::optional<remote_state>& before, const remote_state& now) {
    if (!before) return true;
    remote_state a = *before;
    remote_state b = now;
    // Rounded copies are compared, the originals stay exact. 12.34 and 12.26 seconds both become
    // 123 tenths and send nothing; 12.24 becomes 122 and is sent.
    a.time_left_seconds = std::round(a.time_left_seconds * 10.0);
    b.time_left_seconds = std::round(b.time_left_seconds * 10.0);
    return !(a == b);
}

void send_state_to_subscribers(osc_link& link) {
    if (link.subscribers.empty()) {
        // The timer stops itself at its first tick without subscribers; the next subscribe starts
        // it again.
        if (link.state_timer) link.state_timer->stop();
        return;
    }
    const remote_state state = build_remote_state();
    if (!state_changed(link.last_sent_state, state)) return;
    link.last_sent_state = state;
    for (const osc_peer& peer : link.subscribers) send_state(link, peer, state);
}

void subscribe(const std::shared_ptr<osc_link>& link, const osc_peer& peer) {
    // A peer already in the list may subscribe again even when the list is full: it is not added
    // twice, but gets the current state anew.
    if (std::find(link->subscribers.begin(), link->subscribers.end(), peer) == link->subscribers.end()) {
        if (link->subscribers.size() >= SUBSCRIBER_LIMIT) {
            count_drop(osc_drop_reason::refused);
            return;
        }
        link->subscribers.push_back(peer);
    }
    // A newcomer gets the state at once, since the timer sends only changes.
    send_state(*link, peer, build_remote_state());
    if (!link->state_timer) {
        link->state_timer = std::make_unique<QTimer>();
        link->state_timer->setInterval(STATE_INTERVAL_MS);
        // The link owns the timer and the timer owns this lambda; a shared_ptr in it would be a
        // cycle that keeps the link alive.
        std::weak_ptr<osc_link> weak = link;
        QObject::connect(link->state_timer.get(), &QTimer::timeout, [weak] {
            if (auto alive = weak.lock()) send_state_to_subscribers(*alive);
        });
    }
    // last_sent_state is shared by all subscribers, so it is set only when the timer starts.
    // Setting it while the timer runs could hide from the earlier subscribers a change they have
    // not been sent yet.
    if (!link->state_timer->isActive()) {
        link->last_sent_state = build_remote_state();
        link->state_timer->start();
    }
    counters.accepted.fetch_add(1);
}

remote_command command_of(const osc_request& request) {
    remote_command command;
    switch (request.kind) {
        case osc_message_kind::go: command.action = remote_action::go; break;
        case osc_message_kind::stop: command.action = remote_action::stop; break;
        case osc_message_kind::stop_all: command.action = remote_action::stop_all; break;
        case osc_message_kind::fade_all: command.action = remote_action::fade_all; break;
        case osc_message_kind::next: command.action = remote_action::next; break;
        case osc_message_kind::previous: command.action = remote_action::previous; break;
        case osc_message_kind::first: command.action = remote_action::first; break;
        case osc_message_kind::pon: command.action = remote_action::pon; break;
        case osc_message_kind::pon_stop: command.action = remote_action::pon_stop; break;
        case osc_message_kind::master: command.action = remote_action::master; break;
        case osc_message_kind::jump: command.action = remote_action::jump; break;
        default: break;
    }
    // Copied for each kind; where the message carried no such argument, the request's default goes
    // along.
    command.pon_slot = request.int_argument;
    command.master_percent = request.real_argument;
    command.jump_target = request.text_argument;
    return command;
}

void handle_request(const std::shared_ptr<osc_link>& link, const osc_request& request, osc_peer peer) {
    // Requests may still be queued when the application begins to close; they are dropped
    // uncounted.
    if (app_state.closing.load()) return;
    switch (request.kind) {
        case osc_message_kind::ping: {
            set_peer_port(peer, request.int_argument);
            lo_message_holder holder{lo_message_new()};
            // Without an open port there is no socket to answer from, but the ping still counts as
            // accepted.
            if (link) send_message(*link, peer, "/marivell/pong", holder.message);
            counters.accepted.fetch_add(1);
            return;
        }
        case osc_message_kind::subscribe:
            set_peer_port(peer, request.int_argument);
            if (link) subscribe(link, peer);
            return;
        case osc_message_kind::unsubscribe:
            set_peer_port(peer, request.int_argument);
            // Removes only an exact match of address and port, so a sender that subscribed with a
            // port argument must name the same port here. An unknown peer is no error.
            if (link) std::erase(link->subscribers, peer);
            counters.accepted.fetch_add(1);
            return;
        default: break;
    }
    if (perform_remote_command(command_of(request)) == remote_outcome::done) counters.accepted.fetch_add(1);
    else count_drop(osc_drop_reason::refused);
}

// Shared by the receiver thread and receive_osc_datagram, where `link` may be null. The sender is
// checked before the content is looked at, so a malformed packet from a stranger counts as
// not_allowed.
void receive_on_link(const std::shared_ptr<osc_link>& link, const std::vector<address_prefix>& allow,
                     const std::uint8_t* data, size_t size, const sockaddr* source, socklen_t source_size) {
    auto sender = address_of_socket(source);
    if (!sender || !is_address_allowed(allow, *sender)) {
        count_drop(osc_drop_reason::not_allowed);
        return;
    }
    osc_drop_reason reason = osc_drop_reason::none;
    auto request = decode_osc_datagram(data, size, reason);
    if (!request) {
        count_drop(reason);
        return;
    }
    osc_peer peer;
    // Limits the copy to the storage, whatever size the caller gives.
    peer.size = std::min<socklen_t>(source_size, sizeof(peer.address));
    std::memcpy(&peer.address, source, peer.size);
    std::weak_ptr<osc_link> weak = link;
    // An expired weak_ptr looks the same as one made from a null link. This flag tells a port that
    // has closed since, whose request is dropped, from a datagram handed in with no port open,
    // whose request still runs.
    const bool from_port = link != nullptr;
    post_to_gui([weak, from_port, request = std::move(*request), peer] {
        std::shared_ptr<osc_link> alive = weak.lock();
        // The operator closed the port meanwhile: what it let in goes with it.
        if (from_port && (!alive || alive->stopping.load())) return;
        handle_request(alive, request, peer);
    });
}

void run_receiver(std::shared_ptr<osc_link> link) {
    std::vector<std::uint8_t> buffer(65536);
    pollfd watched[2] = {{link->socket_fd, POLLIN, 0}, {link->wake_fd, POLLIN, 0}};
    while (!link->stopping.load()) {
        // Waits without a timeout for a datagram or the wake descriptor. An interrupted poll is
        // tried again; another error ends the thread.
        if (::poll(watched, 2, -1) < 0 && errno != EINTR) return;
        if (watched[1].revents) return;
        // Everything that waits, so that a burst leaves the kernel's buffer at once.
        while (!link->stopping.load()) {
            sockaddr_storage source{};
            // recvfrom overwrites this with the real address size, so it must be set anew for each
            // call.
            socklen_t source_size = sizeof(source);
            const ssize_t got = ::recvfrom(link->socket_fd, buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_TRUNC,
                                           reinterpret_cast<sockaddr*>(&source), &source_size);
            // Usually just that the queue is empty; either way the loop returns to poll.
            if (got < 0) break;
            // MSG_TRUNC gives the datagram's real size: one larger than the buffer is cut.
            const size_t size = static_cast<size_t>(got) > buffer.size() ? OSC_DATAGRAM_LIMIT + 1 : static_cast<size_t>(got);
            receive_on_link(link, link->allow, buffer.data(), size, reinterpret_cast<sockaddr*>(&source), source_size);
        }
    }
}

int open_socket(int port) {
    int fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd >= 0) {
        // With V6ONLY off, one IPv6 socket takes IPv4 senders too; they appear as ::ffff:a.b.c.d,
        // the form the allow list uses.
        int off = 0;
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof(off));
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_any;
        address.sin6_port = htons(static_cast<uint16_t>(port));
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) return fd;
        ::close(fd);
        if (errno == EADDRINUSE || errno == EACCES) return -1;
    }
    // No IPv6 on this machine.
    fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) return fd;
    ::close(fd);
    return -1;
}

// A burst of messages must wait in the kernel until the thread takes it.
void enlarge_receive_buffer(int fd) {
    // SO_RCVBUFFORCE can go beyond the system's limit but needs a privilege; SO_RCVBUF is the
    // fallback and is capped at that limit. If both fail, the port works with the default size.
    const int size = 4 * 1024 * 1024;
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof(size)) != 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
}

}  // namespace

void receive_osc_datagram(const std::uint8_t* data, size_t size, const sockaddr* source, socklen_t source_size) {
    std::shared_ptr<osc_link> link = get_current_link();
    // With no port open, only this machine's own addresses are let in. The list is built at the
    // first call and then reused.
    static const std::vector<address_prefix> this_machine = build_allow_list({});
    receive_on_link(link, link ? link->allow : this_machine, data, size, source, source_size);
}

bool start_osc_receiver(int port, const std::vector<std::string>& allow_entries) {
    // The earlier port is closed before anything is checked, so a bad port number or a failed bind
    // leaves no port open.
    stop_osc_receiver();
    if (port < 1 || port > 65535) return false;
    auto link = std::make_shared<osc_link>();
    link->port = port;
    link->allow = build_allow_list(allow_entries);
    link->socket_fd = open_socket(port);
    if (link->socket_fd < 0) return false;
    enlarge_receive_buffer(link->socket_fd);
    link->wake_fd = ::eventfd(0, EFD_CLOEXEC);
    // Returning drops the only reference to the link, whose destructor closes the socket.
    if (link->wake_fd < 0) return false;
    // The thread gets its own reference and does not look at current_link, so it may receive
    // before the link is published below.
    link->receiver = std::thread(run_receiver, link);
    std::lock_guard lock(link_mutex);
    current_link = link;
    return true;
}

void stop_osc_receiver() {
    std::shared_ptr<osc_link> link;
    {
        std::lock_guard lock(link_mutex);
        // Taken out under the lock, but joined after it is released, so that callers of
        // get_current_link do not wait for the thread. A second call finds null and returns.
        link.swap(current_link);
    }
    if (!link) return;
    // The flag must be set before the wake-up, so that requests already posted see it as well. The
    // eventfd is not read back and stays readable, so the wake-up is not lost if the thread is
    // busy at that moment.
    link->stopping.store(true);
    const std::uint64_t one = 1;
    (void)::write(link->wake_fd, &one, sizeof(one));
    if (link->receiver.joinable()) link->receiver.join();
    // A QTimer has to be destroyed on the thread it lives on, so this function must run on the GUI
    // thread.
    link->state_timer.reset();
    link->subscribers.clear();
}

std::optional<int> get_osc_listening_port() {
    auto link = get_current_link();
    if (!link) return std::nullopt;
    return link->port;
}

size_t get_osc_subscriber_count() {
    auto link = get_current_link();
    // Reads the list without a lock, so this too is for the GUI thread.
    return link ? link->subscribers.size() : 0;
}

// Without a current item the id, name and state word keep their defaults, while time left and GO
// text are still filled in.
remote_state build_remote_state() {
    remote_state state;
    const long long index = get_current_item_index();
    std::optional<json> item;
    {
        std::lock_guard guard(project_guard());
        // The index was read before the lock was taken, so the timeline may have become shorter
        // since. The item is copied, so that the guard need not be held while its name is looked
        // up.
        if (index >= 0 && static_cast<size_t>(index) < project.timeline.size())
            item = project.timeline[static_cast<size_t>(index)];
    }
    if (item) {
        if (auto id = item->find("id"); id != item->end() && id->is_number_integer())
            state.current_id = std::to_string(id->get<long long>());
        // Looked up outside the guard: the display name may take the metadata lock.
        state.name = is_media_clip(*item) ? get_media_display_name(get_item_path(*item))
                                          : get_control_clip_display_name(*item);
        state.state_word = get_cue_state_word(get_item_cue_state(index));
    }
    state.time_left_seconds = get_current_time_left_seconds().value_or(0.0);
    state.go_text = get_go_text();
    return state;
}

}  // namespace marivell
