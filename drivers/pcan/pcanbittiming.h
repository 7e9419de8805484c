#pragma once

#include <QString>

#include <cstdint>
#include <optional>

// Bit-rate code for CAN_Initialize (the BTR0/BTR1 pair). Only the rates the adapters have a
// code for; any other rate has none, and opening at a different rate instead would put the
// adapter on the bus at the wrong speed.
std::optional<uint16_t> pcanBitrateCode(uint32_t bitrate);
// A BTR0/BTR1 value for a rate without a predefined code, in the SJA1000 register layout on
// the 8 MHz clock (BTR0 = (sjw-1)<<6 | (brp-1), BTR1 = (tseg2-1)<<4 | (tseg1-1)), reaching
// the rate exactly with the sample point nearest 87.5 %; nothing when no setting is exact.
std::optional<uint16_t> pcanCustomBtr(uint32_t bitrate);

// One phase of a CAN FD bit: prescaler, the segments before and after the sample point and
// the jump width, in quanta of the 80 MHz FD clock.
struct PcanPhaseTiming
{
    int prescaler = 1;
    int tseg1 = 1;
    int tseg2 = 1;
    int sjw = 1;

    bool operator==(const PcanPhaseTiming &) const = default;
};

// The library's ranges for each phase of CAN_InitializeFD.
struct PcanPhaseLimits
{
    int maxPrescaler;
    int maxTseg1;
    int maxTseg2;
    int maxSjw;
    int maxQuanta; // the finest resolution used, within what the segments allow
};

// CAN FD timing on the library's 80 MHz FD clock with the sample point at 80 % (as near as
// whole quanta allow) and the jump width equal to phase segment 2. A rate is reached only
// exactly: the clock divided by prescaler and quanta gives the rate asked for, to the whole
// bit/s (so 33333 stands for 100000/3). No timing within the ranges: nothing.
struct PcanFdTiming
{
    static constexpr uint32_t kClockHz = 80000000;
    static constexpr int kClockMHz = 80;
    // Nominal bits take at most 160 quanta (500 kbit/s at prescaler 1); slower rates keep that
    // resolution through a larger prescaler rather than ever longer segments.
    static constexpr PcanPhaseLimits kNominalLimits { 1024, 256, 128, 128, 160 };
    // The data phase is bounded by its short segments alone: 1 + 32 + 16 quanta.
    static constexpr PcanPhaseLimits kDataLimits { 1024, 32, 16, 16, 49 };

    PcanPhaseTiming nominal;
    PcanPhaseTiming data;

    static std::optional<PcanPhaseTiming> nominalFor(uint32_t bitrate);
    static std::optional<PcanPhaseTiming> dataFor(uint32_t bitrate);

    // The library's timing text, "f_clock_mhz=80, nom_brp=..., ..., data_sjw=...".
    QString text() const;
};
