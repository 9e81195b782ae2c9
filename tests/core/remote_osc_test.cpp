// OSC in and state out: the allow list, the decode of every message, and the receiver on a
// real UDP port (answers, subscriptions, dropped senders and packets, a burst).
#include "edit_fixture.h"

#include "remote/address_allow_list.h"
#include "remote/osc_receiver.h"
#include "remote/remote_actions.h"

#include <lo/lo_lowlevel.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <functional>

namespace marivell::test {
namespace {

// One OSC message as bytes, its arguments added by `add`.
std::vector<std::uint8_t> osc_bytes(const char* path, const std::function<void(lo_message)>& add = {}) {
    // liblo lays out the padded address, the type tags and the big-endian arguments, so the
    // decoder is fed real wire bytes. With an empty `add` the message still carries a bare "," as
    // its type tag string.
    lo_message message = lo_message_new();
    if (add) add(message);
    // The length depends on the path, so the same one must go to both calls. "/other" with no
    // arguments needs 8 bytes for the padded address and 4 for the tags, 12 in all.
    std::vector<std::uint8_t> bytes(lo_message_length(message, path));
    lo_message_serialise(message, path, bytes.data(), nullptr);
    lo_message_free(message);
    return bytes;
}

// Arguments are split by type and keep their order within each type only. With the types "sssfs"
// the fifth argument is texts[3], and the one float is reals[0].
struct decoded_message {
    std::string path;
    std::string types;
    std::vector<std::string> texts;
    std::vector<float> reals;
};

// Takes the bytes by value because liblo wants a writable pointer. Bytes that liblo refuses give
// nullopt, which udp_peer::receive hands on just like a timeout.
std::optional<decoded_message> decode_reply(std::vector<std::uint8_t> bytes) {
    int result = 0;
    lo_message message = lo_message_deserialise(bytes.data(), bytes.size(), &result);
    if (!message) return std::nullopt;
    decoded_message decoded;
    // A packet begins with its nul-terminated address. Reading it as a C string is right only
    // after the deserialise has succeeded, since that checks the termination.
    decoded.path = reinterpret_cast<const char*>(bytes.data());
    // liblo returns the tags without the leading comma, so index i here is also the index into
    // argv.
    decoded.types = lo_message_get_types(message);
    lo_arg** argv = lo_message_get_argv(message);
    for (size_t i = 0; i < decoded.types.size(); ++i) {
        // A string argument lies in place at the address of the union, hence the &. It is copied,
        // because the message that owns it is freed below.
        if (decoded.types[i] == 's') decoded.texts.push_back(&argv[i]->s);
        if (decoded.types[i] == 'f') decoded.reals.push_back(argv[i]->f);
    }
    lo_message_free(message);
    return decoded;
}

// Callers dereference the result unchecked, so the text must be a valid address.
std::optional<address_prefix> sender(const char* text) { return parse_address_prefix(text); }

TEST(osc_allow_list, entries_and_senders) {
    for (const char* valid : {"192.168.1.20", " 10.0.0.0/8 ", "::1", "fe80::/10", "0.0.0.0/0", "2001:db8::1/128"}) {
        SCOPED_TRACE(valid);
        EXPECT_TRUE(parse_address_prefix(valid));
    }
    // A prefix may not be longer than its family's address: 33 is over the 32 bits of IPv4, 129
    // over the 128 of IPv6. A slash with nothing, a word or a negative number after it is refused
    // too, as is a second slash.
    for (const char* invalid : {"", "host.example", "192.168.1.0/33", "::/129", "10.0.0.0/", "10.0.0.0/x", "1.2.3",
                                "192.168.1.1/-1", "::1/8/8"}) {
        SCOPED_TRACE(invalid);
        EXPECT_FALSE(parse_address_prefix(invalid));
    }
    // The empty piece between the two commas is skipped, not reported. The bad entries come back
    // trimmed and in the order typed.
    EXPECT_EQ(find_invalid_allow_entries("192.168.1.5, nonsense,,::1, 10.0.0.0/40"),
              (std::vector<std::string>{"nonsense", "10.0.0.0/40"}));
    EXPECT_EQ(split_allow_list_text(" a , ,b,"), (std::vector<std::string>{"a", "b"}));

    struct row {
        std::vector<std::string> allow;
        const char* sender;
        bool allowed;
    };
    const row rows[] = {
        {{}, "127.0.0.1", true},   // empty: this machine only
        {{}, "127.8.9.10", true},
        {{}, "::1", true},
        {{}, "192.168.1.20", false},
        {{"192.168.1.0/24"}, "192.168.1.20", true},
        {{"192.168.1.0/24"}, "192.168.2.20", false},
        {{"192.168.1.0/24"}, "127.0.0.1", false},   // a list replaces "this machine"
        {{"192.168.1.20"}, "::ffff:192.168.1.20", true},   // as a dual-stack socket reports it
        {{"::ffff:192.168.1.0/120"}, "192.168.1.7", true},
        {{"fe80::/10"}, "fe80::1234", true},
        {{"fe80::/10"}, "fec0::1", false},
        {{"10.1.2.3/31"}, "10.1.2.2", true},
        {{"10.1.2.3/31"}, "10.1.2.4", false},
        {{"not an address"}, "127.0.0.1", false},   // an invalid entry allows nothing
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.sender + std::string(" from ") + (r.allow.empty() ? "(empty)" : r.allow.front()));
        EXPECT_EQ(is_address_allowed(build_allow_list(r.allow), *sender(r.sender)), r.allowed);
    }
}

TEST(osc_decode, messages_arguments_and_refusals) {
    // The reason and the kind are checked apart because a message can be in order and still ask
    // for nothing: a button's release gives the reason none and no kind.
    struct row {
        std::vector<std::uint8_t> bytes;
        osc_drop_reason reason;
        std::optional<osc_message_kind> kind;
    };
    auto with_int = [](int v) { return [v](lo_message m) { lo_message_add_int32(m, v); }; };
    auto with_float = [](float v) { return [v](lo_message m) { lo_message_add_float(m, v); }; };
    auto with_text = [](const char* v) { return [v](lo_message m) { lo_message_add_string(m, v); }; };
    // The full message is 24 bytes: 16 for the address, 4 for ",i" and 4 for the number. Cut to
    // 20, it still announces an argument that is no longer there.
    std::vector<std::uint8_t> cut = osc_bytes("/marivell/pon", with_int(3));
    cut.resize(cut.size() - 4);
    // Well formed apart from its length. The lambda keeps only a pointer, which holds because the
    // temporary string lives until the end of this statement, after osc_bytes has copied the text.
    std::vector<std::uint8_t> oversized = osc_bytes("/marivell/jump", with_text(std::string(5000, 'x').c_str()));
    // A complete bundle header with no elements: the 8 bytes of "#bundle" and its nul, then an
    // 8-byte time tag of 1. The decoder takes single messages only.
    std::vector<std::uint8_t> bundle = {'#', 'b', 'u', 'n', 'd', 'l', 'e', 0, 0, 0, 0, 0, 0, 0, 0, 1};
    // The checks after the loop pick rows 6, 13 and 18 by index, so a row put in before those
    // shifts them. A whole float passes as a pon number, 2.5 does not. NAN has its own row because
    // every ordered comparison with it is false, so a test for "below 0 or above the top" would
    // let it through.
    const row rows[] = {
        {osc_bytes("/marivell/go"), osc_drop_reason::none, osc_message_kind::go},
        {osc_bytes("/marivell/go", with_float(1.0f)), osc_drop_reason::none, osc_message_kind::go},   // a button's press
        {osc_bytes("/marivell/go", with_float(0.0f)), osc_drop_reason::none, std::nullopt},          // its release
        {osc_bytes("/marivell/go", with_text("now")), osc_drop_reason::wrong_arguments, std::nullopt},
        {osc_bytes("/marivell/stop_all"), osc_drop_reason::none, osc_message_kind::stop_all},
        {osc_bytes("/marivell/fade_all", with_int(1)), osc_drop_reason::none, osc_message_kind::fade_all},
        {osc_bytes("/marivell/pon", with_int(12)), osc_drop_reason::none, osc_message_kind::pon},
        {osc_bytes("/marivell/pon", with_float(3.0f)), osc_drop_reason::none, osc_message_kind::pon},
        {osc_bytes("/marivell/pon", with_int(13)), osc_drop_reason::wrong_arguments, std::nullopt},
        {osc_bytes("/marivell/pon", with_int(0)), osc_drop_reason::wrong_arguments, std::nullopt},
        {osc_bytes("/marivell/pon", with_float(2.5f)), osc_drop_reason::wrong_arguments, std::nullopt},
        {osc_bytes("/marivell/pon"), osc_drop_reason::wrong_arguments, std::nullopt},
        {osc_bytes("/marivell/pon", with_text("3")), osc_drop_reason::wrong_arguments, std::nullopt},
        {osc_bytes("/marivell/master", with_float(150.0f)), osc_drop_reason::none, osc_message_kind::master},
        {osc_bytes("/marivell/master", with_int(80)), osc_drop_reason::none, osc_message_kind::master},
        {osc_bytes("/marivell/master", with_float(200.5f)), osc_drop_reason::wrong_arguments, std::nullopt},
        {osc_bytes("/marivell/master", with_float(-1.0f)), osc_drop_reason::wrong_arguments, std::nullopt},
        {osc_bytes("/marivell/master", with_float(NAN)), osc_drop_reason::wrong_arguments, std::nullopt},
        {osc_bytes("/marivell/jump", with_text("00:01:30")), osc_drop_reason::none, osc_message_kind::jump},
        {osc_bytes("/marivell/jump", with_int(3)), osc_drop_reason::wrong_arguments, std::nullopt},
        {osc_bytes("/marivell/ping"), osc_drop_reason::none, osc_message_kind::ping},
        {osc_bytes("/marivell/subscribe", with_int(9001)), osc_drop_reason::none, osc_message_kind::subscribe},
        {osc_bytes("/marivell/subscribe", with_int(70000)), osc_drop_reason::wrong_arguments, std::nullopt},
        {osc_bytes("/marivell/unsubscribe"), osc_drop_reason::none, osc_message_kind::unsubscribe},
        {osc_bytes("/marivell/GO"), osc_drop_reason::unknown_address, std::nullopt},
        {osc_bytes("/marivell/go/extra"), osc_drop_reason::unknown_address, std::nullopt},
        {osc_bytes("/other"), osc_drop_reason::unknown_address, std::nullopt},
        {cut, osc_drop_reason::malformed, std::nullopt},
        {oversized, osc_drop_reason::malformed, std::nullopt},
        {bundle, osc_drop_reason::malformed, std::nullopt},
        {{'/', 'a', 0, 0, 'x', 'y', 'z', 0}, osc_drop_reason::malformed, std::nullopt},   // no type tag
        {{}, osc_drop_reason::malformed, std::nullopt},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(i);
        // Starts as a refusal, so the decoder has to set none itself for the messages it takes.
        osc_drop_reason reason = osc_drop_reason::malformed;
        auto request = decode_osc_datagram(rows[i].bytes.data(), rows[i].bytes.size(), reason);
        EXPECT_EQ(reason, rows[i].reason);
        // Has to be an ASSERT: the lines below dereference the row's kind whenever there is a
        // request.
        ASSERT_EQ(request.has_value(), rows[i].kind.has_value());
        if (request) {
            EXPECT_EQ(request->kind, *rows[i].kind);
        }
    }
    // The loop compares kinds only; these three check that the argument arrives in the field for
    // its type.
    osc_drop_reason reason;
    auto pon = decode_osc_datagram(rows[6].bytes.data(), rows[6].bytes.size(), reason);
    EXPECT_EQ(pon->int_argument, 12);
    auto master = decode_osc_datagram(rows[13].bytes.data(), rows[13].bytes.size(), reason);
    EXPECT_DOUBLE_EQ(master->real_argument, 150.0);
    auto jump = decode_osc_datagram(rows[18].bytes.data(), rows[18].bytes.size(), reason);
    EXPECT_EQ(jump->text_argument, "00:01:30");
}

// A UDP socket on a loopback address of its own (Linux answers on all of 127/8).
class udp_peer {
public:
    // No port is set, so bind picks a free one. The address given is what the receiver sees as the
    // sender, which lets one machine play both an allowed and a foreign one.
    explicit udp_peer(const char* address) : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, address, &local.sin_addr);
        // A constructor cannot use ASSERT, so a failure is kept here and the tests ask ok().
        ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof(local)) == 0;
        // Asks for 4 MiB of receive buffer. Going past the system's limit this way needs a
        // privilege on Linux; without it the call fails and the default size stays, so the result
        // is not checked.
        const int size = 4 * 1024 * 1024;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof(size));
    }
    ~udp_peer() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return ok_; }
    // Returns void because ASSERT_EQ needs that. A failed send ends this function but not the test
    // that called it.
    void send(int port, const std::vector<std::uint8_t>& bytes) const {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        ASSERT_EQ(::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)),
                  static_cast<ssize_t>(bytes.size()));
    }
    // The next datagram, while the GUI thread's posted calls are delivered.
    std::optional<decoded_message> receive(int timeout_ms = 5000) const {
        // Larger than any UDP payload, so a datagram is never cut short.
        std::vector<std::uint8_t> buffer(65536);
        std::optional<decoded_message> got;
        process_events_until([&] {
            pollfd watched{fd_, POLLIN, 0};
            // The wait is kept to 10 ms a turn so that control goes back to the event loop, where
            // the posted calls that lead to an answer are run.
            if (::poll(&watched, 1, 10) <= 0) return false;
            const ssize_t size = ::recv(fd_, buffer.data(), buffer.size(), 0);
            // Any datagram ends the wait, even one that cannot be decoded; `got` then stays empty.
            if (size > 0) got = decode_reply(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + size));
            return true;
        }, std::chrono::milliseconds(timeout_ms));
        return got;
    }
    // The condition is never true, so this takes the whole of wait_ms with events running, and
    // only then looks at the socket. Datagrams left unread from earlier steps count as waiting, so
    // read those first.
    bool nothing_waiting(int wait_ms) const {
        process_events_until([] { return false; }, std::chrono::milliseconds(wait_ms));
        pollfd watched{fd_, POLLIN, 0};
        return ::poll(&watched, 1, 0) == 0;
    }

