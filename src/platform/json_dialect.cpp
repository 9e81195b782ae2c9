/*
 * Turns JSON text into values and back, in a dialect that also admits NaN, Infinity and -Infinity.
 * Reading first refuses a byte-order mark or invalid UTF-8 anywhere in the input, then descends
 * recursively with one shared position, depth counter and error text, and the first failure
 * unwinds through false returns. Writing walks the value recursively and appends to one string,
 * with the layout taken from the options. Reading from a file adds a size limit and a regular-file
 * check before the same parser runs.
 */
#include "platform/json_dialect.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>
#include <unordered_map>
#include <utility>

namespace marivell {

namespace {

// Containers nested deeper than this are refused, so hostile input cannot exhaust the stack.
constexpr int kMaxDepth = 512;

// ---------------------------------------------------------------------------------------------
// UTF-8

// Length of the well-formed UTF-8 sequence starting at s[i] (1 to 4), or 0 when the bytes there
// are not one (stray continuation byte, overlong form, encoded surrogate, beyond U+10FFFF,
// truncated). When `code_point` is given it receives the decoded value.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i, char32_t* code_point = nullptr) {
    // The cast matters where char is signed: bytes from 0x80 up would compare as negative numbers.
    // The first byte is read unchecked, so i must be below s.size().
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const std::size_t left = s.size() - i;
    const unsigned char b0 = byte(i);
    if (b0 < 0x80) {
        if (code_point) *code_point = b0;
        return 1;
    }
    std::size_t length;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    char32_t value;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
        value = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        value = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;  // overlong
        if (b0 == 0xED) hi = 0x9F;  // surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        value = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;  // overlong
        if (b0 == 0xF4) hi = 0x8F;  // beyond U+10FFFF
    } else {
        return 0;  // continuation byte, C0, C1 or F5..FF
    }
    // Must come before the reads below, which would otherwise run past the end on a sequence cut
    // short.
    if (left < length) return 0;
    const unsigned char b1 = byte(i + 1);
    if (b1 < lo || b1 > hi) return 0;
    // Each further byte adds six bits. E2 82 AC starts with value 2, becomes 0x82 after the second
    // byte and 0x20AC after the third.
    value = (value << 6) | (b1 & 0x3F);
    for (std::size_t k = 2; k < length; ++k) {
        const unsigned char b = byte(i + k);
        if (b < 0x80 || b > 0xBF) return 0;
        value = (value << 6) | (b & 0x3F);
    }
    if (code_point) *code_point = value;
    return length;
}

// Offset of the first byte that does not start a well-formed sequence, or npos.
std::size_t find_invalid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        const std::size_t n = utf8_sequence_length(s, i);
        if (n == 0) return i;
        i += n;
    }
    return std::string_view::npos;
}

// Does not check its argument: a surrogate would come out as three ill-formed bytes, so callers
// pass combined code points or U+FFFD. Example: 0xE9 gives 0xC0 | 3 and 0x80 | 0x29, the bytes C3
// A9.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// ---------------------------------------------------------------------------------------------
// Reader

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Works on a view, so the text must outlive the run. A parse method starts with pos_ on the first
// byte of its construct and on success leaves it just behind the last one. Position, depth and
// error are not reset, so one object serves one run.
class parser {
public:
    explicit parser(std::string_view text) : text_(text) {}

    std::optional<json> run(std::string* error) {
        std::optional<json> result = parse_document();
        // The caller's string is touched on failure only; after a success it still holds whatever
        // it held before.
        if (!result && error) *error = error_;
        return result;
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
    // Counts the containers now open. Failing paths do not lower it again, which is harmless
    // because a failure ends the whole run.
    int depth_ = 0;
    std::string error_;

    bool fail(const char* reason) { return fail_at(reason, pos_); }

    // Keeps the first reason and ignores later ones, so the message names the innermost cause. The
    // false result lets callers report and return in one statement. Offsets count bytes from 0.
    bool fail_at(const char* reason, std::size_t where) {
        if (error_.empty()) error_ = std::string(reason) + " at byte " + std::to_string(where);
        return false;
    }

    bool at_end() const { return pos_ >= text_.size(); }
    // Needs a preceding at_end() check, since the view's index operator does not check its range.
    char peek() const { return text_[pos_]; }

    void skip_whitespace() {
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
            ++pos_;
        }
    }

