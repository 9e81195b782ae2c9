// Child processes on POSIX systems (Linux first).
//
// Start: vfork and exec from an argument list; stdin and stderr on the null device,
// stdout on the null device or on a pipe. Every descriptor this file opens is
// close-on-exec, and the child closes anything else it might have inherited. Between
// vfork and exec the child asks the kernel to kill it when its parent goes
// (PR_SET_PDEATHSIG), so no player outlives the program, not even one that is killed;
// the kernel's "parent" is the thread that started the child, so a thread that starts
// one outlives it or waits for it. Only async-signal-safe calls run in the child.
//
// vfork, not fork: until its exec the child runs in the program's memory, and the
// starting thread waits. A fork copies the page tables of the whole program with its
// memory map locked (a thread that touches a new page meanwhile waits), and leaves every
// page copy-on-write, so that each page any thread writes next costs a fault: with a
// large window and hundreds of probes that was a fifth of the GUI thread's time. The
// child writes nothing but its own stack frames below the waiting caller's (and errno,
// which the caller reads only when the start failed); its signal handlers and
// descriptors are its own copies.
//
// Waiting: a pidfd (pidfd_open) tells when the child has exited without reaping it,
// so any number of threads can wait on it at the same time. The actual reap
// (waitpid with WNOHANG) happens under the handle's mutex and the status is recorded
// there; whoever comes later reads the record. Signals are sent under the same mutex
// and only while the child is unreaped, so its pid cannot have been reused. Without
// pidfd_open the waits poll waitpid(WNOHANG) every few milliseconds instead.
//
// One long-lived background reaper thread watches every child that is started: it
// reaps a child as soon as it ends, through the child's handle and under its mutex, so
// a finished child whose owner does not look at it (a pon sound) never stays a zombie.
// A handle dropped while its child still runs hands the child to the same thread.
#include "platform/child_process.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace marivell {

hidden_start_flags get_hidden_start_flags(bool windows) {
    hidden_start_flags flags;
    if (windows) {
        flags.creation_flags = WIN_CREATE_NO_WINDOW | WIN_DETACHED_PROCESS;
        flags.startup_flags = WIN_STARTF_USESHOWWINDOW;
        flags.show_window = WIN_SW_HIDE;
    }
    return flags;
}

#ifdef _WIN32

// The Windows launcher starts the child with CreateProcessW, passing
// get_hidden_start_flags(true): creation flags CREATE_NO_WINDOW | DETACHED_PROCESS and a
// STARTUPINFOW with dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES,
// wShowWindow = SW_HIDE, and NUL / pipe handles for the standard streams. It is not
// part of the Linux build.
child_handle launch_child_process(const std::vector<std::string>&, const child_start_options&,
                                  launch_error* error) {
    if (error) {
        error->code = ENOSYS;
        error->message = "child processes are not implemented on this platform";
    }
    return nullptr;
}

captured_run run_and_capture(const std::vector<std::string>&, std::chrono::milliseconds) {
    return {};
}

void end_all_child_processes(std::chrono::milliseconds) {}
void reopen_child_processes() {}

namespace child_process_testing {
void force_polling_wait(bool) {}
}

#else  // POSIX

namespace {

using clock_type = std::chrono::steady_clock;

constexpr int POLLING_STEP_MS = 3;

std::atomic<bool> g_force_polling{false};
std::atomic<bool> g_pidfd_unsupported{false};

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    if (g_force_polling.load(std::memory_order_relaxed) ||
        g_pidfd_unsupported.load(std::memory_order_relaxed))
        return -1;
    long fd = ::syscall(SYS_pidfd_open, pid, 0);   // always close-on-exec
    if (fd < 0) {
        if (errno == ENOSYS) g_pidfd_unsupported.store(true, std::memory_order_relaxed);
        return -1;
    }
    return static_cast<int>(fd);
#else
    (void)pid;
    return -1;
#endif
}

int decode_status(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return -WTERMSIG(status);
    return -1;
}

