#include "platform/realtime_priority.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDebug>
#include <QVariant>

#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <mutex>
#include <optional>

namespace marivell {

namespace {

// RealtimeKit's own ceiling is 20 on a default installation; an output thread needs no more.
constexpr int WANTED_PRIORITY = 20;
constexpr int BUS_TIMEOUT_MS = 1000;

std::mutex result_lock;
realtime_result latest;

bool set_fifo(long thread_id, int priority) {
    sched_param parameter{};
    parameter.sched_priority = priority;
    return sched_setscheduler(static_cast<pid_t>(thread_id), SCHED_FIFO | SCHED_RESET_ON_FORK, &parameter) == 0;
}

// The direct way: the limit allows it, or the user may set any priority (root).
std::optional<int> try_direct(long thread_id) {
    rlimit limit{};
    int priority = WANTED_PRIORITY;
    if (getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur > 0)
        priority = std::min<int>(WANTED_PRIORITY, static_cast<int>(limit.rlim_cur));
    if (set_fifo(thread_id, priority)) return priority;
    return std::nullopt;
}

QVariant read_realtimekit_property(QDBusConnection& bus, const char* name) {
    QDBusMessage get = QDBusMessage::createMethodCall("org.freedesktop.RealtimeKit1", "/org/freedesktop/RealtimeKit1",
                                                      "org.freedesktop.DBus.Properties", "Get");
    get << QString("org.freedesktop.RealtimeKit1") << QString(name);
    const QDBusMessage reply = bus.call(get, QDBus::Block, BUS_TIMEOUT_MS);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    return reply.arguments().first().value<QDBusVariant>().variant();
}

// RealtimeKit grants only to a process whose CPU time under real-time scheduling is limited
// (RLIMIT_RTTIME, the hard limit) to at most its own maximum, so that a runaway thread
// cannot freeze the machine. A lower limit already set stays: an ordinary user could not
// raise it again.
bool limit_realtime_cpu_time(long long most_microseconds) {
    if (most_microseconds <= 0) return false;   // a limit of 0 would kill the thread at once
    rlimit limit{};
    if (getrlimit(RLIMIT_RTTIME, &limit) != 0) return false;
    const auto most = static_cast<rlim_t>(most_microseconds);
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max <= most) return true;
    limit.rlim_cur = limit.rlim_max = most;
    return setrlimit(RLIMIT_RTTIME, &limit) == 0;
}

std::optional<int> try_realtimekit(long thread_id) {
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) return std::nullopt;
    // Each call may wait for the bus: a service that is absent or silent costs one wait only.
    const QVariant most = read_realtimekit_property(bus, "MaxRealtimePriority");
    if (!most.isValid()) return std::nullopt;
    const int priority = std::min(WANTED_PRIORITY, most.toInt());
    if (priority <= 0) return std::nullopt;
    const QVariant rttime = read_realtimekit_property(bus, "RTTimeUSecMax");
    if (!rttime.isValid() || !limit_realtime_cpu_time(rttime.toLongLong())) return std::nullopt;
    QDBusMessage ask = QDBusMessage::createMethodCall("org.freedesktop.RealtimeKit1", "/org/freedesktop/RealtimeKit1",
                                                      "org.freedesktop.RealtimeKit1", "MakeThreadRealtime");
    ask << QVariant::fromValue(static_cast<qulonglong>(thread_id)) << QVariant::fromValue(static_cast<uint>(priority));
    const QDBusMessage reply = bus.call(ask, QDBus::Block, BUS_TIMEOUT_MS);
    if (reply.type() != QDBusMessage::ReplyMessage) return std::nullopt;
    return priority;
}

}  // namespace

realtime_result request_realtime_scheduling(long thread_id) {
    realtime_result result;
    if (auto priority = try_direct(thread_id)) {
        result = {realtime_grant::direct, *priority};
        qInfo("audio output thread %ld: SCHED_FIFO priority %d", thread_id, *priority);
    } else if (auto granted = try_realtimekit(thread_id)) {
        result = {realtime_grant::realtimekit, *granted};
        qInfo("audio output thread %ld: SCHED_FIFO priority %d from RealtimeKit", thread_id, *granted);
    } else {
        result = {realtime_grant::refused, 0};
        qInfo("audio output thread %ld: no real-time scheduling (neither RLIMIT_RTPRIO nor RealtimeKit allow it)",
              thread_id);
    }
    std::lock_guard guard(result_lock);
    latest = result;
    return result;
}

realtime_result get_realtime_result() {
    std::lock_guard guard(result_lock);
    return latest;
}

}  // namespace marivell