    // Near the end substr returns a shorter piece, which simply does not match. What follows the
    // word is not looked at: in "truex" the x is left for the caller, which refuses it.
    bool consume_word(std::string_view word) {
        if (text_.substr(pos_, word.size()) != word) return false;
        pos_ += word.size();
        return true;
    }

    std::optional<json> parse_document() {
        // The mark is itself well-formed UTF-8, so the check below would let it through.
        if (text_.size() >= 3 && text_.substr(0, 3) == "\xEF\xBB\xBF") {
            fail_at("byte-order mark", 0);
            return std::nullopt;
        }
        // Checking the whole text first means that a bad byte is reported even when a syntax error
        // stands before it.
        if (const std::size_t bad = find_invalid_utf8(text_); bad != std::string_view::npos) {
            fail_at("invalid UTF-8", bad);
            return std::nullopt;
        }
        skip_whitespace();
        if (at_end()) {
            fail(text_.empty() ? "empty input" : "no value");
            return std::nullopt;
        }
        json value;
        if (!parse_value(value)) return std::nullopt;
        skip_whitespace();
        if (!at_end()) {
            fail("unexpected data after the value");
            return std::nullopt;
        }
        return value;
    }

    // Callers skip white space first; a blank here would count as an unexpected character. After a
    // failure `out` may hold a partly built array, so callers must drop it.
    bool parse_value(json& out) {
        if (at_end()) return fail("unexpected end of input");
        switch (peek()) {
        case '{':
            return parse_object(out);
        case '[':
            return parse_array(out);
        case '"': {
            std::string s;
            if (!parse_string(s)) return false;
            out = std::move(s);
            return true;
        }
        case 't':
            if (!consume_word("true")) return fail("invalid literal");
            out = true;
            return true;
        case 'f':
            if (!consume_word("false")) return fail("invalid literal");
            out = false;
            return true;
        case 'n':
            if (!consume_word("null")) return fail("invalid literal");
            out = nullptr;
            return true;
        case 'N':
            if (!consume_word("NaN")) return fail("invalid literal");
            out = std::numeric_limits<double>::quiet_NaN();
            return true;
        case 'I':
            if (!consume_word("Infinity")) return fail("invalid literal");
            out = std::numeric_limits<double>::infinity();
            return true;
        default:
            if (peek() == '-' || is_digit(peek())) return parse_number(out);
            return fail("unexpected character");
        }
    }

    bool enter() {
        // The 512th nested container is still accepted and the 513th is refused. Arrays and
        // objects share the count.
        if (++depth_ > kMaxDepth) return fail("nesting too deep");
        return true;
    }

    bool parse_array(json& out) {
        if (!enter()) return false;
        ++pos_;  // '['
        out = json::array();
        skip_whitespace();
        if (!at_end() && peek() == ']') {
            ++pos_;
            --depth_;
            return true;
        }
        // The items are filled in place through this reference, so `out` must already be an array
        // and must not be assigned again while the loop runs.
        json::array_t& items = out.get_ref<json::array_t&>();
        for (;;) {
            skip_whitespace();
            json item;
            // A trailing comma ends here: for "[1,]" the loop comes round, and parse_value refuses
            // the ']' as an unexpected character.
            if (!parse_value(item)) return false;
            items.push_back(std::move(item));
            skip_whitespace();
            if (at_end()) return fail("unterminated array");
            if (peek() == ',') {
                ++pos_;
                continue;
            }
            if (peek() == ']') {
                ++pos_;
                --depth_;
                return true;
            }
            return fail("expected ',' or ']'");
        }
    }

