/*
 * Turns a requested bit rate and sample point into a prescaler and segment lengths within a
 * controller's limits, and reports how the timing actually set compares with the request.
 * findTimingPreset looks up a fixed preset, keeping only presets that timingFits accepts under
 * limits that nominalLimits or dataLimits derive from the adapter's gsusb_bt_const. solveBitTiming
 * instead searches every allowed prescaler and ranks the candidates. describeBitTiming reads back
 * a gsusb_timing and produces a warning or a debug trace. All functions are free; the preset lists
 * are function-local statics, built on first use.
 */
#include "bittiming.h"

#include <QCoreApplication>

#include <algorithm>

namespace {

// solveBitTiming returns an empty solution for sample points outside 500–950 per mille.
constexpr uint32_t kMinSamplePoint = 500;
constexpr uint32_t kMaxSamplePoint = 950;
// Used when the limits give no prescaler maximum (zero); the search also caps a larger maximum at
// this value.
constexpr uint32_t kMaxPrescaler = 1024;
// Common firmware keeps time segment 1 in 8 bits although it may advertise 256.
constexpr uint32_t kMaxTseg1 = 255;
// Prescalers that leave fewer quanta per bit than this are skipped.
constexpr uint32_t kMinQuanta = 8;
// Parts per million: the unit of the rate error that solveBitTiming compares with maxErrorPpm.
constexpr uint64_t kPpm = 1000000;

} // namespace

const QList<TimingPreset> &nominalTimingPresets()
{
    // Built once on the first call; the returned reference stays valid for the rest of the
    // process.
    static const QList<TimingPreset> presets{
        {48000000, 125000, 750, 24, 11, 4, 4},
        {48000000, 250000, 750, 12, 11, 4, 4},
        {48000000, 500000, 750, 6, 11, 4, 4},
        {48000000, 1000000, 750, 3, 11, 4, 4},
        {160000000, 125000, 750, 8, 119, 40, 40},
        {160000000, 250000, 750, 4, 119, 40, 40},
        {160000000, 500000, 750, 2, 119, 40, 40},
        {160000000, 1000000, 750, 1, 119, 40, 40},
        {160000000, 10000, 750, 100, 119, 40, 40},
        {160000000, 20000, 750, 50, 119, 40, 40},
        {160000000, 33333, 750, 30, 119, 40, 40},
        {160000000, 50000, 750, 20, 119, 40, 40},
        {160000000, 83333, 750, 12, 119, 40, 40},
        {160000000, 100000, 750, 10, 119, 40, 40},
        {160000000, 800000, 750, 1, 149, 50, 40},
        {170000000, 125000, 750, 8, 126, 43, 43},
        {170000000, 250000, 750, 4, 126, 43, 43},
        {170000000, 500000, 750, 2, 126, 43, 43},
        {170000000, 1000000, 750, 1, 126, 43, 43},
    };
    return presets;
}

const QList<TimingPreset> &dataTimingPresets()
{
    static const QList<TimingPreset> presets{
        {48000000, 1000000, 800, 3, 11, 4, 4},
        {48000000, 2000000, 800, 3, 6, 1, 1},
        {160000000, 2000000, 800, 2, 31, 8, 8},
        {160000000, 5000000, 800, 1, 25, 6, 6},
        {160000000, 8000000, 800, 1, 15, 4, 4},
        {170000000, 2000000, 800, 5, 13, 3, 3},
        {170000000, 5000000, 800, 1, 26, 7, 7},
    };
    return presets;
}

// Returns a pointer into the given list, or null. The first entry in list order that matches the
// clock, bit rate and sample point and also fits the limits wins.
const TimingPreset *findTimingPreset(const QList<TimingPreset> &presets, uint32_t clock,
                                     uint32_t bitrate, uint32_t samplePoint,
                                     const BitTimingLimits &limits)
{
    for (const TimingPreset &p : presets) {
        if (p.clock == clock && p.bitrate == bitrate && p.samplePoint == samplePoint
            && timingFits(p.brp, p.tseg1, p.tseg2, p.sjw, limits))
            return &p;
    }
    return nullptr;
}

