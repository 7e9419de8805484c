/*
 * Turns a requested bit rate into adapter timing in three ways: a fixed table of predefined
 * BTR0/BTR1 codes, a search over SJA1000 register values on the 8 MHz clock, and, for CAN FD, a
 * solve for each phase on the 80 MHz clock whose results PcanFdTiming renders as the library's
 * timing text. Each path accepts only exact rates and otherwise answers nothing. Both searches
 * stop once fewer than 8 quanta per bit remain.
 */
#include "pcanbittiming.h"

std::optional<uint16_t> pcanBitrateCode(uint32_t bitrate)
{
    // Only these exact values match. Any other value, 0 included, gives nullopt rather than the
    // nearest rate.
    switch (bitrate) {
    case 1000000:
        return 0x0014;
    case 800000:
        return 0x0016;
    case 500000:
        return 0x001C;
    case 250000:
        return 0x011C;
    case 125000:
        return 0x031C;
    case 100000:
        return 0x432F;
    case 95238: // 2 Mbit/s / 21
        return 0xC34E;
    case 83333: // 250 kbit/s / 3
        return 0x852B;
    case 50000:
        return 0x472F;
    case 47619: // 1 Mbit/s / 21
        return 0x1414;
    case 33333: // 100 kbit/s / 3
        return 0x8B2F;
    case 20000:
        return 0x532F;
    case 10000:
        return 0x672F;
    case 5000:
        return 0x7F7F;
    default:
        return std::nullopt;
    }
}

namespace {

// Fewer quanta per bit leave the sample point too coarse to place.
constexpr uint32_t kMinQuanta = 8;

// Clock periods per bit for a rate the clock divides exactly (to the whole bit/s); 0 for none.
uint32_t clocksPerBit(uint32_t bitrate)
{
    const uint32_t clock = PcanFdTiming::kClockHz;
    if (bitrate == 0)
        return 0;
    // Rounds the clock divided by the rate to the nearest whole number of clock periods.
    const uint32_t periods = (clock + bitrate / 2) / bitrate;
    // The round trip must give back the exact rate. 33333 gives 2400 periods, and 80000000/2400
    // rounds back to 33333, so it is accepted. 33334 also gives 2400 periods but rounds back to
    // 33333, so it gets 0.
    if (periods == 0 || (clock + periods / 2) / periods != bitrate)
        return 0;
    return periods;
}

// The smallest prescaler that gives a bit of at most maxQuanta quanta with both segments in
// range: the finest resolution the phase allows.
std::optional<PcanPhaseTiming> solve(uint32_t bitrate, const PcanPhaseLimits &limits)
{
    const uint32_t periods = clocksPerBit(bitrate);
    if (periods == 0)
        return std::nullopt;
    // Prescalers are tried in ascending order, so the first one that fits has the most quanta. At
    // 500 kbit/s nominal there are 160 periods: prescaler 1 gives 160 quanta, then tseg2 32 and
    // tseg1 127. At 250 kbit/s, 320 quanta exceed 160, so prescaler 2 gives the same segments.
    for (uint32_t prescaler = 1; prescaler <= uint32_t(limits.maxPrescaler); ++prescaler) {
        if (periods % prescaler != 0)
            continue;
        const uint32_t quanta = periods / prescaler;
        if (quanta < kMinQuanta)
            break; // a larger prescaler only gives fewer
        if (quanta > uint32_t(limits.maxQuanta))
            continue;
        // Rounds to the nearest quantum. A 2 Mbit/s data phase has 40 quanta: tseg2 = (80+5)/10 =
        // 8 and tseg1 = 31, which fits the data limits of 32 and 16.
        const int tseg2 = int((quanta * 2 + 5) / 10); // 20 % of the bit after the sample point
        const int tseg1 = int(quanta) - 1 - tseg2;
        if (tseg1 < 1 || tseg1 > limits.maxTseg1 || tseg2 < 1 || tseg2 > limits.maxTseg2
            || tseg2 > limits.maxSjw)
            continue;
        return PcanPhaseTiming { int(prescaler), tseg1, tseg2, tseg2 };
    }
    return std::nullopt;
}

} // namespace

std::optional<uint16_t> pcanCustomBtr(uint32_t bitrate)
{
    constexpr uint32_t kClassicClockHz = 8000000;
    constexpr uint32_t kWantedSamplePermille = 875;
    // Zero is rejected before the modulo. A rate that does not divide 8 MHz exactly, such as
    // 33333, gets nothing.
    if (bitrate == 0 || kClassicClockHz % bitrate != 0)
        return std::nullopt;
    const uint32_t periods = kClassicClockHz / bitrate;
    std::optional<uint16_t> best;
    uint32_t bestOff = ~0u;
    for (uint32_t brp = 1; brp <= 64; ++brp) {
        if (periods % brp != 0)
            continue;
        const uint32_t quanta = periods / brp;
        if (quanta < kMinQuanta)
            break; // a larger prescaler only gives fewer
        // These bounds keep tseg2-1 within the 3 bits and tseg1-1 within the 4 bits that BTR1
        // gives them.
        for (uint32_t tseg2 = 1; tseg2 <= 8; ++tseg2) {
            if (quanta < 2 + tseg2)
                break;
            const uint32_t tseg1 = quanta - 1 - tseg2;
            if (tseg1 > 16)
                continue;
            const uint32_t sample = (1 + tseg1) * 1000 / quanta;
            const uint32_t off = sample > kWantedSamplePermille ? sample - kWantedSamplePermille
                                                                : kWantedSamplePermille - sample;
            // A strict comparison keeps the earlier candidate on a tie (smaller prescaler, then
            // smaller tseg2). At 40000 bit/s there are 200 periods: brp 10 reaches 850 ‰, brp 20
            // only ties at 900, and brp 25 gives 8 quanta with tseg1 6 and tseg2 1, exactly 875.
            // The result is 0x1805.
            if (off < bestOff) {
                bestOff = off;
                const uint32_t sjw = 1;
                // With sjw fixed at 1, the top two bits of BTR0 are always zero.
                best = uint16_t((((sjw - 1) << 6 | (brp - 1)) << 8) | ((tseg2 - 1) << 4)
                                | (tseg1 - 1));
            }
        }
    }
    return best;
}

std::optional<PcanPhaseTiming> PcanFdTiming::nominalFor(uint32_t bitrate)
{
    return solve(bitrate, kNominalLimits);
}

std::optional<PcanPhaseTiming> PcanFdTiming::dataFor(uint32_t bitrate)
{
    return solve(bitrate, kDataLimits);
}

QString PcanFdTiming::text() const
{
    return QStringLiteral("f_clock_mhz=%1, nom_brp=%2, nom_tseg1=%3, nom_tseg2=%4, nom_sjw=%5, "
                          "data_brp=%6, data_tseg1=%7, data_tseg2=%8, data_sjw=%9")
        .arg(kClockMHz)
        .arg(nominal.prescaler)
        .arg(nominal.tseg1)
        .arg(nominal.tseg2)
        .arg(nominal.sjw)
        .arg(data.prescaler)
        .arg(data.tseg1)
        .arg(data.tseg2)
        .arg(data.sjw);
}