private:
    int fd_;
    bool ok_ = false;
};

class osc_receiver_test : public edit_test {
protected:
    void SetUp() override {
        edit_test::SetUp();
        // The counts belong to no object of the test, and the tests compare exact totals, so each
        // one starts from zero.
        reset_osc_counts();
    }
    void TearDown() override {
        // The receiver goes first, so that no late packet acts on a state that is being taken
        // down.
        stop_osc_receiver();
        edit_test::TearDown();
    }
    // Opens the receiver on a free port.
    int open(const std::vector<std::string>& allow) {
        for (int attempt = 0; attempt < 20; ++attempt) {
            // Gives ports from 20000 to 59999. Process 6000 starts at 42000 % 40000 = 2000, so
            // port 22000, then tries 22131. Test processes running side by side mostly start at
            // different ports.
            const int port = 20000 + (::getpid() * 7 + attempt * 131) % 40000;
            if (start_osc_receiver(port, allow)) return port;
        }
        ADD_FAILURE() << "no free UDP port";
        return 0;
    }
    // Returns false when the time runs out. A condition with == must hold at the moment it is
    // looked at; a count that has gone past it does not come back.
    static bool wait_for_counts(const std::function<bool(const osc_counts&)>& done) {
        return process_events_until([&] { return done(get_osc_counts()); });
    }
};