bool timingFits(uint32_t brp, uint32_t tseg1, uint32_t tseg2, uint32_t sjw,
                const BitTimingLimits &limits)
{
    // A zero limit means "not given": the minimums become 1, the prescaler maximum becomes
    // kMaxPrescaler and the jump-width maximum becomes 1. tseg1Max and tseg2Max get no such
    // default, so a zero maximum there accepts nothing.
    const uint32_t tseg1Min = limits.tseg1Min == 0 ? 1 : limits.tseg1Min;
    const uint32_t tseg2Min = limits.tseg2Min == 0 ? 1 : limits.tseg2Min;
    const uint32_t brpMin = limits.brpMin == 0 ? 1 : limits.brpMin;
    const uint32_t brpMax = limits.brpMax == 0 ? kMaxPrescaler : limits.brpMax;
    const uint32_t sjwMax = limits.sjwMax == 0 ? 1 : limits.sjwMax;
    // Besides the limits, the jump width must be at least 1 and no longer than tseg1.
    return tseg1 >= tseg1Min && tseg1 <= limits.tseg1Max && tseg2 >= tseg2Min
           && tseg2 <= limits.tseg2Max && brp >= brpMin && brp <= brpMax && sjw >= 1
           && sjw <= sjwMax && sjw <= tseg1;
}

BitTimingLimits nominalLimits(const gsusb_bt_const &bt)
{
    // The fields follow the BitTimingLimits order, with the tseg1 maximum capped at kMaxTseg1
    // whatever the adapter advertises.
    return {bt.tseg1_min, qMin(bt.tseg1_max, kMaxTseg1), bt.tseg2_min, bt.tseg2_max,
            bt.sjw_max,   bt.brp_min,                   bt.brp_max,  bt.brp_inc};
}

BitTimingLimits dataLimits(const gsusb_bt_const &bt)
{
    // Does what nominalLimits does, but reads the data-phase fields with the d prefix.
    return {bt.dtseg1_min, qMin(bt.dtseg1_max, kMaxTseg1), bt.dtseg2_min, bt.dtseg2_max,
            bt.dsjw_max,   bt.dbrp_min,                    bt.dbrp_max,   bt.dbrp_inc};
}

