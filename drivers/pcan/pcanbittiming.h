#pragma once

#include <QString>

#include <cstdint>

// Bit-rate code for CAN_Initialize (the BTR0/BTR1 pair). Rates without a code of their own
// open at 500 kbit/s.
uint16_t pcanBitrateCode(uint32_t bitrate);

// CAN FD bit timing for CAN_InitializeFD on the library's 80 MHz FD clock, sample point 80 %
// (81.25 % for 5 Mbit/s). The jump width equals phase segment 2 in both phases and the data
// prescaler is 1. Unlisted rates fall back to 500 kbit/s nominal and 2 Mbit/s data; the two
// flags tell the caller when that happened.
struct PcanFdTiming
{
    static constexpr int kClockMHz = 80;

    int nominalPrescaler = 1;
    int nominalTseg1 = 127;
    int nominalTseg2 = 32;
    int dataPrescaler = 1;
    int dataTseg1 = 31;
    int dataTseg2 = 8;
    bool nominalListed = true;
    bool dataListed = true;

    static PcanFdTiming forRates(uint32_t nominalBitrate, uint32_t dataBitrate);

    // The library's timing text, "f_clock_mhz=80, nom_brp=..., ..., data_sjw=...".
    QString text() const;
};