TEST_F(osc_receiver_test, answers_acts_and_keeps_subscribers_told) {
    set_five_items();
    const int port = open({});
    ASSERT_NE(port, 0);
    EXPECT_EQ(get_osc_listening_port(), port);
    udp_peer tablet("127.0.0.1");
    ASSERT_TRUE(tablet.ok());

    tablet.send(port, osc_bytes("/marivell/ping"));
    auto pong = tablet.receive();
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->path, "/marivell/pong");

    // With no port argument the state goes to the socket that asked. The first one comes at once,
    // without waiting for a change.
    tablet.send(port, osc_bytes("/marivell/subscribe"));
    auto first = tablet.receive();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->path, "/marivell/state");
    EXPECT_EQ(first->types, "sssfs");
    EXPECT_EQ(first->texts.at(0), "1");
    EXPECT_EQ(get_osc_subscriber_count(), 1u);

    // A move through the window's own operation is told without being asked.
    tablet.send(port, osc_bytes("/marivell/next"));
    auto moved = tablet.receive();
    ASSERT_TRUE(moved);
    // The state numbers items from 1 and current_index from 0, so "2" goes with index 1.
    EXPECT_EQ(moved->texts.at(0), "2");
    EXPECT_EQ(playback_state.current_index, 1);

    tablet.send(port, osc_bytes("/marivell/jump", [](lo_message m) { lo_message_add_string(m, "5"); }));
    auto jumped = tablet.receive();
    ASSERT_TRUE(jumped);
    EXPECT_EQ(jumped->texts.at(0), "5");
    // A target that names nothing moves nothing and puts no box on the screen.
    tablet.send(port, osc_bytes("/marivell/jump", [](lo_message m) { lo_message_add_string(m, "9"); }));
    // A refused jump sends nothing back, so the count is the sign that it has been handled.
    // Without this wait the checks below could pass before the packet was read.
    ASSERT_TRUE(wait_for_counts([](const osc_counts& c) { return c.refused == 1; }));
    EXPECT_EQ(playback_state.current_index, 4);
    EXPECT_TRUE(op.messages.empty());

    tablet.send(port, osc_bytes("/marivell/master", [](lo_message m) { lo_message_add_float(m, 140.0f); }));
    // The change must be seen before the silence is timed, or the quiet period could end before
    // the packet was handled.
    ASSERT_TRUE(process_events_until([] { return project.master_volume_percent == 140; }));
    // Nothing changed for the state: no message.
    EXPECT_TRUE(tablet.nothing_waiting(350));

    tablet.send(port, osc_bytes("/marivell/unsubscribe"));
    // Waits for the subscription to be gone, so that the move sent next falls clearly after it.
    ASSERT_TRUE(process_events_until([] { return get_osc_subscriber_count() == 0; }));
    tablet.send(port, osc_bytes("/marivell/first"));
    ASSERT_TRUE(process_events_until([] { return playback_state.current_index == 0; }));
    EXPECT_TRUE(tablet.nothing_waiting(350));
}