// Among the prescalers that reach the bit rate within the allowed error, the candidate ranks
// first that (1) fits the sample point without clamping the segment after it, (2) lands
// closest to the requested sample point, (3) has more quanta, (4) has the smaller rate error.
BitTimingSolution solveBitTiming(uint32_t clock, uint32_t bitrate, uint32_t samplePoint,
                                 const BitTimingLimits &limits, uint32_t maxErrorPpm)
{
    // found stays false when an input is out of range or no prescaler passes the checks below.
    BitTimingSolution best;
    if (clock == 0 || bitrate == 0 || samplePoint < kMinSamplePoint
        || samplePoint > kMaxSamplePoint)
        return best;

    // The defaults for zero limits match timingFits, except that a given prescaler maximum is also
    // capped at kMaxPrescaler.
    const uint32_t highest = limits.brpMax == 0 ? kMaxPrescaler : qMin(limits.brpMax, kMaxPrescaler);
    const uint32_t step = limits.brpInc == 0 ? 1 : limits.brpInc;
    const uint32_t first = limits.brpMin == 0 ? 1 : limits.brpMin;
    const uint32_t tseg1Min = limits.tseg1Min == 0 ? 1 : limits.tseg1Min;
    const uint32_t tseg2Min = limits.tseg2Min == 0 ? 1 : limits.tseg2Min;
    const uint32_t sjwMax = limits.sjwMax == 0 ? 1 : limits.sjwMax;
    // A bit is 1 sync quantum plus tseg1 plus tseg2, so this is the largest quanta count the
    // limits allow.
    const uint64_t maxQuanta = uint64_t(limits.tseg1Max) + limits.tseg2Max + 1;

    struct Rank
    {
        bool clamped;
        uint64_t distance; // |real - requested| sample point, in 1/1000 per mille
        uint64_t quanta;
        uint64_t error;
        bool betterThan(const Rank &o) const
        {
            if (clamped != o.clamped)
                return !clamped;
            if (distance != o.distance)
                return distance < o.distance;
            if (quanta != o.quanta)
                return quanta > o.quanta;
            return error < o.error;
        }
    };
    Rank bestRank{};
    // Tries prescalers from first to highest in steps of brpInc. betterThan is strict, so on a
    // full tie the earlier, smaller prescaler stays.
    for (uint64_t p = first; p <= highest; p += step) {
        const uint64_t d = p * bitrate;
        // The quanta per bit, rounded to the nearest whole count.
        const uint64_t q = (clock + d / 2) / d;
        if (q < kMinQuanta || q > maxQuanta)
            continue;
        const uint64_t a = q * d;
        const uint64_t diff = clock > a ? clock - a : a - clock;
        // The relative rate error in ppm, rounded: |clock − q·d| / (q·d). Candidates above
        // maxErrorPpm are dropped.
        const uint64_t error = (diff * kPpm + a / 2) / a;
        if (error > maxErrorPpm)
            continue;

        // Derives phase 2 from the sample point, rounded. Example: clock 48 MHz, 500 kbit/s and
        // prescaler 6 give q = 16 and error 0; at 875 per mille, wanted = (125·16+500)/1000 = 2,
        // so tseg2 = 2, tseg1 = 13 and the real sample point is 14/16 = 87.5%.
        const uint64_t wanted = ((1000 - samplePoint) * q + 500) / 1000;
        // Clamps phase 2 to the limits. A clamp marks the rank as clamped, and a clamped rank
        // sorts below every unclamped candidate.
        const uint64_t tseg2 =
            wanted > limits.tseg2Max ? limits.tseg2Max : qMax<uint64_t>(wanted, tseg2Min);
        // Phase 2 must leave room for the sync quantum and tseg1.
        if (tseg2 >= q)
            continue;
        const uint64_t tseg1 = q - tseg2 - 1;
        if (tseg1 < tseg1Min || tseg1 > limits.tseg1Max)
            continue;

        // The real sample point in thousandths of a per mille, the same unit as requested, so the
        // distance is compared without rounding loss.
        const uint64_t real = (q - tseg2) * 1000000 / q;
        const uint64_t requested = uint64_t(samplePoint) * 1000;
        const Rank rank{tseg2 != wanted, real > requested ? real - requested : requested - real,
                        q, error};
        // The first candidate is taken outright, because bestRank starts zeroed and means nothing
        // until then.
        if (!best.found || rank.betterThan(bestRank)) {
            best.found = true;
            best.brp = uint32_t(p);
            best.tseg1 = uint32_t(tseg1);
            best.tseg2 = uint32_t(tseg2);
            // The resynchronisation jump may not be longer than either phase segment.
            best.sjw = uint32_t(qMax<uint64_t>(1, std::min<uint64_t>({sjwMax, tseg2, tseg1})));
            bestRank = rank;
        }
    }
    return best;
}

// A sample point further than this from the one asked for is worth a line in the log.
constexpr uint32_t kSamplePointTolerancepermille = 10;