    bool parse_object(json& out) {
        if (!enter()) return false;
        ++pos_;  // '{'
        json::object_t members;
        // Position of each key in `members`, so that repeated keys cost no linear search.
        std::unordered_map<std::string, std::size_t> index;
        skip_whitespace();
        if (!at_end() && peek() == '}') {
            ++pos_;
            --depth_;
            out = json::object();
            return true;
        }
        for (;;) {
            skip_whitespace();
            if (at_end()) return fail("unterminated object");
            // Also catches a trailing comma, since a '}' after ',' is no quote.
            if (peek() != '"') return fail("expected a string key");
            std::string key;
            if (!parse_string(key)) return false;
            skip_whitespace();
            if (at_end() || peek() != ':') return fail("expected ':'");
            ++pos_;
            skip_whitespace();
            json value;
            if (!parse_value(value)) return false;
            // A repeated key keeps its first position and takes the last value.
            const auto [slot, inserted] = index.try_emplace(key, members.size());
            // The index holds its own copy of the key, so moving `key` afterwards is fine. For
            // {"a":1,"b":2,"a":3} the second "a" finds slot 0 and overwrites its value, which
            // leaves a = 3, b = 2 in that order.
            if (inserted) {
                members.emplace_back(std::move(key), std::move(value));
            } else {
                (members.begin() + static_cast<std::ptrdiff_t>(slot->second))->second = std::move(value);
            }
            skip_whitespace();
            if (at_end()) return fail("unterminated object");
            if (peek() == ',') {
                ++pos_;
                continue;
            }
            if (peek() == '}') {
                ++pos_;
                --depth_;
                out = json(std::move(members));
                return true;
            }
            return fail("expected ',' or '}'");
        }
    }

    // Four hex digits after "\u"; -1 when they are not there.
    long parse_hex4() {
        // pos_ does not pass the end of the text, so the unsigned subtraction cannot wrap. A
        // failure here or in the loop leaves pos_ where it was, and the error offsets in
        // parse_string rely on that.
        if (text_.size() - pos_ < 4) return -1;
        long value = 0;
        for (int k = 0; k < 4; ++k) {
            const int h = hex_value(text_[pos_ + k]);
            if (h < 0) return -1;
            value = value * 16 + h;
        }
        pos_ += 4;
        return value;
    }