TEST_F(osc_receiver_test, drops_and_counts_what_it_must_not_take) {
    // Only 127.0.0.2 may send; 127.0.0.1 is "another machine".
    const int port = open({"127.0.0.2"});
    ASSERT_NE(port, 0);
    udp_peer allowed("127.0.0.2");
    udp_peer stranger("127.0.0.1");
    ASSERT_TRUE(allowed.ok() && stranger.ok());

    stranger.send(port, osc_bytes("/marivell/master", [](lo_message m) { lo_message_add_float(m, 10.0f); }));
    stranger.send(port, osc_bytes("/marivell/ping"));
    allowed.send(port, std::vector<std::uint8_t>{'/', 'x', 0});                 // malformed
    allowed.send(port, std::vector<std::uint8_t>(OSC_DATAGRAM_LIMIT + 4, 0));  // oversized
    allowed.send(port, std::vector<std::uint8_t>(65000, 0x2f));                // far beyond it
    allowed.send(port, osc_bytes("/marivell/launch"));
    allowed.send(port, osc_bytes("/marivell/pon", [](lo_message m) { lo_message_add_string(m, "1"); }));
    // Seven packets, each in exactly one count: the stranger's two, three malformed ones,
    // "launch", and the pon with a text.
    ASSERT_TRUE(wait_for_counts([](const osc_counts& c) {
        return c.not_allowed == 2 && c.malformed == 3 && c.unknown_address == 1 && c.wrong_arguments == 1;
    })) << get_osc_counts().dropped();
    EXPECT_EQ(get_osc_counts().accepted, 0u);
    EXPECT_EQ(project.master_volume_percent, 100);
    EXPECT_TRUE(stranger.nothing_waiting(100));   // no pong for a stranger

    // A burst: everything from the allowed sender arrives and acts, in order; nothing of
    // the stranger's interleaved packets does.
    reset_osc_counts();
    for (int n = 1; n <= 1000; ++n) {
        // Volumes run from 0 to 199, all within the range, and the last one is 1000 % 200 = 0.
        const float volume = static_cast<float>(n % 200);
        allowed.send(port, osc_bytes("/marivell/master", [volume](lo_message m) { lo_message_add_float(m, volume); }));
        // The stranger sends last in each pair. Had its final 199 been taken, the volume would end
        // at 199 and not at 0.
        stranger.send(port, osc_bytes("/marivell/master", [](lo_message m) { lo_message_add_float(m, 199.0f); }));
    }
    // No events are delivered while the loop above sends, so much of the burst may still be
    // pending here. A lost datagram would keep the sum below 2000 and fail the wait.
    ASSERT_TRUE(wait_for_counts([](const osc_counts& c) { return c.accepted + c.dropped() == 2000; }))
        << get_osc_counts().accepted << " accepted";
    EXPECT_EQ(get_osc_counts().accepted, 1000u);
    EXPECT_EQ(get_osc_counts().not_allowed, 1000u);
    EXPECT_EQ(project.master_volume_percent, 1000 % 200);
}

