/*
 * Turns allow-list text into address prefixes and tests senders against them. An entry and a
 * sender both end up as 16 bytes plus a bit count, IPv4 under ::ffff:0:0/96, so one bitwise
 * comparison serves both families. A settings text goes through split_allow_list_text and
 * build_allow_list; a packet's source goes through address_of_socket and then is_address_allowed.
 * The code keeps no state between calls.
 */
#include "remote/address_allow_list.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <charconv>
#include <cstring>

namespace marivell {

namespace {

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

address_prefix mapped_ipv4(const std::uint8_t (&ipv4)[4]) {
    address_prefix prefix;
    prefix.bytes[10] = 0xff;
    prefix.bytes[11] = 0xff;
    std::memcpy(prefix.bytes.data() + 12, ipv4, 4);
    prefix.bits = 128;
    return prefix;
}

}  // namespace

std::optional<address_prefix> parse_address_prefix(std::string_view text) {
    text = trim_blanks(text);
    std::string_view address_text = text;
    std::optional<int> length;
    if (const size_t slash = text.find('/'); slash != std::string_view::npos) {
        address_text = text.substr(0, slash);
        const std::string_view length_text = text.substr(slash + 1);
        int value = -1;
        auto [end, error] = std::from_chars(length_text.data(), length_text.data() + length_text.size(), value);
        // The number must fill the rest of the text, so "/24x" and a lone "/" fail. from_chars
        // does accept a minus sign, which is why the range checks below also test for values under
        // 0.
        if (length_text.empty() || error != std::errc() || end != length_text.data() + length_text.size()) return std::nullopt;
        length = value;
    }
    // inet_pton needs a terminated text, which a string_view does not promise.
    const std::string address(address_text);
    std::uint8_t ipv4[4];
    if (inet_pton(AF_INET, address.c_str(), ipv4) == 1) {
        if (length && (*length < 0 || *length > 32)) return std::nullopt;
        address_prefix prefix = mapped_ipv4(ipv4);
        prefix.bits = 96 + length.value_or(32);
        return prefix;
    }
    address_prefix prefix;
    if (inet_pton(AF_INET6, address.c_str(), prefix.bytes.data()) != 1) return std::nullopt;
    if (length && (*length < 0 || *length > 128)) return std::nullopt;
    prefix.bits = length.value_or(128);
    return prefix;
}

std::vector<std::string> split_allow_list_text(std::string_view text) {
    std::vector<std::string> entries;
    while (true) {
        const size_t comma = text.find(',');
        const std::string_view entry = trim_blanks(text.substr(0, comma));
        if (!entry.empty()) entries.emplace_back(entry);
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return entries;
}

std::vector<std::string> find_invalid_allow_entries(std::string_view text) {
    std::vector<std::string> invalid;
    for (const std::string& entry : split_allow_list_text(text))
        if (!parse_address_prefix(entry)) invalid.push_back(entry);
    return invalid;
}

bool allow_list_is_this_machine_only(const std::vector<std::string>& entries) { return entries.empty(); }

std::vector<address_prefix> build_allow_list(const std::vector<std::string>& entries) {
    std::vector<address_prefix> allow;
    if (allow_list_is_this_machine_only(entries)) {
        allow.push_back(*parse_address_prefix("127.0.0.0/8"));
        allow.push_back(*parse_address_prefix("::1"));
        return allow;
    }
    for (const std::string& entry : entries)
        if (auto prefix = parse_address_prefix(entry)) allow.push_back(*prefix);
    return allow;
}

// Only the sender's bytes count, not its bit length. For fe80::/10, whole is 1 and rest is 2: the
// first byte must equal fe, then mask c0 compares the top two bits of the second, so febf::1
// matches and fec0::1 does not.
bool is_address_allowed(const std::vector<address_prefix>& allow, const address_prefix& sender) {
    for (const address_prefix& prefix : allow) {
        const int whole = prefix.bits / 8;
        const int rest = prefix.bits % 8;
        if (std::memcmp(prefix.bytes.data(), sender.bytes.data(), static_cast<size_t>(whole)) != 0) continue;
        // At 128 bits rest is 0, so bytes[16], past the end of the array, is not touched. At 0
        // bits nothing is compared and any sender matches.
        if (rest) {
            const std::uint8_t mask = static_cast<std::uint8_t>(0xff << (8 - rest));
            if ((prefix.bytes[whole] & mask) != (sender.bytes[whole] & mask)) continue;
        }
        return true;
    }
    return false;
}

std::optional<address_prefix> address_of_socket(const sockaddr* address) {
    if (!address) return std::nullopt;
    if (address->sa_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
        std::uint8_t bytes[4];
        std::memcpy(bytes, &v4->sin_addr, 4);
        return mapped_ipv4(bytes);
    }
    if (address->sa_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
        address_prefix prefix;
        std::memcpy(prefix.bytes.data(), &v6->sin6_addr, 16);
        return prefix;
    }
    return std::nullopt;
}

}  // namespace marivell
