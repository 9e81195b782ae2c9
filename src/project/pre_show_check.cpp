/*
 * Decodes the media files a project uses, compares the decoded length with the stated one, and
 * turns the verdicts into a report and a table of findings by path. The plan is a snapshot taken
 * under project_guard(), so the long decoding that follows does not hold the project. Results are
 * appended in the plan's order, and report, sums and table match the two by index. The findings
 * table belongs to the GUI thread; the background check reaches it only through post_to_gui, where
 * a generation number tells whether that check is still the current one.
 */
#include "project/pre_show_check.h"

#include "catalogue/catalogue.h"
#include "media/media_metadata.h"
#include "playback/direct_decode.h"
#include "platform/thread_priority.h"
#include "playback/audio_meter.h"
#include "playback/direct_engine.h"
#include "playback/sound_engine.h"
#include "project/missing_media.h"
#include "shell/gui_post.h"
#include "shell/operator_seam.h"
#include "shell/progress_job.h"
#include "timeline/project_model.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>

namespace marivell {

namespace {

constexpr size_t REPORT_LINE_LIMIT = 20;
constexpr size_t PLACE_ID_LIMIT = 10;
// How much shorter (or longer) than its stated length a decoded sound may be (an
// encoder's padding, a container's rounding, the converter's last samples) before its end
// counts as lost (or the statement as wrong).
constexpr double LENGTH_TOLERANCE_SECONDS = 0.5;
// The larger of the two tolerances applies: up to 50 seconds the fixed half second, beyond that
// one percent, such as 2 seconds for a 200 second file.
constexpr double LENGTH_TOLERANCE_SHARE = 0.01;

std::string join_numbers(const std::vector<int>& numbers) {
    std::string text;
    // Twelve ids give the first ten followed by ", ...", which keeps a much-used file on one
    // readable line.
    for (size_t i = 0; i < numbers.size() && i < PLACE_ID_LIMIT; ++i) text += (i ? ", " : "") + std::to_string(numbers[i]);
    if (numbers.size() > PLACE_ID_LIMIT) text += ", ...";
    return text;
}

std::string build_place_text(const pre_show_media_use& use) {
    std::vector<std::string> places;
    if (!use.clip_ids.empty())
        places.push_back(format_text(lang_get("pre_show_check_place_clip", "ID {}"), join_numbers(use.clip_ids)));
    if (!use.pon_slots.empty())
        places.push_back(format_text(lang_get("pre_show_check_place_pon", "ポン {}"), join_numbers(use.pon_slots)));
    // Only a file that no clip with an id and no button uses is placed in the library; for the
    // others the library is not mentioned.
    if (places.empty()) places.push_back(lang_get("pre_show_check_place_library", "ライブラリ"));
    std::string text;
    for (size_t i = 0; i < places.size(); ++i) text += (i ? " / " : "") + places[i];
    return text;
}

std::string get_problem_text(media_file_problem problem) {
    switch (problem) {
        case media_file_problem::missing: return lang_get("pre_show_check_missing", "ファイルが見つかりません");
        case media_file_problem::not_regular_file:
            return lang_get("pre_show_check_not_file", "ファイルではありません");
        case media_file_problem::undecodable: return lang_get("pre_show_check_undecodable", "再生できない形式です");
        case media_file_problem::incomplete: return lang_get("pre_show_check_incomplete", "最後まで読めません");
        case media_file_problem::length_mismatch:
            return lang_get("pre_show_check_length_mismatch", "記録された長さと中身の長さが違います");
        case media_file_problem::none: break;
    }
    return {};
}

std::string get_device_name(const std::optional<long long>& device_number) {
    return device_number ? std::to_string(*device_number) : lang_get("timeline_device_default", "既定");
}

// Problems are listed in show order: by the first cue that uses the file, then by pon slot,
// files of the library alone last.
std::tuple<int, int, size_t> get_listing_order(const pre_show_media_use& use, size_t index) {
    // Larger than the ids in normal use, so a file without clips sorts behind those with clips. A
    // file whose first clip has id 3 gives (3, NONE, index), one used by pon slot 2 alone gives
    // (NONE, 2, index). The index settles ties, so the order is the same on each run.
    constexpr int NONE = 1 << 30;
    return {use.clip_ids.empty() ? NONE : use.clip_ids.front(), use.pon_slots.empty() ? NONE : use.pon_slots.front(),
            index};
}

// Whether an Ogg file (Vorbis, Opus, FLAC in Ogg) lost its end: its last page is cut
// off, or, cut at a page's edge, is not the page that ends its stream. Such a file states
// no other length than the one it was cut to, so only its pages tell.
bool is_ogg_cut_short(const std::string& path) {
    // One page is at most 27 + 255 + 65025 = 65307 bytes, so a tail of that size holds the whole
    // last page of an intact file, and longer files need not be read in full.
    constexpr std::streamoff PAGE_MOST = 27 + 255 + 255 * 255;   // header, segment table, body
    constexpr char EOS_FLAG = 0x04;
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file) return false;
    const std::streamoff size = file.tellg();
    const std::streamoff from = std::max<std::streamoff>(0, size - PAGE_MOST);
    std::string tail(static_cast<size_t>(size - from), '\0');
    std::string head(4, '\0');
    file.seekg(0);
    file.read(head.data(), 4);
    file.seekg(from);
    file.read(tail.data(), static_cast<std::streamsize>(tail.size()));
    // A file that cannot be read or is not Ogg gives false, which means only that this test found
    // nothing; the other checks still judge it.
    if (!file || head != "OggS") return false;
    // The length of 5 is needed because the pattern ends in a zero byte, the page's version, which
    // a plain C string would lose.
    const size_t page = tail.rfind(std::string("OggS\0", 5));
    if (page == std::string::npos) return false;
    // A page header has 27 fixed bytes and its last one, at offset 26, counts the segment table's
    // entries. The file may end inside the header, inside the table or inside the body, and each
    // is tested before the bytes behind it are read.
    if (tail.size() < page + 27) return true;
    const auto segments = static_cast<unsigned char>(tail[page + 26]);
    if (tail.size() < page + 27 + segments) return true;
    size_t end = page + 27 + segments;
    // The body's size is the sum of the table's entries: a table of 255, 255, 40 means 550 bytes
    // of body after the table.
    for (size_t i = 0; i < segments; ++i) end += static_cast<unsigned char>(tail[page + 27 + i]);
    if (end > tail.size()) return true;
    // Only a last page that ends exactly at the end of the file is judged by its end-of-stream
    // flag. When other bytes follow it, the file is not called cut.
    return end == tail.size() && !(tail[page + 5] & EOS_FLAG);
}

// The verdict on a file whose sound decoded to `seconds` (more than none).
media_file_problem judge_decoded_sound(const std::string& path, const direct_decode_report& decode, double seconds) {
    // Signs of damage are weighed before the length, so a file with a broken packet is incomplete
    // even when its length fits.
    if (decode.gave_up || decode.read_error || decode.damaged_packets > 0 || is_ogg_cut_short(path))
        return media_file_problem::incomplete;
    if (!decode.stated_seconds) return media_file_problem::none;
    const double stated = *decode.stated_seconds;
    const double tolerance = std::max(LENGTH_TOLERANCE_SECONDS, stated * LENGTH_TOLERANCE_SHARE);
    // With 200 seconds stated the tolerance is 2: 197 decoded seconds are incomplete, 199 are fine
    // and 203 are a length mismatch.
    if (seconds + tolerance < stated) return media_file_problem::incomplete;
    if (seconds > stated + tolerance) return media_file_problem::length_mismatch;
    return media_file_problem::none;
}

// Shared between the code that checks and the code that shows progress; results and device are
// touched only under the lock.
struct check_progress {
    std::mutex lock;
    std::vector<pre_show_media_result> results;
    audio_device_status device = audio_device_status::present;
};

// Checks every file of the plan in turn, then the device; `checked` is told after each file.
void check_plan(const pre_show_plan& plan, check_progress& progress, const std::atomic<bool>& cancelled,
                const std::function<void(long long)>& checked) {
    for (const auto& use : plan.media) {
        pre_show_media_result result = check_media_file(use.path, cancelled);
        // Must come before the result is stored: a cancelled check_media_file returns an empty
        // result that reads as a file without problems.
        if (cancelled.load()) return;
        long long count;
        {
            std::lock_guard lock(progress.lock);
            progress.results.push_back(std::move(result));
            count = static_cast<long long>(progress.results.size());
        }
        // Called after the lock is released, so the callback may take its time or read the
        // progress itself.
        if (checked) checked(count);
    }
    const audio_device_status device = get_audio_output_device_status(plan.device_number);
    std::lock_guard lock(progress.lock);
    progress.device = device;
}

// Meant for a check that ran to its end: add_up_show_length needs one result for each media entry
// of the plan.
pre_show_report build_report(const pre_show_plan& plan, check_progress& progress) {
    pre_show_report report;
    report.media = plan.media;
    report.device_number = plan.device_number;
    {
        std::lock_guard lock(progress.lock);
        report.results = progress.results;
        report.device = progress.device;
    }
    add_up_show_length(plan, report);
    return report;
}

// GUI thread only.
struct findings_record {
    std::map<std::string, media_file_problem> by_path;
    unsigned long long revision = 0;
    std::shared_ptr<std::atomic<bool>> running_cancel;   // the background check's flag
    unsigned long long running_generation = 0;
};

// Allocated once and never freed, so a late call during shutdown still finds a valid record.
findings_record& findings() {
    static auto* record = new findings_record;
    return *record;
}

// Replaces the whole table, so a file that passed this time loses its old finding. The revision
// rises even when nothing was found, which tells views that compare it to redraw.
void store_findings(const pre_show_report& report) {
    findings_record& record = findings();
    record.by_path.clear();
    for (size_t i = 0; i < report.results.size() && i < report.media.size(); ++i)
        if (report.results[i].problem != media_file_problem::none)
            record.by_path[report.media[i].path] = report.results[i].problem;
    ++record.revision;
}

}  // namespace

