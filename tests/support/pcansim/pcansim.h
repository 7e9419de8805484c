#pragma once

// Control interface of the simulated PCAN-Basic library. The library exports these with C
// linkage next to the thirteen CAN_* calls; tests look them up at run time on the module the
// driver loaded, so the library itself is never linked into a test.
//
// The simulated library is as strict as the real one with what would reach an adapter:
//   CAN_InitializeFD takes only a complete timing text on the 80 MHz clock, every value in
//     the adapter's range (nominal brp 1-1024, tseg1 1-256, tseg2 1-128, sjw 1-128; data brp
//     1-1024, tseg1 1-32, tseg2 1-16, sjw 1-16)
//   a channel joins the bus at initialisation, listening only when PCAN_LISTEN_ONLY (8) was 1
//     then; the call record shows the order of CAN_SetValue and CAN_Initialize(FD)
//   channel conditions: 0 unavailable, 1 available, 2 occupied by another application
//     (initialisation refused), 3 held by PCAN-View and still available
//   classic records carry at most 8 bytes
//   copies of sent frames come back only with PCAN_ALLOW_ECHO_FRAMES (0x2C) set to 1, and
//     then marked with the echo bit 0x20
//   CAN_GetErrorText answers a descriptive text for every status
//   CAN_Initialize also takes any other BTR0/BTR1 value, read as SJA1000 registers at 8 MHz
//   every record carries its own receive time (CAN_Read: millis, overflow, micros; CAN_ReadFD:
//     64-bit microseconds)
//   error frames (type 0x40) reach the application only with PCAN_ALLOW_ERROR_FRAMES (0x20) on
//   a channel whose condition turns unavailable while initialised (unplugged) answers reads
//     and writes with kSimIllegalHardware
//
// Statuses the simulated library answers on its own (anything the test configures comes on
// top of these):
//   CAN_Read / CAN_ReadFD on an empty queue     -> 0x20 (receive queue empty)
//   a call on a handle that was never added     -> kSimIllegalHandle (condition reads answer
//                                                  0 = unavailable instead, as the real
//                                                  library does for absent channels)
//   CAN_Initialize(FD) on an unavailable channel-> kSimIllegalHardware
//   CAN_Initialize(FD) on an occupied channel   -> kSimHardwareInUse
//   a transfer call on an uninitialised channel -> kSimNotInitialized
//   CAN_Initialize(FD) on an initialised channel-> kSimNotInitialized
//   CAN_Read/CAN_Write on an FD channel, or
//   CAN_ReadFD/CAN_WriteFD on a classic channel -> kSimIllegalOperation
//   an unknown parameter                        -> kSimIllegalParameterType
//   a buffer too short, a value out of range, an unknown bit-rate code, a bad timing text,
//   a classic record longer than 8 bytes        -> kSimIllegalParameterValue

#include <cstdint>

constexpr uint32_t kSimHardwareInUse = 0x400;
constexpr uint32_t kSimIllegalHardware = 0x1400;
constexpr uint32_t kSimIllegalHandle = 0x1C00;
constexpr uint32_t kSimIllegalParameterType = 0x4000;
constexpr uint32_t kSimIllegalParameterValue = 0x8000;
constexpr uint32_t kSimNotInitialized = 0x4000000;
constexpr uint32_t kSimIllegalOperation = 0x8000000;

// Every call is recorded as one line of text, for example
//   CAN_Initialize(0x51, 0x001C, 0, 0, 0)
//   CAN_InitializeFD(0x51, "f_clock_mhz=80, ...")
//   CAN_GetValue(0x51, 13, 4)                      handle, parameter, buffer length
//   CAN_SetValue(0x51, 8, 4, 1)                    ... and the 4-byte value written
//   CAN_Write(0x51, id=0x123, type=0x02, len=8, data=0102030405060708)   all 8 data bytes
//   CAN_WriteFD(0x51, id=0x123, type=0x0C, dlc=13, data=<128 hex digits>) all 64 data bytes
//   CAN_Read(0x51)   CAN_ReadFD(0x51)   CAN_Reset(0x51)   CAN_GetStatus(0x51)
//   CAN_Uninitialize(0x51)   CAN_FilterMessages(0x51, 0x0, 0x7FF, 1)
//   CAN_GetErrorText(0x00004000, 0)                status, language
extern "C" {
using PcanSimReset = void (*)();
// hardwareName / versionText null: reading that text fails with kSimIllegalParameterValue.
// Texts are copied up to the caller's buffer length; one that fills the buffer gets no zero.
using PcanSimAddChannel = void (*)(uint16_t handle, uint32_t condition, uint32_t features,
    const char *hardwareName, const char *versionText);
// The firmware version text (PCAN_FIRMWARE_VERSION, 0x29); null, the default, models a
// library that does not know the parameter (kSimIllegalParameterType).
using PcanSimSetFirmwareVersion = void (*)(uint16_t handle, const char *text);
using PcanSimSetCondition = void (*)(uint16_t handle, uint32_t condition);
// CAN_GetValue of that parameter succeeds successesFirst times, then answers status.
using PcanSimFailGetValue
    = void (*)(uint16_t handle, uint8_t parameter, uint32_t status, int successesFirst);
using PcanSimFailSetValue = void (*)(uint16_t handle, uint8_t parameter, uint32_t status);
// What CAN_Initialize / CAN_InitializeFD, CAN_Write / CAN_WriteFD, CAN_GetStatus and
// CAN_Reset answer on an otherwise valid call.
using PcanSimSetResult = void (*)(uint16_t handle, uint32_t status);
// text null: the library's own text for each status; result non-zero: the call fails.
using PcanSimSetErrorText = void (*)(const char *text, uint32_t result);
using PcanSimQueueMessage
    = void (*)(uint16_t handle, uint32_t id, uint8_t type, uint8_t length, const uint8_t *data8);
using PcanSimQueueMessageFd
    = void (*)(uint16_t handle, uint32_t id, uint8_t type, uint8_t dlc, const uint8_t *data64);
// One read that answers status without a record.
using PcanSimQueueStatus = void (*)(uint16_t handle, uint32_t status);
// One read that answers a bus status (light, heavy, passive, off) and still fills in a valid
// classic record with its time stamp.
using PcanSimQueueMessageWithStatus = void (*)(uint16_t handle, uint32_t status, uint32_t id,
    uint8_t type, uint8_t length, const uint8_t *data8);
// Freezes the adapter's clock at this many microseconds: records queued (or frames written)
// from now on carry it as their receive time. Until set, the host's monotonic microseconds.
using PcanSimSetAdapterTime = void (*)(uint16_t handle, uint64_t micros);
// Another node on the bus that repeats every frame this channel sends, unchanged: its
// frames arrive unmarked, exactly like the one sent.
using PcanSimSetMirrorNode = void (*)(uint16_t handle, int on);
using PcanSimQueuedCount = int (*)(uint16_t handle);
// How the adapter is on the bus: the nominal and data bit rates its timing gives (data 0 for
// a classic channel) and whether it joined listening only. 0 when not initialised.
using PcanSimBusSetup
    = int (*)(uint16_t handle, double *nominalBitrate, double *dataBitrate, int *listenOnly);
using PcanSimCallCount = int (*)();
// Copies call number index (from 0) with a terminating zero; returns its full length, or -1.
using PcanSimCallText = int (*)(int index, char *buffer, int size);
using PcanSimClearCalls = void (*)();
}
