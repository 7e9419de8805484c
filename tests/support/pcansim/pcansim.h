#pragma once

// Control interface of the simulated PCAN-Basic library. The library exports these with C
// linkage next to the thirteen CAN_* calls; tests look them up at run time on the module the
// driver loaded, so the library itself is never linked into a test.
//
// Statuses the simulated library answers on its own (anything the test configures comes on
// top of these):
//   CAN_Read / CAN_ReadFD on an empty queue     -> 0x20 (receive queue empty)
//   a call on a handle that was never added     -> kSimIllegalHandle (condition reads answer
//                                                  0 = unavailable instead, as the real
//                                                  library does for absent channels)
//   a transfer call on an uninitialised channel -> kSimNotInitialized
//   CAN_Initialize(FD) on an initialised channel-> kSimNotInitialized
//   CAN_Read/CAN_Write on an FD channel, or
//   CAN_ReadFD/CAN_WriteFD on a classic channel -> kSimIllegalOperation
//   an unknown parameter or a buffer too short  -> kSimIllegalParameter

#include <cstdint>

constexpr uint32_t kSimIllegalHandle = 0x1C00;
constexpr uint32_t kSimNotInitialized = 0x4000000;
constexpr uint32_t kSimIllegalOperation = 0x8000000;
constexpr uint32_t kSimIllegalParameter = 0x8000;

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
// hardwareName / versionText null: reading that text fails with kSimIllegalParameter.
// Texts are copied up to the caller's buffer length; one that fills the buffer gets no zero.
using PcanSimAddChannel = void (*)(uint16_t handle, uint32_t condition, uint32_t features,
    const char *hardwareName, const char *versionText);
using PcanSimSetCondition = void (*)(uint16_t handle, uint32_t condition);
// CAN_GetValue of that parameter succeeds successesFirst times, then answers status.
using PcanSimFailGetValue
    = void (*)(uint16_t handle, uint8_t parameter, uint32_t status, int successesFirst);
using PcanSimFailSetValue = void (*)(uint16_t handle, uint8_t parameter, uint32_t status);
// What CAN_Initialize / CAN_InitializeFD, CAN_Write / CAN_WriteFD, CAN_GetStatus and
// CAN_Reset answer on an otherwise valid call.
using PcanSimSetResult = void (*)(uint16_t handle, uint32_t status);
// text null: the default "simulated error 0x%08X"; result non-zero: the call fails.
using PcanSimSetErrorText = void (*)(const char *text, uint32_t result);
using PcanSimQueueMessage
    = void (*)(uint16_t handle, uint32_t id, uint8_t type, uint8_t length, const uint8_t *data8);
using PcanSimQueueMessageFd
    = void (*)(uint16_t handle, uint32_t id, uint8_t type, uint8_t dlc, const uint8_t *data64);
// One read that answers status without a record.
using PcanSimQueueStatus = void (*)(uint16_t handle, uint32_t status);
// Every accepted write is put back into the channel's receive queue, as an adapter does
// that hands back a copy of each frame it sent.
using PcanSimSetLoopback = void (*)(uint16_t handle, int on);
using PcanSimQueuedCount = int (*)(uint16_t handle);
using PcanSimCallCount = int (*)();
// Copies call number index (from 0) with a terminating zero; returns its full length, or -1.
using PcanSimCallText = int (*)(int index, char *buffer, int size);
using PcanSimClearCalls = void (*)();
}
