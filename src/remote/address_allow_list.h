// The senders a remote message is taken from: IPv4 and IPv6 addresses and prefixes.
//
// Thread contract: plain values; an allow list is built once and then only read, from any
// thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sockaddr;

namespace marivell {

// One address or prefix, IPv4 kept as its IPv4-mapped IPv6 form, so that a sender on a
// dual-stack socket matches either way of writing it.
struct address_prefix {
    std::array<std::uint8_t, 16> bytes{};
    int bits = 128;
    bool operator==(const address_prefix&) const = default;
};

// "192.168.1.20", "192.168.1.0/24", "::1", "fe80::/10" (surrounding blanks ignored);
// nothing for anything else (a host name, a prefix length out of range, a "/" alone).
std::optional<address_prefix> parse_address_prefix(std::string_view text);

// Comma-separated entries; empty entries are skipped. The entries that are not an
// address or a prefix, in order.
std::vector<std::string> find_invalid_allow_entries(std::string_view text);
// The entries of a settings value, trimmed, empty ones dropped.
std::vector<std::string> split_allow_list_text(std::string_view text);

// The senders of a settings value. Empty (or nothing valid in it): this machine only,
// 127.0.0.0/8 and ::1. An invalid entry allows nothing.
std::vector<address_prefix> build_allow_list(const std::vector<std::string>& entries);
bool allow_list_is_this_machine_only(const std::vector<std::string>& entries);

bool is_address_allowed(const std::vector<address_prefix>& allow, const address_prefix& sender);
// A socket address (IPv4 or IPv6) as a full-length prefix; nothing for another family.
std::optional<address_prefix> address_of_socket(const sockaddr* address);

}  // namespace marivell
