// The causes of failed file operations and their catalogue lines: what an error box adds
// below its first line.
#include "catalogue/catalogue.h"
#include "catalogue/failure_cause.h"
#include "shell/startup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <set>

namespace marivell::test {
namespace {

// Checks the two steps that turn a failed file operation into words: an error number and a
// direction of access give a cause, and a cause gives a line of text. The first test walks a table
// of causes, reads the default line of each and then replaces it through lang, which the text
// lookup consults. The second feeds error numbers to the mapping, once for reading and once for
// writing. Order matters inside the first loop, because a line replaced in lang hides the default
// for that cause.
class failure_cause_test : public ::testing::Test {
protected:
    void SetUp() override { reset_process_records(); }
    void TearDown() override { reset_process_records(); }
};

struct cause_row {
    failure_cause cause;
    const char* key;
    const char* says;   // a part of the default line that names the cause
};

// The first test visits just these rows and nothing ties them to the enum, so a new cause is
// tested only once it has a row here.
const cause_row CAUSES[] = {
    {failure_cause::unreadable, "failure_cause_unreadable", "読み取れません"},
    {failure_cause::not_json, "failure_cause_not_json", "JSON 形式ではありません"},
    {failure_cause::not_project, "failure_cause_not_project", "プロジェクトの形式ではありません"},
    {failure_cause::not_zip, "failure_cause_not_zip", "ZIP ファイルではない"},
    {failure_cause::no_project_in_zip, "failure_cause_no_project_in_zip", "プロジェクトファイル（.mvprj）がありません"},
    {failure_cause::unsafe_entry, "failure_cause_unsafe_entry", "展開先の外"},
    {failure_cause::link_or_device, "failure_cause_link_or_device", "リンクやフォルダ、デバイスなどの特殊なファイル"},
    {failure_cause::no_permission, "failure_cause_no_permission", "権限がありません"},
    {failure_cause::disk_full, "failure_cause_disk_full", "空き容量が足りません"},
    {failure_cause::folder_missing, "failure_cause_folder_missing", "フォルダが見つかりません"},
    {failure_cause::changed_while_copying, "failure_cause_changed_while_copying", "変更されました"},
    {failure_cause::unknown, "failure_cause_unknown", "予期しない理由"},
};

TEST_F(failure_cause_test, every_cause_has_its_own_japanese_line_that_a_catalogue_may_replace) {
    std::set<std::string> seen;
    for (const auto& row : CAUSES) {
        SCOPED_TRACE(row.key);
        const std::string line = get_failure_cause_text(row.cause);
        EXPECT_NE(line.find(row.says), std::string::npos) << line;
        EXPECT_TRUE(seen.insert(line).second) << "shared by two causes: " << line;
        // One line that names the cause and then what to do.
        EXPECT_EQ(line.find('\n'), std::string::npos);
        // 0xE3 is the first UTF-8 byte of kana and of marks such as 。, while common kanji start
        // with a higher byte, so ten is a count of kana and marks, not of all characters.
        EXPECT_GE(std::count(line.begin(), line.end(), '\xE3'), 10);   // Japanese text
        // The full stop takes three bytes in UTF-8. On a line shorter than that the subtraction
        // would wrap and substr would throw.
        EXPECT_EQ(line.substr(line.size() - 3), "。");
        EXPECT_EQ(build_failure_text("最初の行。", row.cause), "最初の行。\n" + line);
        // A key that did not belong to this row's cause would leave the default line in place and
        // fail the next check.
        lang.set(row.key, "差し替えた文");
        EXPECT_EQ(get_failure_cause_text(row.cause), "差し替えた文");
    }
}

TEST_F(failure_cause_test, system_error_numbers_map_to_causes) {
    struct row {
        int error_number;
        // The two differ only for ENOENT and ENOTDIR: a write can create its file, so what is
        // missing there is a folder on the path, while a read just finds nothing to open.
        failure_cause reading, writing;
    } rows[] = {
        {EACCES, failure_cause::no_permission, failure_cause::no_permission},
        {EPERM, failure_cause::no_permission, failure_cause::no_permission},
        {EROFS, failure_cause::no_permission, failure_cause::no_permission},
        {ENOSPC, failure_cause::disk_full, failure_cause::disk_full},
        {EDQUOT, failure_cause::disk_full, failure_cause::disk_full},
        {ENOENT, failure_cause::unreadable, failure_cause::folder_missing},
        {ENOTDIR, failure_cause::unreadable, failure_cause::folder_missing},
        {EINVAL, failure_cause::link_or_device, failure_cause::link_or_device},
        {ELOOP, failure_cause::link_or_device, failure_cause::link_or_device},
        {ENXIO, failure_cause::link_or_device, failure_cause::link_or_device},
        {EIO, failure_cause::unreadable, failure_cause::unreadable},
        {EISDIR, failure_cause::link_or_device, failure_cause::link_or_device},
        {EBUSY, failure_cause::unknown, failure_cause::unknown},
        {0, failure_cause::unknown, failure_cause::unknown},
        {-1, failure_cause::unknown, failure_cause::unknown},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.error_number);
        EXPECT_EQ(get_failure_cause_of_errno(r.error_number, file_access::reading), r.reading);
        EXPECT_EQ(get_failure_cause_of_errno(r.error_number, file_access::writing), r.writing);
    }
}

}  // namespace
}  // namespace marivell::test
