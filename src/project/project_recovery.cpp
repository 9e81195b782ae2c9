/*
 * Keeps a copy of unsaved work on disk and offers it back later. Scheduling starts a single-shot
 * timer; when it fires, the flush either removes the file, if nothing is unsaved, or builds the
 * text and queues it for a writer thread. Direct writes and removals bypass the queue: they drop
 * the pending text and raise a generation number, which makes the writer discard a job it has
 * already taken. Reading back goes through offer_project_recovery, which restores the project,
 * deletes the file or moves an unreadable one aside.
 */
#include "project/project_recovery.h"

#include "catalogue/catalogue.h"
#include "platform/atomic_file.h"
#include "project/project_file.h"
#include "project/project_state.h"
#include "project/unsaved_changes.h"
#include "shell/app_state.h"
#include "shell/operator_seam.h"
#include "timeline/project_model.h"

#include <QCoreApplication>
#include <QTimer>

#include <cerrno>
#include <condition_variable>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <stdio.h>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace marivell {

namespace {

constexpr int RECOVERY_DELAY_MS = 2000;

// The writer thread's queue: one pending write at most (a newer one replaces it).
// `generation` grows with every removal, so a write taken before a removal is dropped.
struct recovery_writer_record {
    // Guards `pending`, `generation` and `started`. The writer loop takes it while holding
    // `file_lock`, so code that holds it must release it before taking `file_lock`, or the two
    // threads could deadlock.
    std::mutex lock;
    std::condition_variable wake;
    std::optional<std::pair<std::string, std::string>> pending;   // path, text
    unsigned long long generation = 0;
    bool started = false;
    std::mutex file_lock;   // held while the file is written or removed
};

recovery_writer_record& recovery_writer() {
    static auto* record = new recovery_writer_record();   // never destroyed: the thread outlives main
    return *record;
}

void write_recovery_file_at(const std::string& path, const std::string& text) {
    std::error_code error;
    // The error is ignored here because a folder that is still missing makes the write below fail.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
    try {
        write_file_replacing(path, text);
    } catch (const std::exception&) {
        // A settings folder that cannot be written only costs the recovery.
    }
}

void recovery_writer_loop() {
    recovery_writer_record& writer = recovery_writer();
    while (true) {
        std::pair<std::string, std::string> job;
        unsigned long long generation;
        {
            std::unique_lock lock(writer.lock);
            // The predicate covers spurious wake-ups and a request queued before this thread began
            // to wait, whose notification would otherwise be lost.
            writer.wake.wait(lock, [&] { return writer.pending.has_value(); });
            job = std::move(*writer.pending);
            writer.pending.reset();
            // Read under the same lock as the job, so the number belongs to exactly this text.
            generation = writer.generation;
        }
        std::lock_guard file(writer.file_lock);
        {
            std::lock_guard lock(writer.lock);
            // A removal can slip in between the two locks. Say the job was taken at generation 4,
            // then a removal raises it to 5 and unlinks the file: 4 differs from 5, and the old
            // text is dropped. If the writer gets `file_lock` first and passes this test, the
            // removal waits and unlinks the file after the write.
            if (generation != writer.generation) continue;
        }
        write_recovery_file_at(job.first, job.second);
    }
}

QTimer* recovery_timer() {
    // Made at the first call and never deleted. A QTimer belongs to the thread that creates it, so
    // that call must come from a thread with a running event loop.
    static QTimer* timer = [] {
        auto* made = new QTimer();
        made->setSingleShot(true);
        made->setInterval(RECOVERY_DELAY_MS);
        QObject::connect(made, &QTimer::timeout, [] { flush_project_recovery(); });
        return made;
    }();
    return timer;
}

}  // namespace

std::optional<std::string> move_unreadable_recovery_file_aside(const std::string& path) {
    // The date tells the operator which run left it; the number keeps earlier ones.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char date[32];
    std::strftime(date, sizeof date, "%Y%m%d-%H%M%S", &local);
    const std::filesystem::path original(path);
    // "project_recovery.json" becomes "project_recovery-unreadable-" plus the date and ".json"; if
    // that is taken, "-2" goes before the extension, then "-3", up to "-999".
    const std::string base = (original.parent_path() / original.stem()).string() + "-unreadable-" + date;
    for (int number = 1; number < 1000; ++number) {
        const std::string aside = base + (number == 1 ? "" : "-" + std::to_string(number)) + ".json";
        // Never over an earlier one: the rename fails when the name is taken.
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) return aside;
        // Only a taken name is worth another number. After any other error the file stays where it
        // was and the caller gets nothing.
        if (errno != EEXIST) return std::nullopt;
    }
    return std::nullopt;
}

std::string get_project_recovery_file_path() { return join_path(SETTINGS_DIR, "project_recovery.json"); }

std::string build_project_recovery_text(const std::string& project_file_text,
                                        const std::optional<std::string>& saved_path) {
    json record = json::object();
    record["saved_path"] = saved_path ? json(*saved_path) : json(nullptr);
    // Stored as one string, not as a nested object, so the project text is kept as built and the
    // reader has to parse twice.
    record["project_file"] = project_file_text;
    json_write_options options;
    options.indent = 2;
    return dump_json_text(record, options);
}

