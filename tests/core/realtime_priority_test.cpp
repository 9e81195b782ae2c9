// The way an ordinary user's output thread gets real-time scheduling: it may not set
// SCHED_FIFO itself, so the request goes to RealtimeKit on the system bus. The bus here is
// a private dbus-daemon with a stand-in for the service on it, and the asking thread gives
// up the rights to set the scheduling itself that a user has not.
//
// Qt opens the system bus once per process, at the address in DBUS_SYSTEM_BUS_ADDRESS: the
// cases run in a process of their own that this binary starts again, so no other test has
// opened the machine's bus before them and none meets the private one after them.
#include "platform/child_process.h"
#include "platform/realtime_priority.h"
#include "playback/direct_engine.h"
#include "playback/sound_engine.h"
#include "support/test_support.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace marivell {

// Failures name the grant.
void PrintTo(realtime_grant grant, std::ostream* out) {
    constexpr std::array<const char*, 4> NAMES = {"not_asked", "direct", "realtimekit", "refused"};
    *out << NAMES.at(static_cast<size_t>(grant));
}

}  // namespace marivell

namespace marivell::test {
namespace {

using namespace std::chrono_literals;

// Set for the started process: the path of dbus-daemon.
constexpr const char* OWN_PROCESS_MARKER = "MARIVELL_TEST_REALTIMEKIT_DAEMON";
const QString SERVICE = QStringLiteral("org.freedesktop.RealtimeKit1");
const QString SERVICE_PATH = QStringLiteral("/org/freedesktop/RealtimeKit1");

// A message bus of the test's own, ended with the scope.
class private_bus {
public:
    explicit private_bus(const std::string& daemon) {
        address_ = "unix:path=" + folder_.file("bus");
        const std::string config = folder_.write("bus.conf", R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <listen>)" + address_ + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
)");
        daemon_ = launch_child_process({daemon, "--config-file=" + config, "--nofork"});
        const std::string socket = folder_.file("bus");
        ready_ = daemon_ && process_events_until([&] { return std::filesystem::exists(socket); });
    }
    ~private_bus() {
        if (!daemon_) return;
        daemon_->terminate();
        if (!daemon_->wait_for(5s)) daemon_->kill();
        daemon_->wait();
    }
    bool ready() const { return ready_; }
    const std::string& address() const { return address_; }

private:
    temp_folder folder_;
    std::string address_;
    child_handle daemon_;
    bool ready_ = false;
};

// Answers as RealtimeKit does, and like it checks a request before it raises the thread:
// the priority within its ceiling, the thread one of the caller's, the caller's real-time
// CPU time limited to at most its maximum.
class fake_realtimekit : public QDBusVirtualObject {
public:
    enum class answer { grant, refuse, stay_silent };
    struct settings {
        int max_priority = 0;
        qlonglong rttime_usec_max = 0;
        answer how = answer::grant;
    };
    struct asked {
        qulonglong thread = 0;
        uint priority = 0;
    };
    settings now;
    std::vector<asked> calls;

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.interface() == "org.freedesktop.DBus.Properties" && message.member() == "Get")
            return answer_property(message, connection);
        if (message.interface() == SERVICE && message.member() == "MakeThreadRealtime")
            return make_thread_realtime(message, connection);
        return false;
    }

private:
    bool answer_property(const QDBusMessage& message, const QDBusConnection& connection) const {
        const QString name = message.arguments().value(1).toString();
        QVariant value;
        if (name == "MaxRealtimePriority") value = QVariant::fromValue(static_cast<int>(now.max_priority));
        if (name == "RTTimeUSecMax") value = QVariant::fromValue(now.rttime_usec_max);
        if (!value.isValid())
            return connection.send(message.createErrorReply(QDBusError::InvalidArgs, "no such property"));
        return connection.send(message.createReply(QVariant::fromValue(QDBusVariant(value))));
    }

    bool allowed(pid_t caller, qulonglong thread, uint priority) const {
        if (priority < 1 || priority > static_cast<uint>(now.max_priority)) return false;
        const std::string task = "/proc/" + std::to_string(caller) + "/task/" + std::to_string(thread);
        rlimit limit{};
        if (!std::filesystem::exists(task) || prlimit(caller, RLIMIT_RTTIME, nullptr, &limit) != 0) return false;
        return limit.rlim_max != RLIM_INFINITY && limit.rlim_max <= static_cast<rlim_t>(now.rttime_usec_max);
    }

    bool make_thread_realtime(const QDBusMessage& message, const QDBusConnection& connection) {
        const asked call{message.arguments().value(0).toULongLong(), message.arguments().value(1).toUInt()};
        calls.push_back(call);
        if (now.how == answer::stay_silent) return true;
        const pid_t caller = static_cast<pid_t>(connection.interface()->servicePid(message.service()).value());
        sched_param parameter{};
        parameter.sched_priority = static_cast<int>(call.priority);
        if (now.how == answer::refuse || !allowed(caller, call.thread, call.priority) ||
            sched_setscheduler(static_cast<pid_t>(call.thread), SCHED_FIFO | SCHED_RESET_ON_FORK, &parameter) != 0)
            return connection.send(message.createErrorReply(QDBusError::AccessDenied, "not allowed"));
        return connection.send(message.createReply());
    }
};