// Milliseconds until `deadline` for poll(): 0 when past, clamped to int.
int poll_timeout_until(clock_type::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now());
    if (left.count() <= 0) return 0;
    // Round up so that a wait does not return a fraction of a millisecond early.
    return static_cast<int>(std::min<long long>(left.count() + 1, 1'000'000'000LL));
}

clock_type::time_point deadline_after(std::chrono::milliseconds timeout) {
    auto now = clock_type::now();
    if (timeout.count() <= 0) return now;
    // Guard against overflow for huge limits.
    auto max_left = clock_type::time_point::max() - now;
    if (std::chrono::duration_cast<clock_type::duration>(timeout) >= max_left / 2)
        return clock_type::time_point::max();
    return now + timeout;
}

// ----------------------------------------------------------------------------------
// The background reaper: one detached thread, started on first need and never
// stopped, which waits for dropped children and reaps them.

class background_reaper {
public:
    static background_reaper& instance() {
        static background_reaper* reaper = new background_reaper();   // lives until exit
        return *reaper;
    }

    // Takes ownership of `pidfd` (may be -1).
    void adopt(pid_t pid, int pidfd) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            incoming_.push_back({pid, pidfd});
        }
        wake();
    }

    // Reaps `child` through its handle when it ends, as long as the handle lives (after
    // that, the handle has reaped it or adopted it). Takes ownership of `pidfd`, a
    // descriptor of the reaper's own for the child (may be -1: then it polls).
    void watch(std::weak_ptr<child_process> child, int pidfd) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            incoming_watched_.push_back({std::move(child), pidfd});
        }
        wake();
    }

private:
    struct orphan {
        pid_t pid;
        int pidfd;
    };
    struct watched {
        std::weak_ptr<child_process> child;
        int pidfd;
    };

    void wake() {
        if (wake_write_ < 0) return;
        char byte = 1;
        ssize_t ignored = ::write(wake_write_, &byte, 1);   // full pipe: a wake-up is pending anyway
        (void)ignored;
    }

    // True when the watch is over: the child has ended and is reaped, or its handle is gone.
    static bool watch_over(const watched& w) {
        bool over;
        {
            std::shared_ptr<child_process> child = w.child.lock();
            over = !child || !child->running();
            // The last owner may let go while we hold it: the handle then ends here,
            // outside the reaper's own lock.
        }
        if (over && w.pidfd >= 0) ::close(w.pidfd);
        return over;
    }

    background_reaper() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
            wake_read_ = fds[0];
            wake_write_ = fds[1];
        }
        std::thread([this] { run(); }).detach();
    }

    static bool try_reap(const orphan& o) {
        int status = 0;
        pid_t r;
        do {
            r = ::waitpid(o.pid, &status, WNOHANG);
        } while (r < 0 && errno == EINTR);
        if (r == o.pid || (r < 0 && errno == ECHILD)) {
            if (o.pidfd >= 0) ::close(o.pidfd);
            return true;
        }
        return false;
    }

    void run() {
        std::vector<orphan> pending;
        std::vector<watched> watching;
        std::vector<pollfd> fds;
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                pending.insert(pending.end(), incoming_.begin(), incoming_.end());
                incoming_.clear();
                for (watched& w : incoming_watched_) watching.push_back(std::move(w));
                incoming_watched_.clear();
            }
            std::erase_if(pending, try_reap);
            std::erase_if(watching, watch_over);

            fds.clear();
            if (wake_read_ >= 0) fds.push_back({wake_read_, POLLIN, 0});
            bool tick = wake_read_ < 0;
            for (const orphan& o : pending) {
                if (o.pidfd >= 0)
                    fds.push_back({o.pidfd, POLLIN, 0});
                else
                    tick = true;
            }
            for (const watched& w : watching) {
                if (w.pidfd >= 0)
                    fds.push_back({w.pidfd, POLLIN, 0});
                else
                    tick = true;
            }
            int timeout = tick ? POLLING_STEP_MS * 3 : -1;
            if (fds.empty()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(timeout));
                continue;
            }
            int n = ::poll(fds.data(), fds.size(), timeout);
            if (n > 0 && wake_read_ >= 0 && (fds[0].revents & POLLIN)) {
                char buffer[64];
                while (::read(wake_read_, buffer, sizeof buffer) > 0) {
                }
            }
        }
    }

    std::mutex mutex_;
    std::vector<orphan> incoming_;
    std::vector<watched> incoming_watched_;
    int wake_read_ = -1;
    int wake_write_ = -1;
};

// ----------------------------------------------------------------------------------

class posix_child final : public child_process {
public:
    posix_child(pid_t pid, int pidfd, int out_fd) : pid_(pid), pidfd_(pidfd), out_fd_(out_fd) {}

