// Thread priority on POSIX systems; the Windows build uses threadpriority_win.cpp instead.
#include "threadpriority.h"

#include <QtGlobal>

#include <pthread.h>
#include <sched.h>

#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#endif

namespace {

// Low among real-time priorities: above every normal thread, below the kernel's own
// interrupt threads (priority 50).
constexpr int kRealTimePriority = 10;
#ifdef Q_OS_LINUX
// A normal thread's timed waits may end up to 50 us late by default (timer slack, which lets
// the kernel batch wake-ups); 1 us keeps a fallback thread's deadlines sharp.
constexpr unsigned long kTimerSlackNs = 1000;
#endif

} // namespace

bool raiseCurrentThreadPriority()
{
#ifdef Q_OS_LINUX
    prctl(PR_SET_TIMERSLACK, kTimerSlackNs, 0, 0, 0);
#endif
    sched_param param {};
    param.sched_priority = kRealTimePriority;
    // Without the privilege (no CAP_SYS_NICE and RLIMIT_RTPRIO 0) this fails with EPERM and
    // the thread keeps its normal policy.
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
}
