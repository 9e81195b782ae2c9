// The JSON dialect of the program's files (catalogue, settings, projects, probe output).
//
// Differences from strict JSON, on read and on write:
//   * the bare words NaN, Infinity and -Infinity stand for the non-finite reals;
//   * reals are written in the shortest form that reads back to the same double and
//     always carry a point or an exponent (0.0, 2.5, 1e-05, 1e+16);
//   * when an object repeats a key, the last value wins (in the first key's position);
//   * input must be strict UTF-8 and must not begin with a byte-order mark.
//
// Pure functions; safe to call from any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace marivell {

using json = nlohmann::ordered_json;

// Parses one JSON value (surrounded by optional whitespace: space, tab, CR, LF). Returns
// nothing and, when `error` is given, a short English reason with the byte offset when the
// bytes are not valid. Whole numbers become integers (unsigned above the int64 range, reals
// beyond 64 bits); numbers with a point or exponent become reals, those beyond the double
// range become +-Infinity or +-0.0. Escaped lone surrogates are refused. Containers nested
// more than 512 deep are refused.
std::optional<json> parse_json_text(std::string_view bytes, std::string* error = nullptr);

struct json_write_options {
    int indent = -1;              // -1: compact (", " and ": " separators); >= 0: pretty with that many spaces
    bool ensure_ascii = false;    // true: non-ASCII (and DEL) written as \uXXXX escapes
    std::string line_end = "\n";  // line break of the pretty form ("\r\n" for Windows files)
};

// Writes a value in the dialect, without a line break at the end. Never throws for any value
// a json can hold: bytes of a string that are not UTF-8 are written as U+FFFD, a binary value
// as an array of byte values, a discarded value as null.
std::string dump_json_text(const json& value, const json_write_options& options = {});

// Writes one double as the dialect does (shortest round trip, with a point or exponent).
std::string format_json_real(double value);

// The largest file read_json_file reads unless told otherwise.
constexpr std::size_t JSON_FILE_SIZE_LIMIT = 64u * 1024 * 1024;
// The largest catalogue or settings file that is read; anything larger counts as unreadable.
constexpr std::size_t SETTINGS_FILE_SIZE_LIMIT = 1024 * 1024;

// Reads a whole file and parses it. Nothing when the file cannot be read or is not valid.
// Only a regular file (or a link to one) of at most `max_bytes` bytes is read: a FIFO or a
// device is refused without being opened for long, so it can never block the caller.
std::optional<json> read_json_file(const std::string& path, std::string* error = nullptr,
                                   std::size_t max_bytes = JSON_FILE_SIZE_LIMIT);

}  // namespace marivell
