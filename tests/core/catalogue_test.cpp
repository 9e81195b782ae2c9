/*
 * Checks the text catalogue from file to finished text: a JSON file is loaded into a document, one
 * language of it is selected into the shared `lang`, and look-ups and template filling read from
 * there. An unusable file yields the built-in catalogue on loading, while a missing or incomplete
 * language is made good on selection. Since `lang` outlives a test, the fixture selects the
 * built-in Japanese texts before and after each of its tests.
 */
#include "catalogue/catalogue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace marivell {
namespace {

namespace fs = std::filesystem;

class temp_folder {
public:
    temp_folder() {
        static std::atomic<int> counter{0};
        // The random number keeps apart test processes that run at the same time, the counter
        // keeps apart the folders of one process.
        path_ = fs::temp_directory_path() /
                ("marivell_catalogue_test_" + std::to_string(std::random_device{}()) + "_" +
                 std::to_string(counter++));
        fs::create_directories(path_);
    }
    ~temp_folder() {
        // A failed removal is ignored: the overload without an error code would throw, and an
        // exception leaving a destructor ends the process.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    std::string write(const std::string& name, const std::string& bytes) const {
        const fs::path file = path_ / name;
        // Binary mode keeps the bytes as given, which the Shift_JIS and byte order mark cases
        // depend on. The stream is flushed and closed on return, so the caller can load the file
        // at once.
        std::ofstream out(file, std::ios::binary);
        out << bytes;
        return file.string();
    }
    std::string path(const std::string& name) const { return (path_ / name).string(); }

private:
    fs::path path_;
};

std::string builtin_text(const std::string& key) {
    for (const auto& [k, text] : get_builtin_catalogue_entries()) {
        if (k == key) return text;
    }
    return {};
}

// Every test leaves the active catalogue as the built-in one.
class CatalogueTest : public ::testing::Test {
protected:
    void SetUp() override { select_language(build_builtin_catalogue(), "ja"); }
    void TearDown() override { select_language(build_builtin_catalogue(), "ja"); }
};

TEST_F(CatalogueTest, BuiltinCatalogueHoldsTheKeysInOrderWithTheirTexts) {
    const auto& entries = get_builtin_catalogue_entries();
    // Stops here on a wrong count, because front(), back() and [1] below need a filled list. The
    // number 177 is repeated for the JSON form and for the selected language, so a new key changes
    // all of them.
    ASSERT_EQ(entries.size(), 177u);
    EXPECT_EQ(entries.front().first, "title");
    EXPECT_EQ(entries[1].first, "project_menu");
    EXPECT_EQ(entries.back().first, "control_jump_button_set");
    std::set<std::string> keys;
    for (const auto& [key, text] : entries) {
        EXPECT_TRUE(keys.insert(key).second) << "duplicate key " << key;
        EXPECT_FALSE(text.empty()) << key;
    }

    const std::vector<std::pair<std::string, std::string>> expected = {
        {"timeline_tool_play", "再生"},
        {"timeline_tool_stop", "停止"},
        {"timeline_tool_first", "|<"},
        {"project_untitled", "無題"},
        {"version_text", "{} ({})"},
        {"timeline_status_empty", "クリップがありません"},
        {"pon_empty", "未設定"},
        {"project_export_error_message", "プロジェクトを ZIP に書き出しできませんでした。\n{}"},
        {"control_loop_start", "ループ:開始"},
    };
    for (const auto& [key, text] : expected) EXPECT_EQ(builtin_text(key), text) << key;

    const json catalogue = build_builtin_catalogue();
    ASSERT_EQ(catalogue.size(), 1u);
    ASSERT_TRUE(catalogue.at("ja").is_object());
    EXPECT_EQ(catalogue.at("ja").size(), 177u);
    // The object has to keep insertion order: sorted by key, "control_jump_button_set" would come
    // before "title".
    EXPECT_EQ(catalogue.at("ja").begin().key(), "title");
}

TEST_F(CatalogueTest, UnusableFilesGiveTheBuiltinCatalogue) {
    temp_folder folder;
    const std::string valid_json = R"({"ja": {"project_untitled": "名前なし"}})";
    // {"ja": {"project_untitled": "無題"}} saved as Shift_JIS.
    const std::string shift_jis = "{\"ja\": {\"project_untitled\": \"\x96\xb3\x91\xe8\"}}";
    struct case_t {
        const char* name;
        std::optional<std::string> bytes;  // nothing: the file does not exist
    };
    // The last case and "bom" hold well-formed JSON: a second document behind it or three bytes in
    // front of it are enough for the whole file to be refused.
    const std::vector<case_t> cases = {
        {"missing", std::nullopt},
        {"shift_jis", shift_jis},
        {"bom", "\xEF\xBB\xBF" + valid_json},
        {"not_json", "{\"ja\": {\"title\": "},
        {"empty", ""},
        {"two_values", valid_json + valid_json},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = c.bytes ? folder.write(std::string(c.name) + ".json", *c.bytes)
                                         : folder.path("nothing_here.json");
        EXPECT_EQ(load_text_catalogue(path), build_builtin_catalogue());
    }
    // A folder in place of the file cannot be read.
    EXPECT_EQ(load_text_catalogue(folder.path("")), build_builtin_catalogue());

    // The valid form of the same file is used.
    EXPECT_EQ(load_text_catalogue(folder.write("valid.json", valid_json)), parse_json_text(valid_json));
}

// These documents all parse, so the fallback has to come from select_language: the top level is no
// object, "ja" is absent, or "ja" holds something other than an object.
TEST_F(CatalogueTest, CatalogueWithoutAUsableLanguageGivesTheBuiltinTexts) {
    const std::vector<std::string> documents = {
        R"([{"ja": {"project_untitled": "x"}}])",
        R"("ja")",
        R"(null)",
        R"({"en": {"project_untitled": "Untitled"}})",
        R"({"ja": ["project_untitled", "x"]})",
        R"({"ja": "x"})",
    };
    for (const auto& document : documents) {
        SCOPED_TRACE(document);
        const auto parsed = parse_json_text(document);
        ASSERT_TRUE(parsed.has_value());
        select_language(*parsed, "ja");
        EXPECT_EQ(lang.entries, get_builtin_catalogue_entries());
        EXPECT_EQ(lang_get("timeline_tool_play", "Play"), "再生");
    }
}

TEST_F(CatalogueTest, FileWithAllKeysChangedReplacesEveryText) {
    temp_folder folder;
    json texts = json::object();
    for (const auto& [key, text] : get_builtin_catalogue_entries()) texts[key] = "changed " + key;
    json document = {{"en", {{"project_untitled", "Untitled"}}}, {"ja", texts}};
    const std::string path = folder.write("lang.json", dump_json_text(document, {.indent = 2}));

    select_language(load_text_catalogue(path), "ja");
    EXPECT_EQ(lang.size(), 177u);
    for (const auto& [key, text] : get_builtin_catalogue_entries()) {
        EXPECT_EQ(lang_text(key), "changed " + key);
        EXPECT_EQ(lang_get(key, "default"), "changed " + key);
    }
    EXPECT_EQ(lang_get("timeline_detail_empty", "クリップを選択してください"), "クリップを選択してください");
}

// An incomplete language is treated key by key. A key read without a default has to be filled in,
// while one read through lang_get stays absent so that the caller's default applies, even where
// the built-in catalogue has a text.
TEST_F(CatalogueTest, FileLackingKeysFillsRequiredOnesAndLeavesDefaultedOnesAbsent) {
    temp_folder folder;
    const std::string path = folder.write("lang.json", R"({"ja": {
        "project_untitled": "名前なし",
        "timeline_tool_pause": 5,
        "pon_empty": null,
        "timeline_detail_empty": "選択なし",
        "timeline_duplicate_button": ["複製"]
    }})");
    select_language(load_text_catalogue(path), "ja");

    EXPECT_EQ(lang_text("project_untitled"), "名前なし");
    // Required keys that the file lacks or gives as non-text come from the built-in catalogue.
    EXPECT_EQ(lang_text("timeline_status_empty"), "クリップがありません");
    EXPECT_EQ(lang_text("pon_empty"), "未設定");
    // Keys looked up with a default show that default.
    EXPECT_EQ(lang_get("timeline_tool_play", "Play"), "Play");
    EXPECT_EQ(lang_get("timeline_tool_stop", "Stop"), "Stop");
    EXPECT_EQ(lang_get("timeline_tool_pause", "一時停止"), "一時停止");
    // Extra keys that the file supplies are kept; non-text ones are dropped.
    EXPECT_EQ(lang_get("timeline_detail_empty", "クリップを選択してください"), "選択なし");
    EXPECT_EQ(lang_get("timeline_duplicate_button", "複製"), "複製");
    // The file's own keys come first, in its order.
    ASSERT_GE(lang.entries.size(), 2u);
    // Of the file's five keys the number, the null and the list are dropped, so its fourth key
    // moves up to second place. The built-in text for "pon_empty" is not put where the file had
    // its null.
    EXPECT_EQ(lang.entries[0].first, "project_untitled");
    EXPECT_EQ(lang.entries[1].first, "timeline_detail_empty");
}