// The fake, registered under the service's name on its own connection to the bus.
class service_on_bus {
public:
    service_on_bus(const std::string& address, fake_realtimekit& fake)
        : connection_(QDBusConnection::connectToBus(QString::fromStdString(address), "marivell-test-realtimekit")) {
        connection_.registerVirtualObject(SERVICE_PATH, &fake);
        serving_ = connection_.registerService(SERVICE);
    }
    ~service_on_bus() {
        connection_.unregisterObject(SERVICE_PATH);
        QDBusConnection::disconnectFromBus("marivell-test-realtimekit");
    }
    bool serving() const { return serving_; }
    void leave() { connection_.unregisterService(SERVICE); }
    void come_back() { connection_.registerService(SERVICE); }

private:
    QDBusConnection connection_;
    bool serving_ = false;
};

// A user's soft limit: no real-time priority of one's own.
class no_realtime_priority_allowed {
public:
    no_realtime_priority_allowed() {
        getrlimit(RLIMIT_RTPRIO, &saved_);
        rlimit none = saved_;
        none.rlim_cur = 0;
        setrlimit(RLIMIT_RTPRIO, &none);
    }
    ~no_realtime_priority_allowed() { setrlimit(RLIMIT_RTPRIO, &saved_); }

private:
    rlimit saved_{};
};

// Capabilities belong to a thread: the calling thread alone loses the rights to choose any
// scheduling and to raise resource limits, as an ordinary user's threads lack them.
bool drop_scheduling_rights() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (syscall(SYS_capget, &header, data) != 0) return false;
    for (int right : {CAP_SYS_NICE, CAP_SYS_RESOURCE}) data[CAP_TO_INDEX(right)].effective &= ~CAP_TO_MASK(right);
    return syscall(SYS_capset, &header, data) == 0;
}

struct ask_outcome {
    bool rights_dropped = false;
    long thread = 0;
    realtime_result result;
    int policy = -1;     // the thread's scheduling afterwards
    int priority = -1;
};

// Asks for a thread without rights of its own, while this thread serves the bus.
ask_outcome ask_as_ordinary_user() {
    ask_outcome outcome;
    std::atomic<bool> done{false};
    std::thread asker([&] {
        outcome.rights_dropped = drop_scheduling_rights();
        outcome.thread = static_cast<long>(gettid());
        outcome.result = request_realtime_scheduling(outcome.thread);
        outcome.policy = sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
        sched_param parameter{};
        sched_getparam(0, &parameter);
        outcome.priority = parameter.sched_priority;
        done = true;
    });
    process_events_until([&] { return done.load(); }, 60s);
    asker.join();
    return outcome;
}

rlimit read_rttime_limit() {
    rlimit limit{};
    getrlimit(RLIMIT_RTTIME, &limit);
    return limit;
}

bool may_set_fifo_here() {
    sched_param parameter{};
    parameter.sched_priority = 1;
    if (sched_setscheduler(0, SCHED_FIFO, &parameter) != 0) return false;
    parameter.sched_priority = 0;
    sched_setscheduler(0, SCHED_OTHER, &parameter);
    return true;
}

struct realtimekit_case {
    const char* name;
    bool service_on_bus;
    fake_realtimekit::settings service;
    realtime_grant grant;
    int priority;            // granted
    uint asked_priority;     // in MakeThreadRealtime; 0: the service is not asked
    rlim_t rttime_limit;     // the process's RLIMIT_RTTIME afterwards, soft and hard
    const char* shown;       // the output thread's line of the pre-show check
};