    ~posix_child() override {
        if (out_fd_ >= 0) ::close(out_fd_);
        bool reaped;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            reaped = reaped_ || reap_locked();
        }
        if (reaped) {
            if (pidfd_ >= 0) ::close(pidfd_);
            return;
        }
        try {
            background_reaper::instance().adopt(pid_, pidfd_);
        } catch (...) {
            // No thread could be started: nothing else can be done without blocking.
            if (pidfd_ >= 0) ::close(pidfd_);
        }
    }

    long pid() const override { return pid_; }

    bool running() override {
        std::lock_guard<std::mutex> lock(mutex_);
        return !(reaped_ || reap_locked());
    }

    std::optional<int> exit_status() override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!reaped_) reap_locked();
        return status_;
    }

    bool wait_for(std::chrono::milliseconds timeout) override {
        return wait_until(deadline_after(timeout));
    }

    void wait() override { wait_until(clock_type::time_point::max()); }

    void terminate() override { send(SIGTERM); }
    void kill() override { send(SIGKILL); }

    std::string read_all_output(std::chrono::milliseconds timeout) override {
        bool timed_out = false;
        return read_output_until(deadline_after(timeout), timed_out);
    }

    // Reads stdout until end of file or `deadline`; on the deadline the child is killed
    // and reaped.
    std::string read_output_until(clock_type::time_point deadline, bool& timed_out) {
        std::lock_guard<std::mutex> read_lock(read_mutex_);
        std::string output;
        timed_out = false;
        if (out_fd_ < 0) return output;
        char buffer[65536];
        for (;;) {
            pollfd p{out_fd_, POLLIN, 0};
            int n = ::poll(&p, 1, deadline == clock_type::time_point::max() ? -1 : poll_timeout_until(deadline));
            if (n < 0) {
                if (errno == EINTR) continue;
                break;
            }
            if (n == 0) {
                timed_out = true;
                break;
            }
            ssize_t got = ::read(out_fd_, buffer, sizeof buffer);
            if (got > 0) {
                output.append(buffer, static_cast<size_t>(got));
                continue;
            }
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            break;   // end of file or a read error
        }
        ::close(out_fd_);
        out_fd_ = -1;
        if (timed_out) {
            kill();
            wait();
        }
        return output;
    }

    bool wait_until(clock_type::time_point deadline) {
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (reaped_ || reap_locked()) return true;
            }
            bool past = clock_type::now() >= deadline;
            if (past) return false;
            int timeout = deadline == clock_type::time_point::max() ? -1 : poll_timeout_until(deadline);
            if (pidfd_ >= 0) {
                pollfd p{pidfd_, POLLIN, 0};
                int n = ::poll(&p, 1, timeout);
                if (n > 0) {
                    std::lock_guard<std::mutex> lock(mutex_);
                    if (reaped_ || reap_locked()) return true;
                    // Readable but not yet reapable: should not happen; do not spin.
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                } else if (n < 0 && errno != EINTR) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(POLLING_STEP_MS));
                }
            } else {
                int step = timeout < 0 ? POLLING_STEP_MS : std::min(timeout, POLLING_STEP_MS);
                std::this_thread::sleep_for(std::chrono::milliseconds(step));
            }
        }
    }

private:
    // Caller holds mutex_ and has checked reaped_ is false. True when reaped now.
    bool reap_locked() {
        int status = 0;
        pid_t r;
        do {
            r = ::waitpid(pid_, &status, WNOHANG);
        } while (r < 0 && errno == EINTR);
        if (r == pid_) {
            reaped_ = true;
            status_ = decode_status(status);
            return true;
        }
        if (r < 0 && errno == ECHILD) {
            // Reaped behind our back (SIGCHLD ignored, or someone waited for any child):
            // it is gone and its status is unknown.
            reaped_ = true;
            return true;
        }
        return false;
    }

    void send(int signal_number) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (reaped_ || reap_locked()) return;
#ifdef SYS_pidfd_send_signal
        if (pidfd_ >= 0 && ::syscall(SYS_pidfd_send_signal, pidfd_, signal_number, nullptr, 0) == 0) return;
#endif
        ::kill(pid_, signal_number);
    }

    const pid_t pid_;
    const int pidfd_;
    int out_fd_;
    std::mutex mutex_;        // reaped_, status_, signals
    std::mutex read_mutex_;   // out_fd_
    bool reaped_ = false;
    std::optional<int> status_;
};

// Moves a descriptor above the standard streams, keeping it close-on-exec.
int above_standard_streams(int fd) {
    if (fd > STDERR_FILENO) return fd;
    int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    ::close(fd);
    return moved;
}

void fail(launch_error* error, int code, std::string message) {
    if (!error) return;
    error->code = code;
    error->message = std::move(message);
}

// What the child needs between vfork and exec, all made before the vfork.
struct child_setup {
    const char* path = nullptr;
    char* const* args = nullptr;
    pid_t parent = 0;
    int stdin_fd = -1;
    int stdout_fd = -1;
    int stderr_fd = -1;
    int report_fd = -1;
    int highest_fd = 0;
};

