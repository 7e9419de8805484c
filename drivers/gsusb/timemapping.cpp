#include "timemapping.h"

namespace {
constexpr uint32_t kHalfCounterRange = 0x80000000u;
}

uint64_t ArrivalTimeMapping::map(uint64_t arrivalUs, uint64_t nowUs)
{
    if (arrivalUs == 0)
        return nowUs;
    if (!hasBase) {
        hasBase = true;
        hostBase = arrivalUs;
        programBase = nowUs;
    }
    return arrivalUs > hostBase ? programBase + (arrivalUs - hostBase) : programBase;
}

uint64_t HardwareTimeMapping::map(uint32_t counterUs, uint64_t nowUs)
{
    if (!hasBase) {
        hasBase = true;
        programBase = nowUs;
        first = counterUs;
        last = counterUs;
        wraps = 0;
    }
    if (last > counterUs && last - counterUs > kHalfCounterRange)
        ++wraps;
    const uint64_t extended = (wraps << 32) + counterUs;
    last = counterUs;
    return extended > first ? programBase + (extended - first) : programBase;
}