    // Appends to `out` without clearing it, so callers pass an empty string.
    bool parse_string(std::string& out) {
        // Kept so that an unterminated string is reported at its opening quote, which says more
        // than the end of the input.
        const std::size_t start = pos_;
        ++pos_;  // opening quote
        for (;;) {
            // Copy a run of plain bytes at once (the input is already known to be valid UTF-8).
            const std::size_t run_start = pos_;
            while (pos_ < text_.size()) {
                // Without the unsigned cast, the bytes of non-ASCII characters could be negative
                // and would be taken for control characters.
                const unsigned char c = static_cast<unsigned char>(text_[pos_]);
                if (c == '"' || c == '\\' || c < 0x20) break;
                ++pos_;
            }
            out.append(text_.data() + run_start, pos_ - run_start);
            if (at_end()) return fail_at("unterminated string", start);
            const char c = peek();
            if (c == '"') {
                ++pos_;
                return true;
            }
            // The run above stops at a quote, a backslash or a control byte, so whatever is no
            // backslash here is a raw control character.
            if (c != '\\') return fail("control character in string");
            const std::size_t escape_start = pos_;
            ++pos_;
            if (at_end()) return fail_at("unterminated string", start);
            const char e = text_[pos_++];
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                const long unit = parse_hex4();
                if (unit < 0) return fail_at("invalid \\u escape", escape_start);
                char32_t cp = static_cast<char32_t>(unit);
                // A low surrogate has a meaning only after a high one, which consumes it below;
                // met first, it has no partner.
                if (unit >= 0xDC00 && unit <= 0xDFFF) return fail_at("lone surrogate escape", escape_start);
                if (unit >= 0xD800 && unit <= 0xDBFF) {
                    if (text_.substr(pos_, 2) != "\\u") return fail_at("lone surrogate escape", escape_start);
                    pos_ += 2;
                    const long low = parse_hex4();
                    // parse_hex4 has not moved pos_, so two bytes back is the backslash of the
                    // second escape.
                    if (low < 0) return fail_at("invalid \\u escape", pos_ - 2);
                    if (low < 0xDC00 || low > 0xDFFF) return fail_at("lone surrogate escape", escape_start);
                    cp = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                         (static_cast<char32_t>(low) - 0xDC00);
                }
                append_utf8(out, cp);
                break;
            }
            default:
                return fail_at("invalid escape", escape_start);
            }
        }
    }

    // Checks the grammar by hand before converting, because from_chars is more lenient and would
    // accept forms such as "1." or leading zeros. The conversion then has to consume exactly the
    // bytes scanned here.
    bool parse_number(json& out) {
        const std::size_t start = pos_;
        const bool negative = peek() == '-';
        if (negative) {
            ++pos_;
            if (consume_word("Infinity")) {
                out = -std::numeric_limits<double>::infinity();
                return true;
            }
        }
        // Integer part: 0 or a digit 1-9 followed by digits.
        if (at_end() || !is_digit(peek())) return fail("invalid number");
        const std::size_t int_start = pos_;
        // A leading 0 ends the integer part. In "01" the 1 stays unread, and the caller refuses it
        // as unexpected.
        if (peek() == '0') {
            ++pos_;
        } else {
            while (!at_end() && is_digit(peek())) ++pos_;
        }
        const std::size_t int_end = pos_;
        bool is_real = false;
        // Without a fraction both offsets stay equal, so the range is empty.
        std::size_t frac_start = pos_, frac_end = pos_;
        if (!at_end() && peek() == '.') {
            ++pos_;
            frac_start = pos_;
            if (at_end() || !is_digit(peek())) return fail("invalid number");
            while (!at_end() && is_digit(peek())) ++pos_;
            frac_end = pos_;
            is_real = true;
        }
        bool exp_negative = false;
        std::int64_t exponent = 0;  // saturated; only used to tell overflow from underflow
        if (!at_end() && (peek() == 'e' || peek() == 'E')) {
            ++pos_;
            if (!at_end() && (peek() == '+' || peek() == '-')) {
                exp_negative = peek() == '-';
                ++pos_;
            }
            if (at_end() || !is_digit(peek())) return fail("invalid number");
            while (!at_end() && is_digit(peek())) {
                // Digits beyond the limit are consumed but not added. The value can reach
                // 9,999,999,999 at most, far inside 64 bits.
                if (exponent < 1'000'000'000) exponent = exponent * 10 + (peek() - '0');
                ++pos_;
            }
            if (exp_negative) exponent = -exponent;
            is_real = true;
        }
        const char* first = text_.data() + start;
        const char* last = text_.data() + pos_;

        // A fraction or an exponent makes a number real even when its value is whole: 1.0 and 1e2
        // become doubles, 100 an integer.
        if (!is_real) {
            std::int64_t i = 0;
            auto r = std::from_chars(first, last, i);
            if (r.ec == std::errc{} && r.ptr == last) {
                out = i;
                return true;
            }
            // Tried second, so numbers that fit are stored as signed. 9223372036854775807 is
            // signed, 9223372036854775808 unsigned, and 18446744073709551616 falls through to the
            // real conversion.
            if (!negative) {
                std::uint64_t u = 0;
                r = std::from_chars(first, last, u);
                if (r.ec == std::errc{} && r.ptr == last) {
                    out = u;
                    return true;
                }
            }
            // Too large for 64 bits: read as a real below.
        }

        double d = 0.0;
        // from_chars ignores the locale, so the decimal point is '.' whatever the program has set.
        // On a range error it leaves d unchanged without telling the direction, hence the work
        // below.
        const auto r = std::from_chars(first, last, d, std::chars_format::general);
        if (r.ptr != last) return fail_at("invalid number", start);
        if (r.ec == std::errc::result_out_of_range) {
            // Beyond the range of a double: find whether the magnitude is huge or tiny from the
            // position of the first significant digit relative to the decimal point.
            std::int64_t magnitude = exponent;
            std::size_t k = int_start;
            while (k < int_end && text_[k] == '0') ++k;
            if (k < int_end) {
                // Counts the integer digits from the first nonzero one: 12e400 gives 400 + 2 =
                // 402, which is huge.
                magnitude += static_cast<std::int64_t>(int_end - k);
            } else {
                std::size_t f = frac_start;
                while (f < frac_end && text_[f] == '0') ++f;
                // Zeros after the point lower the magnitude: 0.001e-400 gives -400 - 2 = -402,
                // which is tiny.
                magnitude -= static_cast<std::int64_t>(f - frac_start);
            }
            // Values out of range lie far from 1 on either side, so the sign of the magnitude
            // settles it. Reading such a number is no error: it becomes infinity or zero, with its
            // sign kept.
            d = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
            if (negative) d = -d;
        } else if (r.ec != std::errc{}) {
            return fail_at("invalid number", start);
        }
        out = d;
        return true;
    }
};

