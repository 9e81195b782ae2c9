/*
 * Pins down a JSON dialect in both directions: which texts parse_json_text takes or refuses, the
 * exact text dump_json_text writes, and how read_json_file reports success and failure. Parsed
 * values are mostly checked with identical, because the kind of a number, the sign of a zero and
 * the order of members all count here. The round-trip tests join the two halves: a value is
 * written, read, compared and written again. The file tests work in a folder of their own that is
 * made before each test and removed after it.
 */
#include "platform/json_dialect.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace marivell {
namespace {

using namespace std::string_view_literals;

// Same type and same value, doubles compared by bit pattern (any NaN equals any NaN), object
// members compared in order. nlohmann's == would let 1 equal 1.0 and ignore member order.
::testing::AssertionResult identical(const json& a, const json& b) {
    // This also parts signed from unsigned integers: the cases expect a signed one up to
    // 9223372036854775807 and an unsigned one from the next number on. The branches below can then
    // take both sides to be of one type.
    if (a.type() != b.type())
        return ::testing::AssertionFailure() << a.type_name() << " vs " << b.type_name() << " ("
                                             << a.dump() << " / " << b.dump() << ")";
    switch (a.type()) {
    case json::value_t::number_float: {
        const double x = a.get<double>(), y = b.get<double>();
        if (std::isnan(x) && std::isnan(y)) return ::testing::AssertionSuccess();
        // Comparing bits tells -0.0 from 0.0, which == would call equal.
        if (std::bit_cast<std::uint64_t>(x) != std::bit_cast<std::uint64_t>(y))
            return ::testing::AssertionFailure() << format_json_real(x) << " vs " << format_json_real(y);
        return ::testing::AssertionSuccess();
    }
    case json::value_t::array:
        // Sizes are compared first so that the index stays valid in both arrays.
        if (a.size() != b.size()) return ::testing::AssertionFailure() << "array sizes differ";
        for (std::size_t i = 0; i < a.size(); ++i)
            if (auto r = identical(a[i], b[i]); !r) return r << " at [" << i << "]";
        return ::testing::AssertionSuccess();
    case json::value_t::object: {
        if (a.size() != b.size()) return ::testing::AssertionFailure() << "object sizes differ";
        auto ia = a.items().begin();
        auto ib = b.items().begin();
        for (; ia != a.items().end(); ++ia, ++ib) {
            if (ia.key() != ib.key())
                return ::testing::AssertionFailure() << "key " << ia.key() << " vs " << ib.key();
            // Each level adds its own step on the way out, so a failure message names the
            // innermost step first.
            if (auto r = identical(ia.value(), ib.value()); !r) return r << " at ." << ia.key();
        }
        return ::testing::AssertionSuccess();
    }
    default:
        // With the types known to match, == is exact for integers, strings, booleans and null.
        if (a != b) return ::testing::AssertionFailure() << a.dump() << " vs " << b.dump();
        return ::testing::AssertionSuccess();
    }
}

std::uint64_t bits(double d) { return std::bit_cast<std::uint64_t>(d); }

// Members keep the order given here, which identical checks. A repeated key would overwrite the
// value and keep its first place.
json object_of(std::initializer_list<std::pair<std::string, json>> members) {
    json o = json::object();
    for (const auto& [k, v] : members) o[k] = v;
    return o;
}

// ---------------------------------------------------------------------------------------------
// Reading

struct valid_case {
    std::string_view input;
    json expected;
};

TEST(JsonDialectRead, AcceptsValidInput) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    const std::string zeros(400, '0');
    // The integer -0 loses its sign, while the real -0.0 keeps it. A number too large becomes
    // infinity and one too small a zero of the same sign; neither is an error. The exponent is
    // judged together with the digits: 0.000001e400 is 1e394 and still infinite, while 1000e-326
    // is 1e-323, a subnormal that must not become 0. An exponent too long for an integer type must
    // not wrap round.
    const std::vector<valid_case> cases = {
        // integers keep their kind; beyond 64 bits they become reals
        {"0", json(std::int64_t{0})},
        {"-0", json(std::int64_t{0})},
        {"-17", json(std::int64_t{-17})},
        {"9223372036854775807", json(std::numeric_limits<std::int64_t>::max())},
        {"-9223372036854775808", json(std::numeric_limits<std::int64_t>::min())},
        {"9223372036854775808", json(std::uint64_t{9223372036854775808ULL})},
        {"18446744073709551615", json(std::numeric_limits<std::uint64_t>::max())},
        {"18446744073709551616", json(18446744073709551616.0)},
        {"-9223372036854775809", json(-9223372036854775809.0)},
        // reals
        {"1.5", json(1.5)},
        {"1e5", json(100000.0)},
        {"1E+2", json(100.0)},
        {"2.5e-3", json(0.0025)},
        {"-0.0", json(-0.0)},
        {"0.1", json(0.1)},
        {"5e-324", json(5e-324)},
        {"1.7976931348623157e308", json(1.7976931348623157e308)},
        {"1e400", json(inf)},
        {"-1e400", json(-inf)},
        {"1e-400", json(0.0)},
        {"-1e-400", json(-0.0)},
        {"1e99999999999999999999", json(inf)},
        {"1e-99999999999999999999", json(0.0)},
        {"0.000001e400", json(inf)},
        {"0.000001e-320", json(0.0)},
        {"1000e-326", json(1e-323)},
        // the bare words of the dialect
        {"Infinity", json(inf)},
        {"-Infinity", json(-inf)},
        {"[NaN]", json::array({std::numeric_limits<double>::quiet_NaN()})},
        // literals, strings, containers, whitespace
        {"true", json(true)},
        {"false", json(false)},
        {" \t\r\n null \n", json(nullptr)},
        {R"("")", json("")},
        {R"("\"\\\/\b\f\n\r\t")", json("\"\\/\b\f\n\r\t")},
        {R"("\u0000x")", json(std::string("\0x", 2))},
        {R"("a\u00e9\u00E9\u3042\ud83d\ude00")", json("a\u00e9\u00e9\u3042\U0001F600")},
        {"\"\xC3\xA9\xE3\x81\x82\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF\"", json("\u00e9\u3042\U0001F600\U0010FFFF")},
        {"\"\xEF\xBF\xBF\xEE\x80\x80\"", json("\uFFFF\uE000")},
        {"[]", json::array()},
        {"[ ]", json::array()},
        {"{ }", json::object()},
        {R"([1, [2, []], {"a": {}}])", json::array({1, json::array({2, json::array()}), object_of({{"a", json::object()}})})},
        {R"({"z":1,"a":2,"m":3})", object_of({{"z", 1}, {"a", 2}, {"m", 3}})},
        // a repeated key keeps its first position and takes the last value
        {R"({"a": 1, "b": 2, "a": 3})", object_of({{"a", 3}, {"b", 2}})},
        {R"({"a": [1], "a": {"x": null}, "c": 0, "a": "last"})", object_of({{"a", "last"}, {"c", 0}})},
    };
    for (const auto& c : cases) {
        std::string error;
        const auto parsed = parse_json_text(c.input, &error);
        ASSERT_TRUE(parsed.has_value()) << c.input << ": " << error;
        EXPECT_TRUE(identical(*parsed, c.expected)) << c.input;
    }

    // Long digit strings are converted exactly, including when they leave the double range.
    const std::pair<std::string, double> long_numbers[] = {
        {"1" + zeros + ".0", inf},
        {"-1" + zeros, -inf},
        {"0." + zeros + "1", 0.0},
        {"1" + zeros + "e-400", 1.0},
        {"0." + zeros + "1e401", 1.0},
        {"0.1000000000000000055511151231257827021181583404541015625" + zeros, 0.1},
    };
    // The 400 zeros and the exponent cancel out in two rows: 1 with 400 zeros and e-400 is 1, and
    // so is the fraction that ends in 1e401. A reader that dropped digits or settled on infinity
    // or 0 before applying the exponent would miss this. The row with -1 has no point but is a
    // real, being beyond 64 bits. The digits in the last row are the exact value of the double
    // 0.1.
    for (const auto& [text, value] : long_numbers) {
        const auto parsed = parse_json_text(text);
        ASSERT_TRUE(parsed.has_value()) << text;
        ASSERT_TRUE(parsed->is_number_float()) << text;
        EXPECT_EQ(bits(parsed->get<double>()), bits(value)) << text;
    }
}

