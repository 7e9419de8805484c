/*
 * Converts host arrival times and adapter counter values into program-clock microseconds. Each
 * mapping pairs its first value with the program time at that moment, then adds later advances to
 * that base.
 */
#include "timemapping.h"

namespace {
constexpr uint32_t kHalfCounterRange = 0x80000000u;
constexpr uint64_t kCounterRange = 0x100000000ull;
}

uint64_t ArrivalTimeMapping::map(uint64_t arrivalUs, uint64_t nowUs)
{
    // With no arrival time, the frame takes the current program time and leaves the base unset.
    if (arrivalUs == 0)
        return nowUs;
    if (!hasBase) {
        hasBase = true;
        hostBase = arrivalUs;
        programBase = nowUs;
    }
    // An arrival at or before the host base maps to the base itself, so results never fall below
    // it.
    return arrivalUs > hostBase ? programBase + (arrivalUs - hostBase) : programBase;
}

uint64_t HardwareTimeMapping::map(uint32_t counterUs, uint64_t arrivalUs, uint64_t nowUs)
{
    if (!hasBase) {
        hasBase = true;
        programBase = nowUs;
        extended = 0;
        last = counterUs;
        lastArrival = arrivalUs;
        return programBase;
    }
    // The counter's advance modulo 2^32, then the number of whole wraps that brings it closest
    // to the time that passed on the host.
    const uint32_t forward = counterUs - last;
    int64_t advance = int64_t(forward);
    if (arrivalUs != 0 && lastArrival != 0) {
        const int64_t elapsed = int64_t(arrivalUs - lastArrival);
        const int64_t offset = elapsed - int64_t(forward) + int64_t(kHalfCounterRange);
        const int64_t range = int64_t(kCounterRange);
        // This is floor division of offset by 2^32. For example, with forward 10 and elapsed
        // 2^32+10, offset is 2^32+2^31, wraps is 1 and advance is 2^32+10.
        const int64_t wraps = offset >= 0 ? offset / range : -((-offset + range - 1) / range);
        advance = int64_t(forward) + wraps * range;
    } else if (forward > kHalfCounterRange) {
        advance = int64_t(forward) - int64_t(kCounterRange); // a small step back
    }
    extended += advance;
    last = counterUs;
    if (arrivalUs != 0)
        lastArrival = arrivalUs;
    // A net step back past the first frame is clamped to the base.
    return extended > 0 ? programBase + uint64_t(extended) : programBase;
}