// ---------------------------------------------------------------------------------------------
// Writer

constexpr char kHex[] = "0123456789abcdef";

// Writes one UTF-16 unit as four lower-case digits, so callers split code points from 0x10000 up
// into two units.
void append_u_escape(std::string& out, unsigned unit) {
    out += "\\u";
    out += kHex[(unit >> 12) & 0xF];
    out += kHex[(unit >> 8) & 0xF];
    out += kHex[(unit >> 4) & 0xF];
    out += kHex[unit & 0xF];
}

// Writes a quoted string. Bytes that are not valid UTF-8 (a json built in code may hold them)
// are written as U+FFFD so that the output always reads back.
void write_string(std::string& out, std::string_view s, bool ensure_ascii) {
    out += '"';
    std::size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                // The reader refuses raw bytes below 0x20, so these must be escaped. It accepts
                // DEL as it stands, which is therefore escaped only for ASCII output.
                if (c < 0x20 || (ensure_ascii && c == 0x7F)) {
                    append_u_escape(out, c);
                } else {
                    out += static_cast<char>(c);
                }
            }
            ++i;
            continue;
        }
        char32_t cp = 0;
        std::size_t n = utf8_sequence_length(s, i, &cp);
        // Skipping a single byte resumes the check at the next one, so valid text after a bad byte
        // survives: C3 28 becomes U+FFFD followed by "(".
        if (n == 0) {
            cp = 0xFFFD;
            n = 1;
        }
        if (!ensure_ascii) {
            // U+FFFD may stand for a bad byte, so it is encoded afresh; copying the source bytes
            // would put the bad one into the output.
            if (cp == 0xFFFD) {
                append_utf8(out, cp);
            } else {
                out.append(s.data() + i, n);
            }
        } else if (cp >= 0x10000) {
            // The reverse of the join in the parser: 0x1F600 leaves 0xF600, whose upper bits give
            // 0xD83D and whose lower ten give 0xDE00.
            const char32_t v = cp - 0x10000;
            append_u_escape(out, 0xD800 + static_cast<unsigned>(v >> 10));
            append_u_escape(out, 0xDC00 + static_cast<unsigned>(v & 0x3FF));
        } else {
            append_u_escape(out, static_cast<unsigned>(cp));
        }
        i += n;
    }
    out += '"';
}

