/*
 * Builds the values tests hand to the simulator: classic and FD bus frames, a controller-status
 * error report, and adapter profiles derived from the SimulatedAdapterConfig defaults. It also
 * reads little-endian words out of recorded bulk transfers and turns the unique id into the
 * 24-digit serial.
 */
#include "simtypes.h"

SimCanFrame SimCanFrame::classic(std::uint32_t id, std::initializer_list<std::uint8_t> bytes)
{
    SimCanFrame frame;
    frame.id = id;
    // Any identifier above the 11-bit range is marked extended, so 0x800 becomes extended while
    // 0x7FF stays standard.
    frame.extended = id > 0x7FF;
    std::size_t i = 0;
    for (std::uint8_t b : bytes) {
        // Bytes past the eighth are dropped: ten bytes give a length of 8.
        if (i < 8)
            frame.data[i++] = b;
    }
    frame.length = std::uint8_t(i);
    return frame;
}

SimCanFrame SimCanFrame::fdFrame(std::uint32_t id, std::uint8_t length, bool brs)
{
    SimCanFrame frame;
    frame.id = id;
    frame.extended = id > 0x7FF;
    frame.fd = true;
    frame.brs = brs;
    // The length is a byte count capped at 64 and not rounded to an FD size, so 20 stays 20.
    frame.length = length > 64 ? 64 : length;
    for (std::size_t i = 0; i < frame.length; ++i)
        frame.data[i] = std::uint8_t(0xA0 + i);
    return frame;
}

SimErrorReport SimErrorReport::controller(
    std::uint8_t status, std::uint8_t txErrors, std::uint8_t rxErrors)
{
    SimErrorReport report;
    report.errorClass = 0x04;
    report.data[1] = status;
    report.data[6] = txErrors;
    report.data[7] = rxErrors;
    return report;
}

std::uint32_t SentFrame::word(std::size_t offset) const
{
    // Little-endian: bytes 78 56 34 12 give 0x12345678, and offsets past the end read as zero.
    return std::uint32_t(byte(offset)) | (std::uint32_t(byte(offset + 1)) << 8)
        | (std::uint32_t(byte(offset + 2)) << 16) | (std::uint32_t(byte(offset + 3)) << 24);
}

SimulatedAdapterConfig SimulatedAdapterConfig::classicBoard()
{
    SimulatedAdapterConfig config;
    config.product = "gs_usb simulator (classic)";
    config.features = simfeature::kClassicBoard;
    config.extendedConstants = false;
    config.clockHz = 48000000;
    config.nominal = { 1, 16, 1, 8, 4, 1, 1024, 1 };
    config.data = { 0, 0, 0, 0, 0, 0, 0, 0 };
    config.tseg1Bits = 0;
    return config;
}

SimulatedAdapterConfig SimulatedAdapterConfig::olderClassicBoard()
{
    SimulatedAdapterConfig config = classicBoard();
    config.product = "gs_usb simulator (classic, older firmware)";
    config.olderFirmware = true;
    return config;
}

SimulatedAdapterConfig SimulatedAdapterConfig::rich()
{
    SimulatedAdapterConfig config;
    config.product = "gs_usb simulator (rich)";
    // Adds to the FD-board feature set of the defaults instead of replacing it.
    config.features |= simfeature::kOneShot | simfeature::kTripleSample;
    config.reportsOverflow = true;
    config.reportsLossByte = true;
    return config;
}

std::string serialFromUniqueId(const std::array<std::uint32_t, 3> &uniqueId)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string serial;
    for (std::uint32_t word : uniqueId) {
        // Eight nibbles per word, most significant first, so the word 0x0038001D yields
        // "0038001D".
        for (int shift = 28; shift >= 0; shift -= 4)
            serial += digits[(word >> shift) & 0xF];
    }
    return serial;
}
