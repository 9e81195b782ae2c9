#include "platform/thread_priority.h"

#if defined(__linux__)
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace marivell {

namespace {
// Far enough below the window to stay out of its way, high enough to finish in good time
// on an idle machine.
constexpr int BACKGROUND_NICE = 10;
}  // namespace

void lower_current_thread_priority() {
#if defined(__linux__)
    // On Linux the nice value belongs to the thread: PRIO_PROCESS with a thread id changes
    // only that thread. A failure leaves it as it was, which is only slower to yield.
    const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    const int current = ::getpriority(PRIO_PROCESS, tid);
    if (current < BACKGROUND_NICE) (void)::setpriority(PRIO_PROCESS, tid, BACKGROUND_NICE);
    // Batch work: when it wakes (a path came in the queue, a probe ended) it does not take
    // the processor from the window's thread in the middle of a turn, and neither do the
    // programs it starts. Its share of the processor stays what its nice value gives.
    const sched_param batch{};
    (void)::sched_setscheduler(0, SCHED_BATCH, &batch);
#endif
}

}  // namespace marivell
