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

// Maps an adapter's 32-bit microsecond counter onto the program clock, counting wraps. The
// counter wraps every 71.6 minutes, so after a silence of half that or more the counter alone
// cannot tell how often it wrapped: the frame's arrival on the host's monotonic clock decides,
// taking the advance closest to the host's elapsed time (a small step back is jitter). Without
// an arrival time, a step backwards of more than half the counter range is one wrap.
class HardwareTimeMapping
{
public:
    void reset() { hasBase = false; }
    // arrivalUs: the frame's arrival on the host's monotonic clock, 0 when unknown.
    uint64_t map(uint32_t counterUs, uint64_t arrivalUs, uint64_t nowUs);

private:
    bool hasBase = false;
    uint64_t programBase = 0;
    int64_t extended = 0; // microseconds since the first frame, wraps included
    uint32_t last = 0;
    uint64_t lastArrival = 0;
};
