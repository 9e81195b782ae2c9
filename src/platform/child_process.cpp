// Child processes on POSIX systems (Linux first).
//
// Start: posix_spawn from an argument list; stdin and stderr on the null device,
// stdout on the null device or on a pipe. Every descriptor this file opens is
// close-on-exec, and the child closes anything else it might have inherited.
//
// Waiting: a pidfd (pidfd_open) tells when the child has exited without reaping it,
// so any number of threads can wait on it at the same time. The actual reap
// (waitpid with WNOHANG) happens under the handle's mutex and the status is recorded
// there; whoever comes later reads the record. Signals are sent under the same mutex
// and only while the child is unreaped, so its pid cannot have been reused. Without
// pidfd_open the waits poll waitpid(WNOHANG) every few milliseconds instead.
//
// A handle dropped while its child still runs hands the child to one long-lived
// background reaper thread.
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
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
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
        if (wake_write_ >= 0) {
            char byte = 1;
            ssize_t ignored = ::write(wake_write_, &byte, 1);   // full pipe: a wake-up is pending anyway
            (void)ignored;
        }
    }

private:
    struct orphan {
        pid_t pid;
        int pidfd;
    };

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
        std::vector<pollfd> fds;
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                pending.insert(pending.end(), incoming_.begin(), incoming_.end());
                incoming_.clear();
            }
            std::erase_if(pending, try_reap);

            fds.clear();
            if (wake_read_ >= 0) fds.push_back({wake_read_, POLLIN, 0});
            bool tick = wake_read_ < 0;
            for (const orphan& o : pending) {
                if (o.pidfd >= 0)
                    fds.push_back({o.pidfd, POLLIN, 0});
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

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);

    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (out_write >= 0)
        posix_spawn_file_actions_adddup2(&actions, out_write, STDOUT_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // Descriptors opened elsewhere without close-on-exec must not leak into the child.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
#endif

    // The child starts with no blocked signals and default dispositions, whatever the
    // starting thread had: a blocked or ignored SIGTERM would make terminate() useless.
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attr, args.data(), environ);

    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (out_write >= 0) ::close(out_write);

    if (rc != 0) {
        // glibc has already reaped the child of a failed exec.
        if (out_read >= 0) ::close(out_read);
        fail(error, rc, path + ": " + std::strerror(rc));
        return nullptr;
    }

    int pidfd = open_pidfd(pid);
    try {
        return std::make_shared<posix_child>(pid, pidfd, out_read);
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
