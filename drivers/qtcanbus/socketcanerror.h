#pragma once

#include "channelsettings.h"

#include <QString>

#include <cstdint>

// The Linux kernel's error-frame encoding (SocketCAN, and the same classes and data bytes that
// gs_usb adapters report): the error class is a bit set in the identifier, the details sit in
// eight data bytes. Values as documented for the kernel's user-space interface.
namespace socketcan {

// Error classes (identifier bits).
inline constexpr uint32_t kClassTxTimeout = 0x001;
inline constexpr uint32_t kClassLostArbitration = 0x002;
inline constexpr uint32_t kClassController = 0x004;
inline constexpr uint32_t kClassProtocol = 0x008;
inline constexpr uint32_t kClassTransceiver = 0x010;
inline constexpr uint32_t kClassNoAck = 0x020;
inline constexpr uint32_t kClassBusOff = 0x040;
inline constexpr uint32_t kClassBusError = 0x080;
inline constexpr uint32_t kClassRestarted = 0x100;
inline constexpr uint32_t kClassCounters = 0x200; // bytes 6 and 7 hold the error counters

// Byte 1: controller status.
inline constexpr int kByteController = 1;
inline constexpr uint8_t kControllerRxOverflow = 0x01;
inline constexpr uint8_t kControllerTxOverflow = 0x02;
inline constexpr uint8_t kControllerRxWarning = 0x04;
inline constexpr uint8_t kControllerTxWarning = 0x08;
inline constexpr uint8_t kControllerRxPassive = 0x10;
inline constexpr uint8_t kControllerTxPassive = 0x20;
inline constexpr uint8_t kControllerActive = 0x40;

inline constexpr int kByteTxCounter = 6;
inline constexpr int kByteRxCounter = 7;
inline constexpr int kErrorDataLength = 8;

// What one error frame says.
struct ErrorReport
{
    // The state the controller is in after this report; stateKnown false when the report
    // says nothing about it (a protocol error alone, for example).
    bool stateKnown = false;
    CanBusState state = CanBusState::Active;
    bool countersKnown = false;
    int32_t txErrors = 0;
    int32_t rxErrors = 0;
    bool rxOverflow = false;
    // The worst condition named in the report, in the words the status bar uses; empty when
    // the report names none.
    QString summary;

    bool operator==(const ErrorReport &) const = default;
};

// Decodes one error frame: errorClass is the identifier's class bits, data its payload (missing
// bytes read as 0).
ErrorReport decodeErrorFrame(uint32_t errorClass, const uint8_t *data, int length);

} // namespace socketcan