template <typename Int>
void write_integer(std::string& out, Int value) {
    // The longest 64-bit values take 20 characters, sign included, so to_chars cannot run out of
    // room and its error code needs no check.
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, r.ptr);
}

// Holds references to the options and the output, so both must outlive it. `level` is the number
// of containers around the value being written.
class writer {
public:
    writer(const json_write_options& options, std::string& out) : options_(options), out_(out) {}

    void write(const json& v, int level) {
        switch (v.type()) {
        case json::value_t::null:
        // A discarded value has no JSON form; null keeps the output readable.
        case json::value_t::discarded:
            out_ += "null";
            break;
        case json::value_t::boolean:
            out_ += v.get<bool>() ? "true" : "false";
            break;
        case json::value_t::number_integer:
            write_integer(out_, v.get<std::int64_t>());
            break;
        case json::value_t::number_unsigned:
            write_integer(out_, v.get<std::uint64_t>());
            break;
        case json::value_t::number_float:
            out_ += format_json_real(v.get<double>());
            break;
        case json::value_t::string:
            write_string(out_, v.get_ref<const std::string&>(), options_.ensure_ascii);
            break;
        case json::value_t::binary: {
            // Not produced by the reader; written as an array of byte values.
            const auto& bytes = v.get_binary();
            out_ += '[';
            bool first = true;
            for (const std::uint8_t b : bytes) {
                separator(first, level + 1);
                write_integer(out_, static_cast<unsigned>(b));
            }
            close(']', bytes.empty(), level);
            break;
        }
        case json::value_t::array: {
            const auto& items = v.get_ref<const json::array_t&>();
            out_ += '[';
            bool first = true;
            for (const json& item : items) {
                separator(first, level + 1);
                write(item, level + 1);
            }
            close(']', items.empty(), level);
            break;
        }
        case json::value_t::object: {
            const auto& members = v.get_ref<const json::object_t&>();
            out_ += '{';
            bool first = true;
            for (const auto& [key, value] : members) {
                separator(first, level + 1);
                write_string(out_, key, options_.ensure_ascii);
                out_ += ": ";
                write(value, level + 1);
            }
            close('}', members.empty(), level);
            break;
        }
        }
    }

private:
    const json_write_options& options_;
    std::string& out_;

    // An indent of 0 still breaks lines, just without leading spaces. A negative one puts
    // everything on one line.
    bool pretty() const { return options_.indent >= 0; }

    void new_line(int level) {
        out_ += options_.line_end;
        out_.append(static_cast<std::size_t>(options_.indent) * static_cast<std::size_t>(level), ' ');
    }

    // Called before an item, not after it, so no comma follows the last one. The caller's `first`
    // flag carries the state between calls.
    void separator(bool& first, int level) {
        if (!first) out_ += pretty() ? "," : ", ";
        first = false;
        if (pretty()) new_line(level);
    }

    // Takes the container's own level, one less than its items, so the bracket lines up with the
    // line that opened it. An empty container stays on one line as [] or {}.
    void close(char bracket, bool empty, int level) {
        if (pretty() && !empty) new_line(level);
        out_ += bracket;
    }
};

}  // namespace

std::optional<json> parse_json_text(std::string_view bytes, std::string* error) {
    return parser(bytes).run(error);
}

std::string dump_json_text(const json& value, const json_write_options& options) {
    std::string out;
    // The outermost value stands at level 0, and no line end is added after it.
    writer(options, out).write(value, 0);
    return out;
}