pre_show_plan build_pre_show_plan() {
    pre_show_plan plan;
    std::map<std::string, size_t> index_of;
    // Gives one entry per path, made at its first use, so a file used by three clips and a button
    // is decoded once. The returned reference is valid only until the next call, which may grow
    // the vector.
    auto entry = [&](const std::string& path) -> pre_show_media_use& {
        auto [at, added] = index_of.emplace(path, plan.media.size());
        if (added) plan.media.push_back(pre_show_media_use{path, {}, {}, false});
        return plan.media[at->second];
    };
    std::lock_guard guard(project_guard());
    for (const auto& path : project.loaded_files)
        if (!path.empty()) entry(path).in_library = true;
    for (const auto& item : project.timeline) {
        if (is_media_clip(item)) {
            const std::string path = get_item_path(item);
            if (path.empty()) continue;
            pre_show_media_use& use = entry(path);
            if (auto id = get_item_id(item)) use.clip_ids.push_back(*id);
            // Added once per clip, repeats included, because a file played by three clips counts
            // three times in the show's length.
            plan.clip_media.push_back(index_of.at(path));
        } else if (get_item_kind(item) == item_kind::wait_seconds) {
            const double seconds = get_item_wait_seconds(item);
            // A wait that is not finite would spoil the whole sum, and a negative one would
            // shorten the show, so neither is added.
            if (std::isfinite(seconds) && seconds > 0) plan.wait_seconds += seconds;
        }
    }
    for (const auto& button : project.pon_buttons)
        if (button.type == "file" && button.path && !button.path->empty()) entry(*button.path).pon_slots.push_back(button.id);
    plan.device_number = project.audio_device_number;
    return plan;
}

