#pragma once

#include "pcanbasicapi.h"

#include <QString>

class QLibrary;

// The process-wide binding to the PCAN-Basic library, loaded at run time by file name so the
// program runs without it. Each call goes through a wrapper that answers kEntryMissing when
// the library lacks the entry (or is not loaded) instead of calling anything.
//
// load and release run on the main thread while no channel is open; the call wrappers run on
// any thread (the entries do not change while channels are open).
class PcanBasicLibrary
{
public:
    // What a wrapper answers when the entry is absent.
    static constexpr pcanbasic::Status kEntryMissing = 0x10000;

    // The file name the library is looked up by, on the platform's library search path.
    static QString fileName();

    static PcanBasicLibrary &instance();

    // Loads the library and looks up its entries; returns at once when already loaded.
    // True when loaded with the four entries a channel cannot work without.
    bool load();
    // Unloads the library and forgets every entry.
    void release();
    bool isLoaded() const { return module != nullptr; }

    pcanbasic::Status initialize(pcanbasic::Handle channel, pcanbasic::BitrateCode code,
        pcanbasic::HardwareType hardwareType, uint32_t ioPort, uint16_t interrupt) const;
    pcanbasic::Status initializeFd(pcanbasic::Handle channel, char *timing) const;
    pcanbasic::Status uninitialize(pcanbasic::Handle channel) const;
    pcanbasic::Status reset(pcanbasic::Handle channel) const;
    pcanbasic::Status getStatus(pcanbasic::Handle channel) const;
    pcanbasic::Status read(pcanbasic::Handle channel, pcanbasic::Message *message,
        pcanbasic::TimeStamp *timestamp) const;
    pcanbasic::Status readFd(pcanbasic::Handle channel, pcanbasic::MessageFd *message,
        pcanbasic::TimeStampFd *timestamp) const;
    pcanbasic::Status write(pcanbasic::Handle channel, pcanbasic::Message *message) const;
    pcanbasic::Status writeFd(pcanbasic::Handle channel, pcanbasic::MessageFd *message) const;
    pcanbasic::Status filterMessages(
        pcanbasic::Handle channel, uint32_t fromId, uint32_t toId, uint8_t mode) const;
    pcanbasic::Status getValue(pcanbasic::Handle channel, pcanbasic::Parameter parameter,
        void *buffer, uint32_t bufferLength) const;
    pcanbasic::Status setValue(pcanbasic::Handle channel, pcanbasic::Parameter parameter,
        void *buffer, uint32_t bufferLength) const;
    pcanbasic::Status getErrorText(
        pcanbasic::Status error, pcanbasic::Language language, char *buffer) const;

    // Convenience forms of getValue / setValue for 4-byte values and 256-byte texts. The text
    // is read as Latin-1 up to its terminating zero or the end of the buffer.
    pcanbasic::Status getValue(
        pcanbasic::Handle channel, pcanbasic::Parameter parameter, uint32_t &value) const;
    pcanbasic::Status setValue(
        pcanbasic::Handle channel, pcanbasic::Parameter parameter, uint32_t value) const;
    pcanbasic::Status getText(
        pcanbasic::Handle channel, pcanbasic::Parameter parameter, QString &text) const;

    // The library's text for a status value, for log lines.
    QString errorText(pcanbasic::Status status) const;

private:
    PcanBasicLibrary() = default;
    void clearEntries();

    QLibrary *module = nullptr;
    pcanbasic::InitializeFn initializeEntry = nullptr;
    pcanbasic::InitializeFdFn initializeFdEntry = nullptr;
    pcanbasic::UninitializeFn uninitializeEntry = nullptr;
    pcanbasic::ResetFn resetEntry = nullptr;
    pcanbasic::GetStatusFn getStatusEntry = nullptr;
    pcanbasic::ReadFn readEntry = nullptr;
    pcanbasic::ReadFdFn readFdEntry = nullptr;
    pcanbasic::WriteFn writeEntry = nullptr;
    pcanbasic::WriteFdFn writeFdEntry = nullptr;
    pcanbasic::FilterMessagesFn filterMessagesEntry = nullptr;
    pcanbasic::GetValueFn getValueEntry = nullptr;
    pcanbasic::SetValueFn setValueEntry = nullptr;
    pcanbasic::GetErrorTextFn getErrorTextEntry = nullptr;
};