BitTimingReport describeBitTiming(const QString &label, uint32_t clock,
                                  uint32_t requestedSamplePoint, uint32_t tseg2Max,
                                  const gsusb_timing &timing)
{
    BitTimingReport report;
    // Quanta per bit from the read-back timing: sync, prop_seg, phase_seg1 and phase_seg2.
    const uint32_t q = 1 + timing.prop_seg + timing.phase_seg1 + timing.phase_seg2;
    // Returns the report untouched when the prescaler, clock or quanta count is zero.
    if (q == 0 || timing.brp == 0 || clock == 0)
        return report;

    uint32_t realRate = 0;
    uint32_t realSamplePoint = 0;
    gsusb_timing_to_rate(&timing, clock, &realRate, &realSamplePoint);
    // Uses the same rounding as solveBitTiming. The request is capped at 1000 so the subtraction
    // cannot wrap; a request of 875 with 16 quanta gives 2.
    const uint32_t wantedTseg2 = ((1000 - qMin(requestedSamplePoint, 1000u)) * q + 500) / 1000;

    const QByteArray name = label.toUtf8();
    // When phase 2 is as wanted, the quanta count alone limited the sample point; otherwise phase
    // 2 was clamped, and the last warning explains that.
    if (timing.phase_seg2 == wantedTseg2) {
        const uint32_t off = realSamplePoint > requestedSamplePoint
                                 ? realSamplePoint - requestedSamplePoint
                                 : requestedSamplePoint - realSamplePoint;
        // A point more than 10 per mille off gets a warning. Example: 16 quanta at a requested 900
        // give wanted = 2; a read-back of 875 is then 25 off.
        if (off > kSamplePointTolerancepermille) {
            // The quanta of this rate cannot be divided closer: said once, in the log.
            report.kind = BitTimingReport::Warning;
            report.text =
                QCoreApplication::translate(
                    "LibUsbCanInterface",
                    "LibUsbCAN: %1 sample point %2% was requested; the channel runs at %3%, the "
                    "closest %4 quanta allow (%5 bit/s, brp=%6 tseg1=%7 tseg2=%8).")
                    .arg(label, QString::number(requestedSamplePoint / 10.0, 'f', 1),
                         QString::number(realSamplePoint / 10.0, 'f', 1), QString::number(q),
                         QString::number(double(realRate), 'f', 2), QString::number(timing.brp),
                         QString::number(timing.phase_seg1), QString::number(timing.phase_seg2));
            return report;
        }
        // Within tolerance, there is only a debug trace, worded differently when the two points
        // match exactly.
        report.kind = BitTimingReport::DebugTrace;
        if (realSamplePoint == requestedSamplePoint) {
            report.text = QString::asprintf(
                "[LibUsbCAN] %s: %.2f bit/s at %.1f%% (brp=%u tseg1=%u tseg2=%u, %u quanta)",
                name.constData(), double(realRate), realSamplePoint / 10.0, timing.brp,
                timing.phase_seg1, timing.phase_seg2, q);
        } else {
            report.text = QString::asprintf(
                "[LibUsbCAN] %s: %.2f bit/s at %.1f%% - %u quanta cannot be divided at %.1f%% "
                "(brp=%u tseg1=%u tseg2=%u)",
                name.constData(), double(realRate), realSamplePoint / 10.0, q,
                requestedSamplePoint / 10.0, timing.brp, timing.phase_seg1, timing.phase_seg2);
        }
        return report;
    }

    // The extra sentence appears only when phase 2 sits exactly at the controller's maximum, which
    // shows that the limit caused the shortfall.
    const QString limitSentence =
        (tseg2Max != 0 && tseg2Max == timing.phase_seg2)
            ? QCoreApplication::translate("LibUsbCanInterface",
                                          " The controller allows at most %1 quanta there.")
                  .arg(tseg2Max)
            : QString();
    // Phase 2 differs from the wanted length, so this case always produces a warning and states
    // both lengths.
    report.kind = BitTimingReport::Warning;
    report.text =
        QCoreApplication::translate(
            "LibUsbCanInterface",
            "LibUsbCAN: %1 sample point %2% is not available on this channel; it is running at "
            "%3%. The segment after the sample point needs %4 quanta and is %5.%6 Bit rate is %7 "
            "bit/s as requested (brp=%8 tseg1=%9 tseg2=%10, %11 quanta).")
            .arg(label, QString::number(requestedSamplePoint / 10.0, 'f', 1),
                 QString::number(realSamplePoint / 10.0, 'f', 1), QString::number(wantedTseg2),
                 QString::number(timing.phase_seg2), limitSentence,
                 QString::number(double(realRate), 'f', 2), QString::number(timing.brp),
                 QString::number(timing.phase_seg1), QString::number(timing.phase_seg2),
                 QString::number(q));
    return report;
}