pre_show_media_result check_media_file(const std::string& path, const std::atomic<bool>& cancel) {
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    // A path whose status cannot be read, for example for lack of permission, counts as missing
    // too.
    if (error || !std::filesystem::exists(status)) return {media_file_problem::missing, std::nullopt};
    if (!std::filesystem::is_regular_file(status)) return {media_file_problem::not_regular_file, std::nullopt};
    // What a voice of the show would play: the engine's own decode and conversion.
    const direct_decode_report decode = decode_direct_sound(path, std::nullopt, cancel, {});
    // The empty result is no verdict; the caller has to look at the cancel flag before using it.
    if (decode.cancelled) return {};
    if (!decode.opened || decode.frames <= 0) return {media_file_problem::undecodable, std::nullopt};
    // Frames count one sample per channel, so dividing by the sample rate gives seconds whatever
    // the number of channels.
    const double seconds = static_cast<double>(decode.frames) / DIRECT_SAMPLE_RATE;
    return {judge_decoded_sound(path, decode, seconds), seconds};
}

audio_device_status get_audio_output_device_status(std::optional<long long> device_number) {
    const std::optional<int> listed = count_direct_output_devices();
    // No list at all counts as missing, whereas a negative count means that devices exist without
    // being named. With a count of 2, the numbers 0 and 1 are present and 2 is missing; the
    // default needs at least one device.
    if (!listed) return audio_device_status::missing;
    const int count = *listed;
    if (count < 0) return audio_device_status::unknown;   // the system names no devices, only its default
    if (!device_number) return count > 0 ? audio_device_status::present : audio_device_status::missing;
    return *device_number >= 0 && *device_number < count ? audio_device_status::present : audio_device_status::missing;
}

