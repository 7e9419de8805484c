#pragma once

#include "gsusb.h"

#include <QList>
#include <QString>

#include <cstdint>

// Turns a requested bit rate and sample point into the prescaler and segment lengths a gs_usb
// controller accepts: from a table of known-good presets, otherwise by a search over the
// prescaler within the limits the adapter reports for its clock.

// One known-good timing for a controller clock.
struct TimingPreset
{
    uint32_t clock;        // Hz
    uint32_t bitrate;      // bit/s
    uint32_t samplePoint;  // per mille, as labelled (not always what the segments give)
    uint32_t brp;
    uint32_t tseg1;
    uint32_t tseg2;
    uint32_t sjw;
};

const QList<TimingPreset> &nominalTimingPresets();
const QList<TimingPreset> &dataTimingPresets();

// A controller's limits for one phase; zero minimums and increments mean "none given".
struct BitTimingLimits
{
    uint32_t tseg1Min = 0;
    uint32_t tseg1Max = 0;
    uint32_t tseg2Min = 0;
    uint32_t tseg2Max = 0;
    uint32_t sjwMax = 0;
    uint32_t brpMin = 0;
    uint32_t brpMax = 0;
    uint32_t brpInc = 0;
};

// First preset of the list for exactly this clock, bit rate and sample point that fits the
// limits; null when none.
const TimingPreset *findTimingPreset(const QList<TimingPreset> &presets, uint32_t clock,
                                     uint32_t bitrate, uint32_t samplePoint,
                                     const BitTimingLimits &limits);
// True when the timing is within the limits and its jump width within both phase segments.
bool timingFits(uint32_t brp, uint32_t tseg1, uint32_t tseg2, uint32_t sjw,
                const BitTimingLimits &limits);
// The limits the adapter reports, time segment 1 kept to 255 quanta.
BitTimingLimits nominalLimits(const gsusb_bt_const &bt);
BitTimingLimits dataLimits(const gsusb_bt_const &bt);

struct BitTimingSolution
{
    bool found = false;
    uint32_t brp = 0;
    uint32_t tseg1 = 0;
    uint32_t tseg2 = 0;
    uint32_t sjw = 0;
};

// Searches the prescalers upwards for the smallest rate error within maxErrorPpm, preferring
// more quanta among equal errors. Sample points outside 500..950 per mille are never solved.
BitTimingSolution solveBitTiming(uint32_t clock, uint32_t bitrate, uint32_t samplePoint,
                                 const BitTimingLimits &limits, uint32_t maxErrorPpm);

// What to say after a timing was accepted: a debug trace when the segment after the sample
// point came out as wanted, a user-visible warning when it had to be bent to fit.
struct BitTimingReport
{
    enum Kind { None, DebugTrace, Warning };
    Kind kind = None;
    QString text;
};

BitTimingReport describeBitTiming(const QString &label, uint32_t clock, uint32_t requestedSamplePoint,
                                  uint32_t tseg2Max, const gsusb_timing &timing);
