/*
 * Reduces system error numbers to a few causes and gives each cause its line of text. The table
 * holds a catalogue key and a default per cause; get_failure_cause_text looks the key up through
 * lang_get, so a loaded catalogue can replace the wording. build_failure_text puts that line under
 * the caller's own first line.
 */
#include "catalogue/failure_cause.h"

#include "catalogue/catalogue.h"

#include <cerrno>

namespace marivell {

namespace {

// One row of the table below. Both pointers refer to string literals, so the rows own nothing.
struct cause_line {
    failure_cause cause;
    const char* key;
    const char* default_text;
};

// Keys of a replaced catalogue file; the defaults are what normally shows.
constexpr cause_line CAUSE_LINES[] = {
    {failure_cause::unreadable, "failure_cause_unreadable",
     "ファイルを読み取れませんでした。ファイルがその場所にあるか確認してください。"},
    {failure_cause::not_json, "failure_cause_not_json",
     "ファイルの中身が JSON 形式ではありません。壊れていないか、別の種類のファイルを選んでいないか確認してください。"},
    {failure_cause::not_project, "failure_cause_not_project",
     "JSON ファイルですが、プロジェクトの形式ではありません。Marivell で保存したファイルを選んでください。"},
    {failure_cause::not_zip, "failure_cause_not_zip",
     "ZIP ファイルではないか、壊れているか、読めない形式（暗号化など）です。Marivell で書き出したファイルを選んでください。"},
    {failure_cause::no_project_in_zip, "failure_cause_no_project_in_zip",
     "ZIP の中にプロジェクトファイル（.mvprj）がありません。Marivell で書き出したファイルを選んでください。"},
    {failure_cause::unsafe_entry, "failure_cause_unsafe_entry",
     "ZIP の中に、展開先の外を指す項目があります。安全のため開きません。作成元に書き出し直してもらってください。"},
    {failure_cause::link_or_device, "failure_cause_link_or_device",
     "リンクやフォルダ、デバイスなどの特殊なファイルは扱えません。通常のファイルを選んでください。"},
    {failure_cause::no_permission, "failure_cause_no_permission",
     "アクセスする権限がありません。権限を確認するか、別の場所を選んでください。"},
    {failure_cause::disk_full, "failure_cause_disk_full",
     "ディスクの空き容量が足りません。空きを作るか、別の保存先を選んでください。"},
    {failure_cause::folder_missing, "failure_cause_folder_missing",
     "保存先のフォルダが見つかりません。フォルダがあるか確認するか、別の保存先を選んでください。"},
    {failure_cause::changed_while_copying, "failure_cause_changed_while_copying",
     "コピー中にメディアファイルが変更されました。ファイルを使っている他のアプリを閉じてから、もう一度試してください。"},
    {failure_cause::unknown, "failure_cause_unknown",
     "予期しない理由で失敗しました。別の場所を選ぶか、もう一度試してください。"},
};

}  // namespace

// Only a missing path depends on `access`: ENOENT gives folder_missing when writing and unreadable
// when reading. Other numbers map the same way for both.
failure_cause get_failure_cause_of_errno(int error_number, file_access access) {
    switch (error_number) {
        case EACCES:
        case EPERM:
        case EROFS:
            return failure_cause::no_permission;
        case ENOSPC:
        case EDQUOT:
        // A file over the size limit is grouped with a full disk, since choosing another
        // destination can help in both cases.
        case EFBIG:
            return failure_cause::disk_full;
        case ENOENT:
        case ENOTDIR:
            return access == file_access::writing ? failure_cause::folder_missing : failure_cause::unreadable;
        case ELOOP:
        case ENXIO:
        case ENODEV:
        case EINVAL:
        case EISDIR:
            // These numbers can come from opening something other than a regular file, such as
            // EISDIR for writing to a folder or ELOOP for a link that is not followed.
            return failure_cause::link_or_device;
        case EIO:
            return failure_cause::unreadable;
        default:
            return failure_cause::unknown;
    }
}

std::string get_failure_cause_text(failure_cause cause) {
    for (const auto& line : CAUSE_LINES)
        if (line.cause == cause) return lang_get(line.key, line.default_text);
    // Reached only when a cause has no row in the table. It takes the default of the last row, so
    // `unknown` must stay last when rows are added.
    return lang_get("failure_cause_unknown", CAUSE_LINES[std::size(CAUSE_LINES) - 1].default_text);
}

std::string build_failure_text(const std::string& first_line, failure_cause cause) {
    return first_line + "\n" + get_failure_cause_text(cause);
}

}  // namespace marivell