void add_up_show_length(const pre_show_plan& plan, pre_show_report& report) {
    report.total_seconds = plan.wait_seconds;
    report.clips_without_length = 0;
    for (size_t media_index : plan.clip_media) {
        // at() throws if a clip points past the results, so a report cut short cannot be summed
        // unnoticed.
        const std::optional<double>& seconds = report.results.at(media_index).seconds;
        if (seconds && *seconds > 0) {
            report.total_seconds += *seconds;
        } else {
            // Files that are missing or cannot be decoded have no seconds; their clips are counted
            // apart so that the report can say the total leaves them out.
            ++report.clips_without_length;
        }
    }
}

// Decides whether the dialog offers the replacement. Damaged or undecodable files do not count
// here, though get_replaceable_paths lists them.
bool has_missing_media(const pre_show_report& report) {
    return std::any_of(report.results.begin(), report.results.end(), [](const pre_show_media_result& result) {
        return result.problem == media_file_problem::missing || result.problem == media_file_problem::not_regular_file;
    });
}

std::string build_pre_show_report_text(const pre_show_report& report) {
    std::vector<size_t> found;
    for (size_t i = 0; i < report.results.size(); ++i)
        if (report.results[i].problem != media_file_problem::none) found.push_back(i);
    // Indexes are sorted instead of the results, because each result finds its media entry by the
    // same index.
    std::sort(found.begin(), found.end(), [&](size_t a, size_t b) {
        return get_listing_order(report.media[a], a) < get_listing_order(report.media[b], b);
    });
    std::vector<std::string> lines;
    for (size_t index : found)
        lines.push_back(build_place_text(report.media[index]) + ": " + get_problem_text(report.results[index].problem) +
                        " (" + report.media[index].path + ")");
    const bool device_missing = report.device == audio_device_status::missing;
    // A missing device is one more problem line and enters the count; in the other states it is
    // described further down instead.
    if (device_missing)
        lines.push_back(format_text(lang_get("pre_show_check_device_missing", "出力デバイス {}: 見つかりません"),
                                    get_device_name(report.device_number)));

    std::string text = lines.empty()
                           ? lang_get("pre_show_check_none", "問題は見つかりませんでした。")
                           : format_text(lang_get("pre_show_check_found", "問題が {} 件見つかりました。"),
                                         static_cast<long long>(lines.size()));
    text += "\n";
    for (size_t i = 0; i < lines.size() && i < REPORT_LINE_LIMIT; ++i) text += "\n" + lines[i];
    // With 23 problems, 20 lines are shown and this one names the remaining 3.
    if (lines.size() > REPORT_LINE_LIMIT)
        text += "\n" + format_text(lang_get("pre_show_check_more", "ほか {} 件"),
                                   static_cast<long long>(lines.size() - REPORT_LINE_LIMIT));
    if (!lines.empty()) text += "\n";
    if (!device_missing) {
        const std::string state = report.device == audio_device_status::present
                                      ? lang_get("pre_show_check_device_present", "あり")
                                      : lang_get("pre_show_check_device_unknown", "確認できません");
        text += "\n" + format_text(lang_get("pre_show_check_device", "出力デバイス: {} ({})"),
                                   get_device_name(report.device_number), state);
    }
    text += "\n" + format_text(lang_get("pre_show_check_length", "本番の長さ: {}"), format_duration(report.total_seconds));
    if (report.clips_without_length > 0)
        text += format_text(lang_get("pre_show_check_length_unknown", " (長さの分からないクリップ {} 件を除く)"),
                            static_cast<long long>(report.clips_without_length));
    text += build_sound_engine_report_lines();   // the built-in engine's output thread and gaps
    return text;
}