TEST_F(osc_receiver_test, a_port_in_use_is_reported_and_a_closed_port_takes_nothing) {
    // Opening and closing the receiver first finds a port that was free a moment ago, for the
    // other socket to take.
    const int port = open({});
    ASSERT_NE(port, 0);
    stop_osc_receiver();
    EXPECT_FALSE(get_osc_listening_port());
    udp_peer holder("127.0.0.1");
    // Someone else on the port: the receiver cannot open it.
    const int fd = ::socket(AF_INET6, SOCK_DGRAM, 0);
    // On Linux a wildcard IPv6 socket takes the port for IPv4 as well by default, so the
    // receiver's start must fail whichever family it binds.
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_any;
    address.sin6_port = htons(static_cast<uint16_t>(port));
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    EXPECT_FALSE(start_osc_receiver(port, {}));
    EXPECT_FALSE(get_osc_listening_port());
    ::close(fd);
    // The port is free again, but the failed start must not have left anything listening or trying
    // again. An unconnected UDP socket is not told that nobody is there, so silence is the
    // expected result.
    holder.send(port, osc_bytes("/marivell/ping"));
    EXPECT_TRUE(holder.nothing_waiting(200));
    EXPECT_EQ(get_osc_counts().accepted, 0u);
}

}  // namespace
}  // namespace marivell::test