TEST(JsonDialectRead, NaNWordIsAQuietReal) {
    const auto parsed = parse_json_text("NaN");
    ASSERT_TRUE(parsed.has_value());
    ASSERT_TRUE(parsed->is_number_float());
    EXPECT_TRUE(std::isnan(parsed->get<double>()));
}

TEST(JsonDialectRead, RefusesInvalidInput) {
    // The sv suffix keeps the full length of a literal, so the rows with a zero byte reach the
    // reader whole. The row with a no-break space splits its literal so that the 1 after it is not
    // taken as part of the hex escape.
    const std::string_view cases[] = {
        // empty
        ""sv, "   "sv, "\n"sv,
        // byte-order mark, even before valid JSON
        "\xEF\xBB\xBF{}"sv, "\xEF\xBB\xBF"sv,
        // malformed UTF-8 (inside and outside strings)
        "\"\xC0\xAF\""sv,              // overlong '/'
        "\"\xC1\xBF\""sv,              // overlong
        "\"\xE0\x80\xAF\""sv,          // overlong, three bytes
        "\"\xF0\x80\x80\xAF\""sv,      // overlong, four bytes
        "\"\xED\xA0\x80\""sv,          // encoded high surrogate
        "\"\xED\xBF\xBF\""sv,          // encoded low surrogate
        "\"\xF4\x90\x80\x80\""sv,      // U+110000
        "\"\xF5\x80\x80\x80\""sv,      // lead byte beyond the range
        "\"\xFF\""sv,
        "\"\x80\""sv,                  // stray continuation byte
        "\"\xE3\x81\""sv,              // truncated before the quote
        "\"\xC3\""sv,
        "\"a\"\xE3"sv,                 // truncated at the end of input
        "[1] \xFF"sv,
        "\"\xC3\xA9\xA9\""sv,          // extra continuation byte
        // escapes
        R"("\ud800")"sv, R"("\ud800x")"sv, R"("\ud800\n")"sv, R"("\ud800\ud800")"sv,
        R"("\ud800\u0041")"sv, R"("\udc00")"sv, R"("\udfff\ud800")"sv, R"("\ud800\u12")"sv,
        R"("\u12g4")"sv, R"("\u12")"sv, R"("\u")"sv, R"("\x41")"sv, R"("\a")"sv, R"("\U0041")"sv,
        R"("\)"sv, "\"\\"sv,
        // raw control characters in strings
        "\"a\nb\""sv, "\"a\tb\""sv, "\"a\0b\""sv, "\"\x1F\""sv,
        // unterminated
        "\"abc"sv, "["sv, "[1"sv, "[1,"sv, "{"sv, R"({"a")"sv, R"({"a":)"sv, R"({"a":1)"sv,
        // structure
        "[1,]"sv, "[,1]"sv, "[1 2]"sv, R"({"a":1,})"sv, R"({"a" 1})"sv, "{1:2}"sv, "{'a':1}"sv,
        "{a:1}"sv, "]"sv, "}"sv, ":"sv, ","sv,
        // trailing data
        "1 2"sv, "{} x"sv, "[] []"sv, "\"a\" \"b\""sv, "nullx"sv, "Infinity1"sv, "1\0"sv,
        // numbers
        "01"sv, "-01"sv, "00"sv, "1."sv, ".5"sv, "+1"sv, "-"sv, "1e"sv, "1e+"sv, "1.e5"sv,
        "0x10"sv, "1_000"sv, "--1"sv, "- 1"sv,
        // words
        "nan"sv, "-NaN"sv, "+Infinity"sv, "infinity"sv, "Inf"sv, "-Inf"sv, "-Infinit"sv,
        "tru"sv, "True"sv, "nul"sv, "None"sv, "undefined"sv,
        // whitespace that JSON does not allow
        "\f1"sv, "\v1"sv, "\xC2\xA0" "1"sv, "1\xE3\x80\x80"sv,
        // comments
        "[1] // c"sv, "/* c */ 1"sv,
    };
    for (const auto input : cases) {
        std::string error;
        EXPECT_FALSE(parse_json_text(input, &error).has_value()) << ::testing::PrintToString(std::string(input));
        EXPECT_FALSE(error.empty()) << ::testing::PrintToString(std::string(input));
    }
}