void run_pre_show_check() {
    const auto plan = std::make_shared<const pre_show_plan>(build_pre_show_plan());
    auto progress = std::make_shared<check_progress>();
    const long long total = static_cast<long long>(plan->media.size());
    const std::string count_text = lang_get("pre_show_check_progress", "メディアを確認しています ({}/{})");
    const std::string title = lang_get("pre_show_check_title", "本番前チェック");
    progress_job job;
    job.title = title;
    job.text = format_text(count_text, 0LL, total);
    // The plan and the progress are held by shared pointers in both callbacks, so they live as
    // long as the job keeps either one.
    job.work = [plan, progress](const std::atomic<bool>& cancelled) { check_plan(*plan, *progress, cancelled, {}); };
    job.progress = [progress, total, count_text] {
        long long checked;
        {
            std::lock_guard lock(progress->lock);
            checked = static_cast<long long>(progress->results.size());
        }
        // Whole percent, rounded down: 3 of 8 files give 37. A project without media shows 100 and
        // avoids a division by zero.
        return std::pair<int, std::string>(static_cast<int>(total > 0 ? checked * 100 / total : 100),
                                           format_text(count_text, checked, total));
    };
    // A job that did not finish leaves the earlier findings untouched, since its results may cover
    // only part of the plan.
    if (!run_progress_job(std::move(job))) return;

    const pre_show_report report = build_report(*plan, *progress);
    store_findings(report);
    std::vector<std::string> buttons{lang_get("pre_show_check_close", "閉じる")};
    if (has_missing_media(report)) buttons.push_back(lang_get("pre_show_check_relink", "不足メディアを差し替え"));
    const size_t chosen = get_operator().ask_choice(title, build_pre_show_report_text(report), buttons, 0);
    // Index 1 exists only when the replace button was added; closing is index 0.
    if (chosen != 1) return;
    // Asks the project again instead of using the report, so a file put back while the dialog was
    // open is not asked about.
    for (const auto& path : get_missing_media_paths()) relink_missing_media_path(path);
}

void start_pre_show_check_in_background(pre_show_check_watch watch) {
    // Ends the previous check first, so that a single check owns the flag and the generation.
    cancel_pre_show_check();
    findings_record& record = findings();
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    // Set before the thread starts, so is_pre_show_check_running is true as soon as this function
    // returns.
    record.running_cancel = cancelled;
    const unsigned long long generation = ++record.running_generation;
    const auto plan = std::make_shared<const pre_show_plan>(build_pre_show_plan());
    const long long total = static_cast<long long>(plan->media.size());
    auto shared_watch = std::make_shared<const pre_show_check_watch>(std::move(watch));
    // Reads the GUI thread's record without a lock, so it may be called only from here or inside a
    // posted callback.
    auto is_current = [generation] { return findings().running_generation == generation; };
    if (shared_watch->progress) shared_watch->progress(0, total);
    std::thread([plan, cancelled, shared_watch, total, is_current] {
        lower_current_thread_priority();
        auto progress = std::make_shared<check_progress>();
        check_plan(*plan, *progress, *cancelled, [&](long long checked) {
            // The values are captured by copy because the callback can run after the thread has
            // moved on or ended.
            post_to_gui([shared_watch, is_current, checked, total] {
                if (is_current() && shared_watch->progress) shared_watch->progress(checked, total);
            });
        });
        if (cancelled->load()) return;
        post_to_gui([plan, progress, shared_watch, is_current] {
            // The flag alone is not enough: a cancel or a new start can come after the worker
            // tested it but before this callback runs. The changed generation then drops the old
            // report.
            if (!is_current()) return;
            // Cleared before `done` is called, so the callback sees the check as finished and may
            // start another.
            findings().running_cancel.reset();
            const pre_show_report report = build_report(*plan, *progress);
            store_findings(report);
            if (shared_watch->done) shared_watch->done(report);
        });
    }).detach();
}

void cancel_pre_show_check() {
    findings_record& record = findings();
    if (record.running_cancel) record.running_cancel->store(true);
    record.running_cancel.reset();
    // Raising the generation silences callbacks that are already queued, which the flag cannot
    // reach.
    ++record.running_generation;
}

bool is_pre_show_check_running() { return static_cast<bool>(findings().running_cancel); }

std::vector<std::string> get_replaceable_paths(const pre_show_report& report) {
    std::vector<std::string> paths;
    for (size_t i = 0; i < report.results.size() && i < report.media.size(); ++i)
        if (report.results[i].problem != media_file_problem::none) paths.push_back(report.media[i].path);
    return paths;
}

std::optional<media_file_problem> get_pre_show_finding(const std::string& path) {
    const findings_record& record = findings();
    auto found = record.by_path.find(path);
    if (found == record.by_path.end()) return std::nullopt;
    return found->second;
}

void forget_pre_show_finding(const std::string& path) {
    // The revision rises only when a finding was really removed, so forgetting an unknown path
    // causes no redraw.
    if (findings().by_path.erase(path)) ++findings().revision;
}

void forget_pre_show_findings() {
    // Cancelled first, as a check still running could otherwise fill the table again after it was
    // cleared.
    cancel_pre_show_check();
    findings().by_path.clear();
    ++findings().revision;
}

unsigned long long get_pre_show_findings_revision() { return findings().revision; }

}  // namespace marivell