// In order: the real-time CPU time limit a case leaves is where the next one starts.
const realtimekit_case REALTIMEKIT_CASES[] = {
    {"grants the wanted priority", true, {99, 200000, fake_realtimekit::answer::grant}, realtime_grant::realtimekit,
     20, 20, 200000, "出力スレッド: リアルタイム (RealtimeKit, SCHED_FIFO 20)"},
    {"a lower ceiling is taken; the lower time limit already set stays", true,
     {5, 500000, fake_realtimekit::answer::grant}, realtime_grant::realtimekit, 5, 5, 200000,
     "出力スレッド: リアルタイム (RealtimeKit, SCHED_FIFO 5)"},
    {"the service refuses", true, {99, 100000, fake_realtimekit::answer::refuse}, realtime_grant::refused, 0, 20,
     100000, "出力スレッド: 通常 (リアルタイムの権限がありません)"},
    {"a ceiling of 0 allows nothing, so it is not asked", true, {0, 50000, fake_realtimekit::answer::grant},
     realtime_grant::refused, 0, 0, 100000, "出力スレッド: 通常 (リアルタイムの権限がありません)"},
    {"the service does not answer", true, {99, 100000, fake_realtimekit::answer::stay_silent},
     realtime_grant::refused, 0, 20, 100000, "出力スレッド: 通常 (リアルタイムの権限がありません)"},
    {"no service on the bus", false, {99, 100000, fake_realtimekit::answer::grant}, realtime_grant::refused, 0, 0,
     100000, "出力スレッド: 通常 (リアルタイムの権限がありません)"},
};

void check_case(const realtimekit_case& c, const ask_outcome& outcome, const fake_realtimekit& fake) {
    ASSERT_TRUE(outcome.rights_dropped);
    EXPECT_EQ(outcome.result.grant, c.grant);
    EXPECT_EQ(outcome.result.priority, c.priority);
    EXPECT_EQ(get_realtime_result().grant, c.grant);
    const bool granted = c.grant == realtime_grant::realtimekit;
    EXPECT_EQ(outcome.policy, granted ? SCHED_FIFO : SCHED_OTHER);
    EXPECT_EQ(outcome.priority, c.priority);
    if (c.asked_priority == 0) {
        EXPECT_TRUE(fake.calls.empty());
    } else {
        ASSERT_EQ(fake.calls.size(), 1u);
        EXPECT_EQ(fake.calls[0].thread, static_cast<qulonglong>(outcome.thread));
        EXPECT_EQ(fake.calls[0].priority, c.asked_priority);
    }
    const rlimit rttime = read_rttime_limit();
    EXPECT_EQ(rttime.rlim_cur, c.rttime_limit);
    EXPECT_EQ(rttime.rlim_max, c.rttime_limit);
    EXPECT_EQ(build_sound_engine_report_lines(), std::string("\n") + c.shown);
}

TEST(RealtimeKitInItsOwnProcess, AnswersOfTheService) {
    const char* daemon = std::getenv(OWN_PROCESS_MARKER);
    if (!daemon) GTEST_SKIP() << "runs in the process that RealtimeKit.AsksTheServiceForAnOrdinaryUser starts";
    if (!may_set_fifo_here()) GTEST_SKIP() << "this machine lets no thread have SCHED_FIFO";
    private_bus bus(daemon);
    ASSERT_TRUE(bus.ready());
    // Before anything opens the system bus in this process.
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
    fake_realtimekit fake;
    service_on_bus service(bus.address(), fake);
    ASSERT_TRUE(service.serving());
    no_realtime_priority_allowed user_limit;
    set_sound_engine(sound_engine_kind::direct);   // the pre-show check then reports the output thread
    for (const auto& c : REALTIMEKIT_CASES) {
        SCOPED_TRACE(c.name);
        fake.now = c.service;
        fake.calls.clear();
        if (!c.service_on_bus) service.leave();
        check_case(c, ask_as_ordinary_user(), fake);
        if (!c.service_on_bus) service.come_back();
    }
    set_sound_engine(sound_engine_kind::ffplay);
}

TEST(RealtimeKit, AsksTheServiceForAnOrdinaryUser) {
    const std::optional<std::string> daemon = find_program_on_path("dbus-daemon");
    if (!daemon) GTEST_SKIP() << "dbus-daemon is missing (Debian package dbus-daemon)";
    const std::string self = std::filesystem::read_symlink("/proc/self/exe");
    ::setenv(OWN_PROCESS_MARKER, daemon->c_str(), 1);
    const captured_run run = run_and_capture({self, "--gtest_filter=RealtimeKitInItsOwnProcess.*"}, 120s);
    ::unsetenv(OWN_PROCESS_MARKER);
    ASSERT_TRUE(run.started);
    if (run.output.find("[  SKIPPED ] 1 test") != std::string::npos) GTEST_SKIP() << run.output;
    EXPECT_EQ(run.exit_status, 0) << run.output;
    EXPECT_NE(run.output.find("[  PASSED  ] 1 test."), std::string::npos) << run.output;
}

}  // namespace
}  // namespace marivell::test