TEST_F(CatalogueTest, LookupsOfAbsentKeys) {
    EXPECT_EQ(lang_get("missing_media_menu", "不足メディア確認"), "不足メディア確認");
    EXPECT_EQ(lang_get("timeline_tool_play", "Play"), "再生");
    EXPECT_EQ(lang_get("no_such_key", ""), "");

    const std::string& first = lang_text("no_such_key");
    EXPECT_EQ(first, "no_such_key");
    // lang_text returns a reference, and the same address on a second call shows that the key used
    // as fallback is kept somewhere lasting, not in a temporary of the first call.
    EXPECT_EQ(&lang_text("no_such_key"), &first);
    EXPECT_EQ(lang_text(""), "");
}

TEST(TextTemplate, FillsPlaceholdersInOrder) {
    struct case_t {
        std::string tmpl;
        std::vector<std::string> args;
        std::string expected;
    };
    // Templates are read from left to right, and a doubled brace is taken before a placeholder.
    // "{{{}}}" thus splits into "{{", "{}" and "}}" and gives "{", "x" and "}". In "{0} {}" the
    // first brace group is plain text and uses up no argument, so "x" goes to the second.
    const std::vector<case_t> cases = {
        {"{} ({})", {"0.5-dev", "通常版"}, "0.5-dev (通常版)"},
        {"ID: {}", {"7"}, "ID: 7"},
        {"設定を保存できませんでした。\n{}", {"C:\\a\\b.json"}, "設定を保存できませんでした。\nC:\\a\\b.json"},
        {"no placeholder", {"x"}, "no placeholder"},
        {"{} and {}", {"one"}, "one and "},        // missing argument
        {"{}", {"a", "b"}, "a"},                    // extra argument
        {"{{}}", {"x"}, "{}"},                      // doubled braces
        {"{{{}}}", {"x"}, "{x}"},
        {"{{ {} }}", {"x"}, "{ x }"},
        {"{", {"x"}, "{"},                          // lone braces are kept
        {"}", {"x"}, "}"},
        {"a { b } {}", {"x"}, "a { b } x"},
        {"{0} {}", {"x"}, "{0} x"},
        {"{}{}", {"{}", "}"}, "{}}"},               // arguments are not read as templates
        {"", {"x"}, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_text_args(c.tmpl, c.args), c.expected) << c.tmpl;
    }
}

TEST_F(CatalogueTest, FormatTakesStringsAndNumbersAndCatalogueKeys) {
    EXPECT_EQ(format_text("{}%", 100), "100%");
    EXPECT_EQ(format_text("{}: {} / {}", std::string("a"), std::string_view("b"), "c"), "a: b / c");
    EXPECT_EQ(format_text("{}"), "");
    // The template "{} ({})" is found by its key, and the second argument is itself a looked-up
    // text.
    EXPECT_EQ(lang_format("version_text", "0.5-dev", lang_text("version_mode_dev")), "0.5-dev (開発者モード)");
    EXPECT_EQ(lang_format("control_jump_button_detail", 3), "ボタン 3 でこの位置へジャンプ");
}

}  // namespace
}  // namespace marivell