// The highest descriptor number the child might have inherited (for the fallback close
// loop on kernels without close_range).
int highest_possible_descriptor() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        return static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1 << 20)) - 1;
    return 65535;
}

// Closes every descriptor from `first` to `last` (both included). Async-signal-safe.
void close_descriptors(int first, int last, int highest) {
    if (first > last) return;
#ifdef SYS_close_range
    if (::syscall(SYS_close_range, static_cast<unsigned>(first), static_cast<unsigned>(last), 0) == 0) return;
#endif
    for (int fd = first; fd <= std::min(last, highest); ++fd) ::close(fd);
}

// The child between vfork and exec. Only async-signal-safe calls, and no writes outside
// its own frame.
[[noreturn]] void run_child(const child_setup& setup) {
    // Default dispositions for every signal, whatever the program had: an ignored or
    // handled SIGTERM would make terminate() useless.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    for (int number = 1; number < NSIG; ++number) ::sigaction(number, &default_action, nullptr);
    // Ended by the kernel when the program goes, also when it is killed. The program may
    // have gone between the vfork and this call: then the request came too late.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != setup.parent) ::_exit(127);
    if (::dup2(setup.stdin_fd, STDIN_FILENO) < 0 || ::dup2(setup.stdout_fd, STDOUT_FILENO) < 0 ||
        ::dup2(setup.stderr_fd, STDERR_FILENO) < 0)
        ::_exit(127);
    // Descriptors opened elsewhere without close-on-exec must not leak into the child.
    const unsigned int max_fd = ~0U;
    close_descriptors(STDERR_FILENO + 1, setup.report_fd - 1, setup.highest_fd);
    close_descriptors(setup.report_fd + 1, static_cast<int>(std::min<unsigned>(max_fd, 0x7fffffffU)), setup.highest_fd);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execv(setup.path, setup.args);
    const int code = errno;
    ssize_t ignored = ::write(setup.report_fd, &code, sizeof code);
    (void)ignored;
    ::_exit(127);
}

