// Builds ZIP files byte by byte, including the malformed and hostile ones that no archive
// library would write: names leading outside, link entries, encrypted flags, sizes that
// claim more than the file holds.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace marivell::test {

struct zip_entry_spec {
    std::string name;
    std::string data;
    uint32_t unix_mode = 0100644;            // 0120777: a symbolic link (data: its target)
    uint16_t flags = 0;                      // bit 0: encrypted, bit 11: UTF-8 name
    uint64_t declared_size = UINT64_MAX;     // a size to claim instead of the data's (ZIP64 above 4 GiB)
    uint16_t method = 0;                     // 8: deflate (in stored blocks), which expands to the data
                                             // whatever size the entry declares
};

inline uint32_t zip_crc32(const std::string& data) {
    static uint32_t table[256] = {};
    if (table[1] == 0) {
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[n] = c;
        }
    }
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char byte : data) crc = table[(crc ^ byte) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

inline void zip_put(std::string& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// `data` as a deflate stream of uncompressed blocks: valid for any inflater, and its length
// tells nothing of the size the entry claims.
inline std::string deflate_stored_blocks(const std::string& data) {
    std::string out;
    size_t at = 0;
    do {
        const size_t size = std::min<size_t>(data.size() - at, 0xFFFF);
        const bool last = at + size == data.size();
        out.push_back(last ? 1 : 0);
        zip_put(out, size, 2);
        zip_put(out, ~size & 0xFFFF, 2);
        out.append(data, at, size);
        at += size;
    } while (at < data.size());
    return out;
}

// A complete archive of entries (stored unless they say otherwise), in the given order.
inline std::string build_zip(const std::vector<zip_entry_spec>& entries) {
    std::string out, central;
    for (const auto& entry : entries) {
        const uint64_t size = entry.declared_size == UINT64_MAX ? entry.data.size() : entry.declared_size;
        const std::string payload = entry.method == 8 ? deflate_stored_blocks(entry.data) : entry.data;
        const uint64_t compressed = entry.method == 8 ? payload.size() : size;
        const bool zip64 = size >= 0xFFFFFFFFull;
        std::string extra;
        if (zip64) {
            zip_put(extra, 0x0001, 2);
            zip_put(extra, 16, 2);
            zip_put(extra, size, 8);
            zip_put(extra, compressed, 8);
        }
        const uint32_t crc = zip_crc32(entry.data);
        const uint64_t offset = out.size();
        // The fields that the local header and the central directory share, from
        // "version needed" to the extra field's length.
        auto put_common = [&](std::string& to) {
            zip_put(to, zip64 ? 45 : 20, 2);
            zip_put(to, entry.flags, 2);
            zip_put(to, entry.method, 2);
            zip_put(to, 0, 2);             // time
            zip_put(to, (2024 - 1980) << 9 | 1 << 5 | 1, 2);
            zip_put(to, crc, 4);
            zip_put(to, zip64 ? 0xFFFFFFFFu : compressed, 4);
            zip_put(to, zip64 ? 0xFFFFFFFFu : size, 4);
            zip_put(to, entry.name.size(), 2);
            zip_put(to, extra.size(), 2);
        };
        zip_put(out, 0x04034b50, 4);
        put_common(out);
        out += entry.name;
        out += extra;
        out += payload;

        zip_put(central, 0x02014b50, 4);
        zip_put(central, 3 << 8 | 45, 2);  // made on Unix
        put_common(central);
        zip_put(central, 0, 2);             // comment
        zip_put(central, 0, 2);             // disk
        zip_put(central, 0, 2);             // internal attributes
        zip_put(central, uint64_t(entry.unix_mode) << 16, 4);
        zip_put(central, offset, 4);
        central += entry.name;
        central += extra;
    }
    const uint64_t central_offset = out.size();
    out += central;
    if (entries.size() > 0xFFFF) {   // the count needs the ZIP64 end records
        const uint64_t record_offset = out.size();
        zip_put(out, 0x06064b50, 4);
        zip_put(out, 44, 8);
        zip_put(out, 45, 2);
        zip_put(out, 45, 2);
        zip_put(out, 0, 4);
        zip_put(out, 0, 4);
        zip_put(out, entries.size(), 8);
        zip_put(out, entries.size(), 8);
        zip_put(out, central.size(), 8);
        zip_put(out, central_offset, 8);
        zip_put(out, 0x07064b50, 4);
        zip_put(out, 0, 4);
        zip_put(out, record_offset, 8);
        zip_put(out, 1, 4);
    }
    zip_put(out, 0x06054b50, 4);
    zip_put(out, 0, 2);
    zip_put(out, 0, 2);
    zip_put(out, entries.size() > 0xFFFF ? 0xFFFF : entries.size(), 2);
    zip_put(out, entries.size() > 0xFFFF ? 0xFFFF : entries.size(), 2);
    zip_put(out, central.size(), 4);
    zip_put(out, central_offset, 4);
    zip_put(out, 0, 2);
    return out;
}

}  // namespace marivell::test
