#pragma once

#include <cstdint>

// Microseconds of the host's monotonic clock (std::chrono::steady_clock since its epoch), the
// time base of every event's arrival time.
std::uint64_t gsusbHostTimeUs();

// Moves the host clock forward as if that much time had passed, so that a test can follow a
// silence of hours without waiting for it. Never called by the program.
void gsusbAdvanceHostClockUs(std::uint64_t us);
