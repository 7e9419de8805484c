#pragma once

#include <cstdint>

// Microseconds of the host's monotonic clock (std::chrono::steady_clock since its epoch), the
// time base of every event's arrival time.
std::uint64_t gsusbHostTimeUs();