// Gives nothing when the outer record or the project text inside it is damaged or not an object. A
// missing, null or empty saved path is tolerated and merely leaves `saved_path` unset.
std::optional<project_recovery_record> read_project_recovery_file(const std::string& path) {
    std::optional<json> record = read_json_file(path);
    if (!record || !record->is_object()) return std::nullopt;
    auto text = record->find("project_file");
    if (text == record->end() || !text->is_string()) return std::nullopt;
    std::optional<json> payload = parse_json_text(text->get_ref<const std::string&>());
    if (!payload || !payload->is_object()) return std::nullopt;
    project_recovery_record recovered{std::move(*payload), std::nullopt};
    auto saved = record->find("saved_path");
    if (saved != record->end() && saved->is_string() && !saved->get_ref<const std::string&>().empty())
        recovered.saved_path = saved->get<std::string>();
    return recovered;
}

void write_project_recovery_file(const std::string& text) {
    recovery_writer_record& writer = recovery_writer();
    {
        // An older text waiting for the writer thread must not land after this one.
        std::lock_guard lock(writer.lock);
        writer.pending.reset();
        ++writer.generation;
    }
    // Waits for a write already in progress, so this text lands after it. The write happens on the
    // calling thread and has been attempted by the time this returns.
    std::lock_guard file(writer.file_lock);
    write_recovery_file_at(get_project_recovery_file_path(), text);
}

void request_project_recovery_write(std::string text) {
    recovery_writer_record& writer = recovery_writer();
    {
        std::lock_guard lock(writer.lock);
        writer.pending.emplace(get_project_recovery_file_path(), std::move(text));
        // Tested and set under the lock, so concurrent first requests start only one thread.
        if (!writer.started) {
            writer.started = true;
            std::thread(recovery_writer_loop).detach();
        }
    }
    writer.wake.notify_one();
}

void remove_project_recovery_file() {
    recovery_writer_record& writer = recovery_writer();
    {
        std::lock_guard lock(writer.lock);
        writer.pending.reset();
        ++writer.generation;
    }
    std::lock_guard file(writer.file_lock);
    ::unlink(get_project_recovery_file_path().c_str());
}

void schedule_project_recovery() {
    if (!is_unsaved_change_tracking_active()) return;
    // Starting a running timer restarts it: changes at 0 ms and 1500 ms lead to one flush at about
    // 3500 ms.
    recovery_timer()->start();
}

void cancel_project_recovery_schedule() {
    // Without an application object there is nothing to stop, and asking for the timer would
    // create it too early.
    if (QCoreApplication::instance()) recovery_timer()->stop();
}

void flush_project_recovery() {
    // A direct call makes the waiting timer pointless; stopping it avoids writing the same state
    // twice.
    cancel_project_recovery_schedule();
    if (!is_unsaved_change_tracking_active()) return;
    if (!has_unsaved_changes()) {
        remove_project_recovery_file();
        return;
    }
    // The text is built here, on the calling thread, so the writer thread only handles finished
    // strings and never touches the open project.
    request_project_recovery_write(
        build_project_recovery_text(build_project_file_text(build_project_payload()), project_state.current_project_path));
}

void offer_project_recovery() {
    const std::string path = get_project_recovery_file_path();
    std::error_code error;
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, error))) return;
    std::optional<project_recovery_record> recovered = read_project_recovery_file(path);
    if (!recovered) {
        // It may still hold unsaved work that another tool can bring back: kept, never deleted.
        const std::optional<std::string> aside = move_unreadable_recovery_file_aside(path);
        // When the file could not be moved it is still at its old path, so that path is shown
        // instead.
        get_operator().show_info(
            lang_get("project_recovery_unreadable_title", "プロジェクトの復元"),
            format_text(lang_get("project_recovery_unreadable_message",
                                 "前回、保存されないまま終了したプロジェクトの復元用ファイルを読めませんでした。"
                                 "ファイルは次の場所に残してあります:\n{}"),
                        aside.value_or(path)));
        return;
    }
    // The name comes from the payload, else from the saved path ("show" for "/home/u/show.mvprj"),
    // else from the untitled label.
    std::string name;
    if (auto stored = recovered->payload.find("name");
        stored != recovered->payload.end() && stored->is_string() && !stored->get_ref<const std::string&>().empty()) {
        name = stored->get<std::string>();
    } else {
        name = recovered->saved_path ? get_path_stem(*recovered->saved_path) : lang_text("project_untitled");
    }
    const size_t choice = get_operator().ask_choice(
        lang_get("project_recovery_title", "プロジェクトの復元"),
        format_text(lang_get("project_recovery_message",
                             "前回、保存されないまま終了したプロジェクト「{}」が残っています。復元しますか？"),
                    name),
        {lang_get("project_recovery_restore", "復元する"), lang_get("project_recovery_discard", "破棄する")}, 0);
    // Index 0 is the restore button; every other answer deletes the file.
    if (choice != 0) {
        remove_project_recovery_file();
        return;
    }
    // The recovery file is not removed after a restore, so the work stays covered until a later
    // flush or removal.
    apply_project_payload(recovered->payload, recovered->saved_path);
    // Restored work is unsaved until the operator saves it, whatever the file on disk holds.
    project_state.saved_state_text = std::string();
    check_unsaved_changes();
}

}  // namespace marivell