std::shared_ptr<posix_child> spawn(const std::vector<std::string>& argv, const child_start_options& options,
                                   launch_error* error) {
    if (argv.empty() || argv[0].empty()) {
        fail(error, EINVAL, "no program given");
        return nullptr;
    }
    const std::string& path = argv[0];

    // The spawn reports a failed exec too, but checking first gives a clear answer
    // also for directories and other files that are not programs.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        int code = errno;
        fail(error, code, path + ": " + std::strerror(code));
        return nullptr;
    }
    if (!S_ISREG(info.st_mode)) {
        fail(error, EACCES, path + ": not a regular file");
        return nullptr;
    }
    if (::access(path.c_str(), X_OK) != 0) {
        int code = errno;
        fail(error, code, path + ": " + std::strerror(code));
        return nullptr;
    }

    int out_read = -1;
    int out_write = -1;
    if (options.stdout_mode == child_output::capture) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            int code = errno;
            fail(error, code, std::string("pipe: ") + std::strerror(code));
            return nullptr;
        }
        out_read = above_standard_streams(fds[0]);
        out_write = above_standard_streams(fds[1]);
        if (out_read < 0 || out_write < 0) {
            int code = errno;
            if (out_read >= 0) ::close(out_read);
            if (out_write >= 0) ::close(out_write);
            fail(error, code, std::string("pipe: ") + std::strerror(code));
            return nullptr;
        }
    }

    // Everything the child needs is made before the vfork: between vfork and exec it
    // may only make async-signal-safe calls (no allocation, no locks).
    const int null_in = above_standard_streams(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    const int null_out = above_standard_streams(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    int report[2] = {-1, -1};   // the child writes the errno of a failed exec here
    const bool report_open = ::pipe2(report, O_CLOEXEC) == 0;
    if (report_open) {
        report[0] = above_standard_streams(report[0]);
        report[1] = above_standard_streams(report[1]);
    }
    auto close_prepared = [&] {
        for (int fd : {null_in, null_out, report[0], report[1]})
            if (fd >= 0) ::close(fd);
        if (out_write >= 0) ::close(out_write);
    };
    if (null_in < 0 || null_out < 0 || !report_open || report[0] < 0 || report[1] < 0) {
        int code = errno ? errno : EMFILE;
        close_prepared();
        if (out_read >= 0) ::close(out_read);
        fail(error, code, std::string("descriptors: ") + std::strerror(code));
        return nullptr;
    }

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    child_setup setup;
    setup.path = path.c_str();
    setup.args = args.data();
    setup.parent = ::getpid();
    setup.stdin_fd = null_in;
    setup.stdout_fd = out_write >= 0 ? out_write : null_out;
    setup.stderr_fd = null_out;
    setup.report_fd = report[1];
    setup.highest_fd = highest_possible_descriptor();

    // No signal handler of this program may run in the child before it has put every
    // handler back to the default (a handler would run in the program's memory): all
    // signals stay blocked across the vfork.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t pid = ::vfork();
    if (pid == 0) run_child(setup);
    const int fork_error = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    const int report_read = report[0];
    report[0] = -1;   // read below
    close_prepared();

    if (pid < 0) {
        ::close(report_read);
        if (out_read >= 0) ::close(out_read);
        fail(error, fork_error, std::string("vfork: ") + std::strerror(fork_error));
        return nullptr;
    }
    int exec_error = 0;
    ssize_t got;
    do {
        got = ::read(report_read, &exec_error, sizeof exec_error);
    } while (got < 0 && errno == EINTR);
    ::close(report_read);
    if (got > 0) {
        // The exec failed: the child has ended; reap it here, nobody else knows it.
        int status;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (out_read >= 0) ::close(out_read);
        if (got != static_cast<ssize_t>(sizeof exec_error) || exec_error == 0) exec_error = ENOEXEC;
        fail(error, exec_error, path + ": " + std::strerror(exec_error));
        return nullptr;
    }

    int pidfd = open_pidfd(pid);
    try {
        auto child = std::make_shared<posix_child>(pid, pidfd, out_read);
        const int watch_fd = pidfd >= 0 ? ::fcntl(pidfd, F_DUPFD_CLOEXEC, 0) : -1;
        background_reaper::instance().watch(child, watch_fd);
        return child;
    } catch (...) {
        // Out of memory: do not leave a child without an owner.
        ::kill(pid, SIGKILL);
        int status;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (pidfd >= 0) ::close(pidfd);
        if (out_read >= 0) ::close(out_read);
        fail(error, ENOMEM, "out of memory");
        return nullptr;
    }
}

// Every child started, so that the program's end can end those still running. Never
// destroyed: a worker may start a child while the program ends.
struct child_registry {
    std::mutex lock;   // held across a start, so that closing and a start never interleave
    bool closed = false;
    std::vector<std::weak_ptr<posix_child>> started;
};

child_registry& registry() {
    static auto* record = new child_registry();
    return *record;
}

std::shared_ptr<posix_child> spawn_registered(const std::vector<std::string>& argv, const child_start_options& options,
                                              launch_error* error) {
    child_registry& children = registry();
    std::lock_guard<std::mutex> lock(children.lock);
    if (children.closed) {
        fail(error, ECANCELED, "the program is ending");
        return nullptr;
    }
    auto child = spawn(argv, options, error);
    if (child) {
        std::erase_if(children.started, [](const std::weak_ptr<posix_child>& entry) {
            auto alive = entry.lock();
            return !alive || !alive->running();
        });
        children.started.push_back(child);
    }
    return child;
}

}  // namespace

child_handle launch_child_process(const std::vector<std::string>& argv, const child_start_options& options,
                                  launch_error* error) {
    return spawn_registered(argv, options, error);
}

void end_all_child_processes(std::chrono::milliseconds grace) {
    std::vector<std::shared_ptr<posix_child>> alive;
    {
        child_registry& children = registry();
        std::lock_guard<std::mutex> lock(children.lock);
        children.closed = true;
        for (const auto& entry : children.started)
            if (auto child = entry.lock()) alive.push_back(std::move(child));
        children.started.clear();
    }
    for (const auto& child : alive) child->terminate();
    const auto deadline = deadline_after(grace);
    for (const auto& child : alive) {
        if (child->wait_until(deadline)) continue;
        child->kill();
        child->wait();
    }
}

void reopen_child_processes() {
    child_registry& children = registry();
    std::lock_guard<std::mutex> lock(children.lock);
    children.closed = false;
}

captured_run run_and_capture(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
    captured_run run;
    auto deadline = deadline_after(timeout);
    child_start_options options;
    options.stdout_mode = child_output::capture;
    auto child = spawn_registered(argv, options, nullptr);
    if (!child) return run;
    run.started = true;

    bool timed_out = false;
    run.output = child->read_output_until(deadline, timed_out);
    if (!timed_out && !child->wait_until(deadline)) {
        timed_out = true;
        child->kill();
        child->wait();
    }
    run.timed_out = timed_out;
    run.exit_status = child->exit_status();
    return run;
}

namespace child_process_testing {
void force_polling_wait(bool on) { g_force_polling.store(on); }
}  // namespace child_process_testing

#endif  // POSIX

}  // namespace marivell
