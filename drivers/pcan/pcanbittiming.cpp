#include "pcanbittiming.h"

uint16_t pcanBitrateCode(uint32_t bitrate)
{
    switch (bitrate) {
    case 10000:
        return 0x672F;
    case 20000:
        return 0x532F;
    case 50000:
        return 0x472F;
    case 100000:
        return 0x432F;
    case 125000:
        return 0x031C;
    case 250000:
        return 0x011C;
    case 800000:
        return 0x0016;
    case 1000000:
        return 0x0014;
    default:
        return 0x001C; // 500 kbit/s
    }
}

PcanFdTiming PcanFdTiming::forRates(uint32_t nominalBitrate, uint32_t dataBitrate)
{
    PcanFdTiming timing; // defaults: 500 kbit/s nominal, 2 Mbit/s data
    switch (nominalBitrate) {
    case 125000:
        timing.nominalPrescaler = 4;
        break;
    case 250000:
        timing.nominalPrescaler = 2;
        break;
    case 500000:
        break;
    case 1000000:
        timing.nominalTseg1 = 63;
        timing.nominalTseg2 = 16;
        break;
    default:
        timing.nominalListed = false;
        break;
    }

    switch (dataBitrate) {
    case 1000000:
        timing.dataTseg1 = 63;
        timing.dataTseg2 = 16;
        break;
    case 2000000:
        break;
    case 4000000:
        timing.dataTseg1 = 15;
        timing.dataTseg2 = 4;
        break;
    case 5000000:
        timing.dataTseg1 = 12;
        timing.dataTseg2 = 3;
        break;
    case 8000000:
        timing.dataTseg1 = 7;
        timing.dataTseg2 = 2;
        break;
    default:
        timing.dataListed = false;
        break;
    }
    return timing;
}

QString PcanFdTiming::text() const
{
    return QStringLiteral("f_clock_mhz=%1, nom_brp=%2, nom_tseg1=%3, nom_tseg2=%4, nom_sjw=%5, "
                          "data_brp=%6, data_tseg1=%7, data_tseg2=%8, data_sjw=%9")
        .arg(kClockMHz)
        .arg(nominalPrescaler)
        .arg(nominalTseg1)
        .arg(nominalTseg2)
        .arg(nominalTseg2)
        .arg(dataPrescaler)
        .arg(dataTseg1)
        .arg(dataTseg2)
        .arg(dataTseg2);
}
