// The OSC receiving side: any datagram from an allowed sender (this machine) or from a
// stranger is counted exactly once, as taken or as dropped, and what is taken acts through
// the window's operations on an empty show without harm.
#include "fuzz_support.h"

#include "remote/osc_receiver.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace marivell;
    static const bool ready = (fuzz::init_core_records(), true);
    (void)ready;
    // The first byte chooses the sender: this machine (allowed) or another one.
    sockaddr_in source{};
    source.sin_family = AF_INET;
    source.sin_port = htons(9000);
    const bool stranger = size > 0 && (data[0] & 1);
    source.sin_addr.s_addr = htonl(stranger ? 0xc0a80114 : INADDR_LOOPBACK);   // 192.168.1.20
    if (size > 0) {
        ++data;
        --size;
    }
    const osc_counts before = get_osc_counts();
    receive_osc_datagram(data, size, reinterpret_cast<sockaddr*>(&source), sizeof(source));
    fuzz::deliver_posted_calls();
    const osc_counts after = get_osc_counts();
    const unsigned long long counted = (after.accepted + after.dropped()) - (before.accepted + before.dropped());
    // A button's release is taken silently (counted nowhere); everything else once.
    if (counted > 1) std::abort();
    if (stranger && after.not_allowed != before.not_allowed + 1) std::abort();
    return 0;
}