TEST(JsonDialectRead, LimitsNestingDepth) {
    // An object level needs a key before the next bracket, so two objects around 1 give
    // {"k":{"k":1}}.
    const auto nested = [](std::size_t depth, char open, char close, std::string_view inner) {
        std::string s;
        for (std::size_t i = 0; i < depth; ++i) {
            s += open;
            if (open == '{') s += "\"k\":";
        }
        s += inner;
        s.append(depth, close);
        return s;
    };
    // 512 arrays inside each other are accepted and 513 are refused. The 511 objects hold a
    // number, which is itself the 512th level.
    EXPECT_TRUE(parse_json_text(nested(512, '[', ']', "")).has_value());
    EXPECT_TRUE(parse_json_text(nested(511, '{', '}', "1")).has_value());
    EXPECT_FALSE(parse_json_text(nested(513, '[', ']', "")).has_value());
    EXPECT_FALSE(parse_json_text(nested(513, '{', '}', "1")).has_value());
    // Hostile input is refused without exhausting the stack.
    EXPECT_FALSE(parse_json_text(std::string(1'000'000, '[')).has_value());
    // The same with a key at every level, so that objects meet the limit as well as arrays.
    EXPECT_FALSE(parse_json_text(nested(200'000, '{', '}', "1")).has_value());
}

TEST(JsonDialectRead, ManyRepeatedKeys) {
    // Repeated keys are resolved without a linear search per member.
    std::string text = "{";
    // The keys k0 to k999 come round 200 times. The last k999 is written at i = 199999. k0 stands
    // at 199000 after the loop and is then replaced by the -1 of the closing member, which also
    // ends the list without a comma.
    for (int i = 0; i < 200'000; ++i) text += "\"k" + std::to_string(i % 1000) + "\": " + std::to_string(i) + ", ";
    text += "\"k0\": -1}";
    const auto parsed = parse_json_text(text);
    ASSERT_TRUE(parsed.has_value());
    ASSERT_EQ(parsed->size(), 1000u);
    EXPECT_EQ(parsed->begin().key(), "k0");
    EXPECT_EQ((*parsed)["k0"], -1);
    EXPECT_EQ((*parsed)["k999"], 199'999);
}

TEST(JsonDialectRead, ReportsWhereTheInputGoesWrong) {
    std::string error;
    EXPECT_FALSE(parse_json_text("\xEF\xBB\xBF{}", &error).has_value());
    EXPECT_NE(error.find("byte-order mark"), std::string::npos) << error;
    EXPECT_FALSE(parse_json_text("[1, 2,\n \"\xC0\xAF\"]", &error).has_value());
    // Bytes count from 0 and include the line break: the opening quote is byte 8 and the bad byte
    // is 9.
    EXPECT_EQ(error, "invalid UTF-8 at byte 9");
    EXPECT_FALSE(parse_json_text("[1, 2] 3", &error).has_value());
    // The blank at byte 6 is skipped before the position is taken.
    EXPECT_EQ(error, "unexpected data after the value at byte 7");
}

// ---------------------------------------------------------------------------------------------
// Writing

TEST(JsonDialectWrite, FormatsRealsLikeTheShortestRepr) {
    // The point form reaches up to 9999999999999998.0, and 1e16 has an exponent; at the small end
    // 0.0001 still has a point and 1e-05 does not. Whole values get .0 so that they read back as
    // reals and not as integers. An exponent carries a sign and at least two digits. Both signs of
    // NaN give the same word.
    const std::pair<double, std::string_view> cases[] = {
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {2.0, "2.0"},
        {100.0, "100.0"},
        {-1.5, "-1.5"},
        {2.5, "2.5"},
        {0.1, "0.1"},
        {1.0 / 3.0, "0.3333333333333333"},
        {12345.678, "12345.678"},
        {0.0001, "0.0001"},
        {0.00012, "0.00012"},
        {1e-05, "1e-05"},
        {1.5e-07, "1.5e-07"},
        {1.23e-18, "1.23e-18"},
        {1e15, "1000000000000000.0"},
        {9999999999999998.0, "9999999999999998.0"},
        {1e16, "1e+16"},
        {1e22, "1e+22"},
        {123456789012345680.0, "1.2345678901234568e+17"},
        {1.5e300, "1.5e+300"},
        {5e-324, "5e-324"},
        {2.2250738585072014e-308, "2.2250738585072014e-308"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {-std::numeric_limits<double>::max(), "-1.7976931348623157e+308"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {-std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {std::numeric_limits<double>::infinity(), "Infinity"},
        {-std::numeric_limits<double>::infinity(), "-Infinity"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(format_json_real(value), text);
        EXPECT_EQ(dump_json_text(json(value)), text);
    }
}

TEST(JsonDialectWrite, RealsReadBackToTheSameBits) {
    std::vector<double> values = {0.0, -0.0, 2.5, 1e-05, 0.1, 1.0 / 3.0, 1e16, 123456789012345680.0,
                                  5e-324, -5e-324, std::numeric_limits<double>::max(),
                                  std::numeric_limits<double>::min(), std::nextafter(1.0, 2.0),
                                  std::nextafter(0.1, 0.0), 9007199254740993.0, 0.3,
                                  std::numeric_limits<double>::infinity(),
                                  -std::numeric_limits<double>::infinity()};
    // A fixed seed brings up the same numbers on each run, so a failure can be repeated.
    std::mt19937_64 rng(20240611);
    std::uniform_real_distribution<double> unit(-1e6, 1e6);
    for (int i = 0; i < 50'000; ++i) {
        const double d = std::bit_cast<double>(rng());  // every exponent and mantissa
        // NaN is left out because the word NaN does not carry its bits, which are compared below.
        if (!std::isnan(d)) values.push_back(d);
        // Random bits mostly give very large or very small numbers; this adds everyday ones.
        values.push_back(unit(rng));
    }
    for (const double d : values) {
        const std::string text = format_json_real(d);
        const auto parsed = parse_json_text(text);
        ASSERT_TRUE(parsed.has_value()) << text;
        ASSERT_TRUE(parsed->is_number_float()) << text;
        ASSERT_EQ(bits(parsed->get<double>()), bits(d)) << text;
        // always recognisable as a real
        ASSERT_NE(text.find_first_of(".eIN"), std::string::npos) << text;
    }
}

TEST(JsonDialectWrite, CompactForm) {
    json value = object_of({{"z", 1},
                            {"a", json::array({1, 2.0, "x", nullptr, true, false})},
                            {"e", json::object()},
                            {"f", json::array()},
                            {"n", object_of({{"k", -0.0}})}});
    // The compact form is one line with a blank after each comma and colon. 2.0 keeps its .0 and
    // -0.0 its sign, so the kinds survive.
    EXPECT_EQ(dump_json_text(value),
              R"({"z": 1, "a": [1, 2.0, "x", null, true, false], "e": {}, "f": [], "n": {"k": -0.0}})");
    EXPECT_EQ(dump_json_text(json(std::numeric_limits<std::int64_t>::min())), "-9223372036854775808");
    EXPECT_EQ(dump_json_text(json(std::numeric_limits<std::uint64_t>::max())), "18446744073709551615");
    EXPECT_EQ(dump_json_text(json::array({json::array(), json::object()})), "[[], {}]");
}

TEST(JsonDialectWrite, PrettyForm) {
    json value = object_of({{"name", "x"},
                            {"list", json::array({1, json::array(), object_of({{"a", nullptr}})})},
                            {"empty", json::object()}});
    // Empty arrays and objects stay on one line, also inside an indented one.
    EXPECT_EQ(dump_json_text(value, {.indent = 2}),
              "{\n"
              "  \"name\": \"x\",\n"
              "  \"list\": [\n"
              "    1,\n"
              "    [],\n"
              "    {\n"
              "      \"a\": null\n"
              "    }\n"
              "  ],\n"
              "  \"empty\": {}\n"
              "}");
    // An indent of 0 still breaks the lines, so it is not the same as leaving the option out.
    EXPECT_EQ(dump_json_text(json::array({1, 2}), {.indent = 0}), "[\n1,\n2\n]");
    EXPECT_EQ(dump_json_text(json::array({1, 2}), {.indent = 4, .line_end = "\r\n"}), "[\r\n    1,\r\n    2\r\n]");
    EXPECT_EQ(dump_json_text(json::object(), {.indent = 2}), "{}");
    EXPECT_EQ(dump_json_text(json(3.0), {.indent = 2}), "3.0");
}

TEST(JsonDialectWrite, Strings) {
    const std::string text = std::string("q\"b\\s/\n\r\t\b\f") + std::string("\0\x01\x1f\x7f", 4) +
                             "\u00e9\u3042\U0001F600";
    // The slash stays plain, although the reader also takes it escaped. DEL and characters beyond
    // ASCII are written as they are.
    EXPECT_EQ(dump_json_text(json(text)),
              "\"q\\\"b\\\\s/\\n\\r\\t\\b\\f\\u0000\\u0001\\u001f\x7f\u00e9\u3042\U0001F600\"");
    // A character beyond U+FFFF needs two escapes: 1F600 less 10000 is F600, whose upper ten bits
    // give d83d and whose lower ten give de00. DEL is escaped here as well.
    EXPECT_EQ(dump_json_text(json(text), {.ensure_ascii = true}),
              R"("q\"b\\s/\n\r\t\b\f\u0000\u0001\u001f\u007f\u00e9\u3042\ud83d\ude00")");
    // keys are escaped the same way
    EXPECT_EQ(dump_json_text(object_of({{"\u00e9\"", 1}}), {.ensure_ascii = true}), R"({"\u00e9\"": 1})");
    EXPECT_EQ(dump_json_text(object_of({{"\u00e9\"", 1}})), "{\"\u00e9\\\"\": 1}");
}

TEST(JsonDialectWrite, StringsThatAreNotUtf8StillReadBack) {
    // Each bad byte turns into one U+FFFD: two for C0 AF, then after the b three for the encoded
    // surrogate and two for the cut-off E3 81. The literal is split before the b, which is a hex
    // digit and would join the escape.
    const json value = object_of({{"k\xFF", std::string("a\xC0\xAF" "b\xED\xA0\x80\xE3\x81")}});
    for (const bool ascii : {false, true}) {
        std::string text;
        // The dump of nlohmann itself throws on such strings by default; this writer must not.
        ASSERT_NO_THROW(text = dump_json_text(value, {.ensure_ascii = ascii}));
        const auto parsed = parse_json_text(text);
        ASSERT_TRUE(parsed.has_value()) << text;
        EXPECT_EQ(parsed->begin().key(), "k\uFFFD");
        EXPECT_EQ(parsed->begin().value(), "a\uFFFD\uFFFDb\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD");
    }
}

TEST(JsonDialectWrite, ValuesTheReaderNeverMakes) {
    // JSON has no form for these kinds. Bytes become a list of numbers and a discarded value
    // becomes null, so the text can still be read.
    EXPECT_EQ(dump_json_text(json::binary({1, 255})), "[1, 255]");
    EXPECT_EQ(dump_json_text(json(json::value_t::discarded)), "null");
}

// ---------------------------------------------------------------------------------------------
// Round trips

TEST(JsonDialectRoundTrip, KeepsKeyOrderAndKinds) {
    // The input holds an escape and the output the character itself. Otherwise the text comes back
    // as it went in, with 1 and 1.0 kept apart.
    const std::string text = R"({"z": 1, "a": 1.0, "m": [18446744073709551615, -1, NaN, Infinity, -Infinity], "b": "\u00e9"})";
    const auto parsed = parse_json_text(text);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(dump_json_text(*parsed), "{\"z\": 1, \"a\": 1.0, \"m\": [18446744073709551615, -1, NaN, Infinity, -Infinity], \"b\": \"\u00e9\"}");
}

// Makes random values that can pass a round trip under identical. value() picks a kind and calls
// itself for the members, and string() builds valid UTF-8. Both draw from one generator, so adding
// or moving a draw changes everything that follows for the same seed.
class random_values {
public:
    explicit random_values(std::uint64_t seed) : rng_(seed) {}

    json value(int depth) {
        // Kinds 7 and 8 are the containers. At depth 5 they can no longer be picked, which ends
        // the recursion, and a container gets at most 4 members.
        const int kind = pick(depth < 5 ? 9 : 7);
        switch (kind) {
        case 0: return nullptr;
        case 1: return pick(2) == 1;
        case 2: return static_cast<std::int64_t>(rng_());
        // The shifted number is below 2 to the 63rd, so the sum cannot overflow and is at least 2
        // to the 63rd. A smaller unsigned value would read back as signed and fail the type check.
        case 3: return std::uint64_t{9223372036854775808ULL} + (rng_() >> 1);
        case 4: {
            const double d = std::bit_cast<double>(rng_());
            return pick(8) == 0 ? std::numeric_limits<double>::quiet_NaN() : d;
        }
        case 5: return std::uniform_real_distribution<double>(-1e3, 1e3)(rng_);
        case 6: return string();
        case 7: {
            json a = json::array();
            for (int n = pick(5); n > 0; --n) a.push_back(value(depth + 1));
            return a;
        }
        default: {
            json o = json::object();
            // A key drawn twice overwrites the earlier member, so an object may end up with fewer.
            for (int n = pick(5); n > 0; --n) o[string()] = value(depth + 1);
            return o;
        }
        }
    }

private:
    std::mt19937_64 rng_;

    int pick(int n) { return static_cast<int>(rng_() % static_cast<std::uint64_t>(n)); }

    std::string string() {
        std::string s;
        for (int n = pick(8); n > 0; --n) {
            char32_t cp;
            // Picks the encoded length first, one to four bytes, so that the short ranges come up
            // as often as the long ones.
            switch (pick(4)) {
            case 0: cp = static_cast<char32_t>(pick(0x80)); break;
            case 1: cp = static_cast<char32_t>(0x80 + pick(0x800 - 0x80)); break;
            case 2: cp = static_cast<char32_t>(0x800 + pick(0x10000 - 0x800)); break;
            default: cp = static_cast<char32_t>(0x10000 + pick(0x110000 - 0x10000)); break;
            }
            // Surrogates have no valid UTF-8 form. The writer would replace their bytes, and the
            // value read back would differ.
            if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
            if (cp < 0x80) {
                s += static_cast<char>(cp);
            } else if (cp < 0x800) {
                // For U+00E9, E9 shifted right by 6 is 3, giving C3; its low six bits are 29,
                // giving A9.
                s += static_cast<char>(0xC0 | (cp >> 6));
                s += static_cast<char>(0x80 | (cp & 0x3F));
            } else if (cp < 0x10000) {
                s += static_cast<char>(0xE0 | (cp >> 12));
                s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
                s += static_cast<char>(0x80 | (cp & 0x3F));
            } else {
                s += static_cast<char>(0xF0 | (cp >> 18));
                s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
                s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
                s += static_cast<char>(0x80 | (cp & 0x3F));
            }
        }
        return s;
    }
};

TEST(JsonDialectRoundTrip, RandomValues) {
    random_values gen(7);
    const json_write_options forms[] = {{}, {.indent = 2}, {.indent = 0, .ensure_ascii = true}, {.indent = 1, .line_end = "\r\n"}};
    for (int i = 0; i < 2000; ++i) {
        const json value = gen.value(0);
        for (const auto& options : forms) {
            const std::string text = dump_json_text(value, options);
            const auto parsed = parse_json_text(text);
            ASSERT_TRUE(parsed.has_value()) << text;
            ASSERT_TRUE(identical(*parsed, value)) << text;
            if (options.ensure_ascii) {
                // The bound is 0x7F and not 0x80 because DEL must be escaped too. The line ends of
                // the indented form lie below it.
                for (const char c : text) ASSERT_LT(static_cast<unsigned char>(c), 0x7F) << text;
            }
            ASSERT_EQ(dump_json_text(*parsed, options), text);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Files

class JsonDialectFile : public ::testing::Test {
protected:
    std::filesystem::path dir_;

    void SetUp() override {
        // The random number keeps apart the folders of test runs that go on at the same time.
        dir_ = std::filesystem::path(::testing::TempDir()) /
               ("json_dialect_" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string write(const std::string& name, std::string_view bytes) {
        const auto path = dir_ / name;
        // Binary mode keeps line ends and odd bytes as given. The stream is a temporary that
        // closes at the end of the statement, so the file is complete before a reader opens it.
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return path.string();
    }
};

TEST_F(JsonDialectFile, ReadsBytesAsTheyAre) {
    const auto parsed = read_json_file(write("a.json", "{\r\n  \"a\": \"\u00e9\",\r\n  \"b\": 1.0\r\n}"));
    ASSERT_TRUE(parsed.has_value());
    EXPECT_TRUE(identical(*parsed, object_of({{"a", "\u00e9"}, {"b", 1.0}})));
    // a name that is not ASCII
    EXPECT_TRUE(read_json_file(write("\u8a2d\u5b9a.json", "[]")).has_value());
}

TEST_F(JsonDialectFile, NothingOnAnyFailure) {
    // Bad content, a missing file and a folder end the same way: no value, and a reason in error.
    // The byte E9 is a Latin-1 letter but not UTF-8 on its own, since there it opens a sequence of
    // three bytes.
    const std::string cases[] = {
        write("bom.json", "\xEF\xBB\xBF{}"),
        write("latin1.json", "{\"a\": \"\xE9\"}"),
        write("empty.json", ""),
        write("broken.json", "{\"a\": "),
        (dir_ / "missing.json").string(),
        dir_.string(),
    };
    for (const auto& path : cases) {
        std::string error;
        EXPECT_FALSE(read_json_file(path, &error).has_value()) << path;
        EXPECT_FALSE(error.empty()) << path;
    }
}

}  // namespace
}  // namespace marivell
