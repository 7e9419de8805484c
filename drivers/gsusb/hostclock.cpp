/*
 * Reports host monotonic time in microseconds: steady_clock time plus an offset that only the
 * advance call raises, which lets tests skip ahead.
 */
#include "hostclock.h"

#include <atomic>
#include <chrono>

namespace {
std::atomic<std::uint64_t> advancedUs{0}; // any thread; only tests move it
}

std::uint64_t gsusbHostTimeUs()
{
    using namespace std::chrono;
    return std::uint64_t(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count())
        + advancedUs.load(std::memory_order_relaxed);
}

void gsusbAdvanceHostClockUs(std::uint64_t us)
{
    advancedUs.fetch_add(us, std::memory_order_relaxed);
}