// Finite results contain a point or an exponent, so the parser reads them back as reals and not as
// integers.
std::string format_json_real(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
    // -0.0 compares equal to 0.0, so the sign has to come from signbit.
    if (value == 0.0) return std::signbit(value) ? "-0.0" : "0.0";

    // Shortest round-trip digits in scientific form: [-]d[.ddd]e(+|-)XX
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    const std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
    const std::size_t e_pos = sci.find('e');
    std::string_view mantissa = sci.substr(0, e_pos);
    int exponent = 0;
    // from_chars accepts a minus sign but not a plus, so a '+' is stepped over.
    std::from_chars(sci.data() + e_pos + 1 + (sci[e_pos + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exponent);

    std::string out;
    if (!mantissa.empty() && mantissa.front() == '-') {
        out += '-';
        mantissa.remove_prefix(1);
    }
    // With the point removed, the first digit has the place value 10^exponent, and the three
    // layouts below only decide where the point goes.
    std::string digits;
    for (const char c : mantissa)
        if (c != '.') digits += c;

    // 1e15 is written out as 1000000000000000.0 while 1e16 becomes 1e+16; 0.0001 stays as it is
    // while 0.00001 becomes 1e-05.
    if (exponent < -4 || exponent >= 16) {
        out += digits[0];
        if (digits.size() > 1) {
            out += '.';
            out.append(digits, 1);
        }
        out += 'e';
        out += exponent < 0 ? '-' : '+';
        const int magnitude = exponent < 0 ? -exponent : exponent;
        if (magnitude < 10) out += '0';
        out += std::to_string(magnitude);
    } else if (exponent >= 0) {
        // 1500 has digits "15" and exponent 3, so four integer digits: two zeros are added, then
        // ".0". 12.5 has "125" and exponent 1, so it is split after two digits.
        const std::size_t int_digits = static_cast<std::size_t>(exponent) + 1;
        if (digits.size() <= int_digits) {
            out += digits;
            out.append(int_digits - digits.size(), '0');
            out += ".0";
        } else {
            out.append(digits, 0, int_digits);
            out += '.';
            out.append(digits, int_digits);
        }
    } else {
        out += "0.";
        // 0.00125 has digits "125" and exponent -3, so two zeros go between the point and the
        // digits.
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out += digits;
    }
    return out;
}

namespace {

bool fail_with(std::string* error, const char* reason) {
    if (error) *error = reason;
    return false;
}

// Reads a regular file of at most `max_bytes` bytes. A FIFO, socket or device is refused
// before it is opened, and again by its open descriptor (the path might have been swapped
// in between); the non-blocking open keeps a FIFO from holding the caller.
bool read_regular_file(const std::string& path, std::size_t max_bytes, std::string& bytes, std::string* error) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return fail_with(error, "cannot open the file");
    if (!S_ISREG(info.st_mode)) return fail_with(error, "not a regular file");
    // O_CLOEXEC keeps the descriptor from being inherited by a child process that another thread
    // starts meanwhile.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return fail_with(error, "cannot open the file");
    // Closes the descriptor on every return below, the failing ones included.
    struct descriptor_closer {
        int fd;
        ~descriptor_closer() { ::close(fd); }
    } closer{fd};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return fail_with(error, "not a regular file");
    // Refuses a large file before reading any of it. A file of exactly max_bytes passes.
    if (static_cast<unsigned long long>(info.st_size) > max_bytes) return fail_with(error, "the file is too large");
    bytes.clear();
    char buffer[65536];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            // A signal interrupted the call before any data arrived, so the read is repeated.
            if (errno == EINTR) continue;
            return fail_with(error, "cannot read the file");
        }
        // A short read is not the end of the file; only a count of 0 is.
        if (n == 0) break;
        // The file may have grown since it was measured.
        if (bytes.size() + static_cast<std::size_t>(n) > max_bytes) return fail_with(error, "the file is too large");
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

// Both stages report through the same `error`: a file problem gives a bare reason, a syntax
// problem one with its byte offset.
std::optional<json> read_json_file(const std::string& path, std::string* error, std::size_t max_bytes) {
    std::string bytes;
    if (!read_regular_file(path, max_bytes, bytes, error)) return std::nullopt;
    return parse_json_text(bytes, error);
}

}  // namespace marivell
