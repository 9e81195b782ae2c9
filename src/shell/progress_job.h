// Work that would hold the window for seconds (checking many files, extracting an
// archive) runs on a worker thread while the GUI thread waits for it in a nested turn of
// its event loop, so the window keeps painting and timers keep running. After a short
// moment a modal progress dialog with a cancel button follows the work; until then the
// operator's presses, keys and drops are dropped, so no other command runs in between.
//
// Thread contract: `run_progress_job` is called on the GUI thread; the job's `work` runs
// on a thread of its own and may touch only what its owner shares with it (guarded or
// atomic) and `cancelled`; `progress` and `on_cancel` run on the GUI thread.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <utility>

namespace marivell {

// How long work may run before its progress dialog opens (a quick job shows nothing).
extern std::atomic<int> progress_dialog_delay_ms;   // 300; tests set 0

struct progress_job {
    std::string title;   // the dialog's title and first label text
    std::string text;
    // The worker's body. `cancelled` turns true when the operator cancels; the body may
    // stop early then.
    std::function<void(const std::atomic<bool>& cancelled)> work;
    // Percent (0..100) and label text for the dialog, asked a few times a second.
    std::function<std::pair<int, std::string>()> progress;
    // Runs on the GUI thread when the operator cancels, before the wait ends or goes on.
    std::function<void()> on_cancel;
    // After a cancel: wait until the work has returned (true), or return at once and let
    // the worker finish on its own (false; it must then hold only shared ownership).
    bool wait_after_cancel = true;
};

// Runs the job and returns true when its work finished, false when the operator
// cancelled. Without a Qt application object the work runs on the calling thread.
bool run_progress_job(progress_job job);

}  // namespace marivell
