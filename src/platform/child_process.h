// Child processes: started from an argument list, polled, waited for with a time limit,
// terminated and killed. Every start of an external program goes through
// `launch_child_process`.
//
// Thread contract: a `child_process` may be shared between threads. Any thread may
// poll, wait, terminate or kill it at any time, also while another thread is blocked
// in `wait_for`. Exactly one of them reaps the child (no zombie, no double wait); the
// exit status is then visible to all. A background reaper reaps every child as soon as
// it ends, also one whose handle nobody looks at, and one that is dropped while still
// running, so none stays a zombie.
//
// The system kills a child when the thread that started it ends (that is how no child
// outlives the program, even a killed one): start children only from a thread that
// lives as long as they run (the GUI thread, a long-lived worker) or that waits for them.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace marivell {

// The start flags of a hidden child on Windows. Elsewhere nothing is added; the values
// are kept so that the rule can be checked on every platform.
struct hidden_start_flags {
    unsigned long creation_flags = 0;   // CREATE_NO_WINDOW | DETACHED_PROCESS on Windows
    unsigned long startup_flags = 0;    // STARTF_USESHOWWINDOW on Windows
    int show_window = -1;               // SW_HIDE on Windows, -1 when not used
};
constexpr unsigned long WIN_CREATE_NO_WINDOW = 0x08000000UL;
constexpr unsigned long WIN_DETACHED_PROCESS = 0x00000008UL;
constexpr unsigned long WIN_STARTF_USESHOWWINDOW = 0x00000001UL;
constexpr int WIN_SW_HIDE = 0;

#ifdef _WIN32
constexpr bool BUILT_FOR_WINDOWS = true;
#else
constexpr bool BUILT_FOR_WINDOWS = false;
#endif

// The flags for a hidden child: the Windows set when `windows`, else none.
hidden_start_flags get_hidden_start_flags(bool windows = BUILT_FOR_WINDOWS);

enum class child_output { null_device, capture };

struct child_start_options {
    child_output stdout_mode = child_output::null_device;   // stdin and stderr are always the null device
};

class child_process {
public:
    virtual ~child_process() = default;
    virtual long pid() const = 0;
    // True while the child has not exited (reaps it when it has).
    virtual bool running() = 0;
    // Exit code when it has exited normally; a negative signal number when killed by one.
    // Absent while it runs (and when the status could not be read).
    virtual std::optional<int> exit_status() = 0;
    // Waits at most `timeout`; true when the child has exited.
    virtual bool wait_for(std::chrono::milliseconds timeout) = 0;
    // Waits without limit.
    virtual void wait() = 0;
    virtual void terminate() = 0;   // polite request (SIGTERM); ignored when already exited
    virtual void kill() = 0;        // SIGKILL; ignored when already exited
    // With child_output::capture: reads standard output until end of file or until
    // `timeout` has passed (then the child is killed). Returns what was read.
    virtual std::string read_all_output(std::chrono::milliseconds timeout) = 0;
};

using child_handle = std::shared_ptr<child_process>;

struct launch_error {
    int code = 0;          // errno of the failed start
    std::string message;
};

// Starts argv[0] with argv[1..] (argv[0] is a path, never searched). Null standard
// streams unless `options` asks to capture standard output. Returns nothing and fills
// `error` when the program cannot be started (missing, not executable, ...).
child_handle launch_child_process(const std::vector<std::string>& argv,
                                  const child_start_options& options = {},
                                  launch_error* error = nullptr);

struct captured_run {
    bool started = false;
    bool timed_out = false;
    std::optional<int> exit_status;
    std::string output;
};

// Starts a program with captured standard output, reads it all and waits, giving up
// (and killing the child) after `timeout`.
captured_run run_and_capture(const std::vector<std::string>& argv, std::chrono::milliseconds timeout);

// The program's end: from now on no child can be started (a start fails like a missing
// program), and every child started before that still runs is asked to end, then killed
// when it has not ended after `grace`. Returns when all of them have ended. A start
// that runs at the same moment either fails or is ended here: none slips through.
// Any thread.
void end_all_child_processes(std::chrono::milliseconds grace);
// Lets children be started again (tests, between cases).
void reopen_child_processes();

namespace child_process_testing {
// Makes children started from now on be waited for by polling, as on systems
// without pidfd_open. For tests only.
void force_polling_wait(bool on);
}  // namespace child_process_testing

}  // namespace marivell
