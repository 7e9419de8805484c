#pragma once

#include <cstdint>

// Maps the transport library's arrival times (monotonic host microseconds) onto the program
// clock. The first non-zero arrival after a reset fixes the pairing of the two clocks.
class ArrivalTimeMapping
{
public:
    void reset() { hasBase = false; }
    // arrivalUs: the library's arrival time, 0 when unknown; nowUs: the program clock now.
    uint64_t map(uint64_t arrivalUs, uint64_t nowUs);

private:
    bool hasBase = false;
    uint64_t hostBase = 0;
    uint64_t programBase = 0;
};

// Maps an adapter's 32-bit microsecond counter onto the program clock, counting wraps. A step
// backwards of more than half the counter range is a wrap; a smaller one is jitter.
class HardwareTimeMapping
{
public:
    void reset() { hasBase = false; }
    uint64_t map(uint32_t counterUs, uint64_t nowUs);

private:
    bool hasBase = false;
    uint64_t programBase = 0;
    uint32_t first = 0;
    uint32_t last = 0;
    uint64_t wraps = 0;
};
