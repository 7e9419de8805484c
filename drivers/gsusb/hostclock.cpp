#include "hostclock.h"

#include <chrono>

std::uint64_t gsusbHostTimeUs()
{
    using namespace std::chrono;
    return std::uint64_t(
        duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}
