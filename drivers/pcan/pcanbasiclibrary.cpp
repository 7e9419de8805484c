/*
 * Binds the PCAN-Basic shared library at run time: load opens the file by its platform name,
 * resolves each entry by name into the member pointers, and keeps the library only when
 * initialize, uninitialize, read and write were all found. Every wrapper goes through callEntry,
 * so a missing entry or an unloaded library gives kEntryMissing instead of a call. The 4-byte and
 * text forms of getValue and setValue, and errorText, are built on the raw wrappers. release
 * clears the pointers before unloading, so later wrapper calls answer kEntryMissing.
 */
#include "pcanbasiclibrary.h"

#include <QDebug>
#include <QLibrary>

using namespace pcanbasic;

namespace {

// The library is C, its entries resolved by name: they never carry the C++ function type of the
// pointers they are called through, which clang's function sanitizer would report on every call.
#if defined(__clang__)
#define RARO_CALLS_C_LIBRARY __attribute__((no_sanitize("function")))
#else
#define RARO_CALLS_C_LIBRARY
#endif

// Calls the entry when present, otherwise answers the "entry missing" status.
template <typename Entry, typename... Args>
RARO_CALLS_C_LIBRARY Status callEntry(Entry entry, Args... args)
{
    // A null entry, as after release or a failed lookup, is never called; the arguments otherwise
    // pass through unchanged.
    return entry ? entry(args...) : PcanBasicLibrary::kEntryMissing;
}

template <typename Entry> void lookUp(QLibrary &library, const char *name, Entry &entry)
{
    // resolve gives null for a name the library lacks, and that null is stored as is, so the
    // matching wrapper answers kEntryMissing.
    entry = reinterpret_cast<Entry>(library.resolve(name));
}

} // namespace

QString PcanBasicLibrary::fileName()
{
#if defined(Q_OS_WIN)
    return QStringLiteral("PCANBasic.dll");
#else
    return QStringLiteral("libpcanbasic.so");
#endif
}

PcanBasicLibrary &PcanBasicLibrary::instance()
{
    // Constructed on the first call; every caller after that shares the same module and entry
    // pointers.
    static PcanBasicLibrary binding;
    return binding;
}

bool PcanBasicLibrary::load()
{
    // A second load keeps the module and entries already found and does not look them up again.
    if (module)
        return true;

    // Held by raw pointer: deleted on each failure path, and kept in module only on success.
    auto *library = new QLibrary(fileName());
    if (!library->load()) {
        delete library;
        qWarning() << "PCAN-Basic: shared library not found";
        return false;
    }

    lookUp(*library, "CAN_Initialize", initializeEntry);
    lookUp(*library, "CAN_InitializeFD", initializeFdEntry);
    lookUp(*library, "CAN_Uninitialize", uninitializeEntry);
    lookUp(*library, "CAN_Reset", resetEntry);
    lookUp(*library, "CAN_GetStatus", getStatusEntry);
    lookUp(*library, "CAN_Read", readEntry);
    lookUp(*library, "CAN_ReadFD", readFdEntry);
    lookUp(*library, "CAN_Write", writeEntry);
    lookUp(*library, "CAN_WriteFD", writeFdEntry);
    lookUp(*library, "CAN_FilterMessages", filterMessagesEntry);
    lookUp(*library, "CAN_GetValue", getValueEntry);
    lookUp(*library, "CAN_SetValue", setValueEntry);
    lookUp(*library, "CAN_GetErrorText", getErrorTextEntry);

    // The other nine entries may be absent and the library still loads; for example, without
    // CAN_InitializeFD only FD opening fails, answering kEntryMissing.
    if (initializeEntry && uninitializeEntry && readEntry && writeEntry) {
        module = library;
        qDebug() << "PCAN-Basic: library loaded";
        return true;
    }

    qWarning() << "PCAN-Basic: required functions missing";
    // Clears the pointers resolved from this library before unloading it, so none is left pointing
    // into unloaded code.
    clearEntries();
    library->unload();
    delete library;
    return false;
}

void PcanBasicLibrary::release()
{
    // Clearing comes before unloading, so a wrapper called during or after release answers
    // kEntryMissing. When nothing is loaded, only the already null pointers are cleared.
    clearEntries();
    if (module) {
        module->unload();
        delete module;
        module = nullptr;
    }
}

void PcanBasicLibrary::clearEntries()
{
    initializeEntry = nullptr;
    initializeFdEntry = nullptr;
    uninitializeEntry = nullptr;
    resetEntry = nullptr;
    getStatusEntry = nullptr;
    readEntry = nullptr;
    readFdEntry = nullptr;
    writeEntry = nullptr;
    writeFdEntry = nullptr;
    filterMessagesEntry = nullptr;
    getValueEntry = nullptr;
    setValueEntry = nullptr;
    getErrorTextEntry = nullptr;
}

Status PcanBasicLibrary::initialize(Handle channel, BitrateCode code, HardwareType hardwareType,
    uint32_t ioPort, uint16_t interrupt) const
{
    return callEntry(initializeEntry, channel, code, hardwareType, ioPort, interrupt);
}

Status PcanBasicLibrary::initializeFd(Handle channel, char *timing) const
{
    return callEntry(initializeFdEntry, channel, timing);
}

Status PcanBasicLibrary::uninitialize(Handle channel) const
{
    return callEntry(uninitializeEntry, channel);
}

Status PcanBasicLibrary::reset(Handle channel) const
{
    return callEntry(resetEntry, channel);
}

Status PcanBasicLibrary::getStatus(Handle channel) const
{
    return callEntry(getStatusEntry, channel);
}

Status PcanBasicLibrary::read(Handle channel, Message *message, TimeStamp *timestamp) const
{
    return callEntry(readEntry, channel, message, timestamp);
}

Status PcanBasicLibrary::readFd(Handle channel, MessageFd *message, TimeStampFd *timestamp) const
{
    return callEntry(readFdEntry, channel, message, timestamp);
}

Status PcanBasicLibrary::write(Handle channel, Message *message) const
{
    return callEntry(writeEntry, channel, message);
}

Status PcanBasicLibrary::writeFd(Handle channel, MessageFd *message) const
{
    return callEntry(writeFdEntry, channel, message);
}

Status PcanBasicLibrary::filterMessages(
    Handle channel, uint32_t fromId, uint32_t toId, uint8_t mode) const
{
    return callEntry(filterMessagesEntry, channel, fromId, toId, mode);
}

Status PcanBasicLibrary::getValue(
    Handle channel, Parameter parameter, void *buffer, uint32_t bufferLength) const
{
    return callEntry(getValueEntry, channel, parameter, buffer, bufferLength);
}

Status PcanBasicLibrary::setValue(
    Handle channel, Parameter parameter, void *buffer, uint32_t bufferLength) const
{
    return callEntry(setValueEntry, channel, parameter, buffer, bufferLength);
}

Status PcanBasicLibrary::getErrorText(Status error, Language language, char *buffer) const
{
    return callEntry(getErrorTextEntry, error, language, buffer);
}

Status PcanBasicLibrary::getValue(Handle channel, Parameter parameter, uint32_t &value) const
{
    // Starts at zero and is passed with a length of 4, matching the 4-byte parameters. value is
    // written only when the call succeeds.
    uint32_t buffer = 0;
    const Status status = getValue(channel, parameter, &buffer, sizeof buffer);
    if (status == kOk)
        value = buffer;
    return status;
}

Status PcanBasicLibrary::setValue(Handle channel, Parameter parameter, uint32_t value) const
{
    return setValue(channel, parameter, &value, sizeof value);
}

namespace {
// The library does not promise a terminating zero when the text fills the whole buffer.
QString latin1Text(const char *buffer)
{
    // qstrnlen stops at the first zero byte or after 256 bytes, so a full buffer without a
    // terminator gives 256 characters and nothing beyond them.
    return QString::fromLatin1(buffer, qsizetype(qstrnlen(buffer, kTextBufferSize)));
}
} // namespace

Status PcanBasicLibrary::getText(Handle channel, Parameter parameter, QString &text) const
{
    // Zero-filled, so an entry that writes nothing still yields an empty string. text is left
    // unchanged on failure.
    char buffer[kTextBufferSize] = {};
    const Status status = getValue(channel, parameter, buffer, kTextBufferSize);
    if (status == kOk)
        text = latin1Text(buffer);
    return status;
}

QString PcanBasicLibrary::errorText(Status status) const
{
    // Checked before any call, so an unloaded library gets this text rather than the generic one
    // below.
    if (!isLoaded())
        return QStringLiteral("PCAN-Basic not loaded");
    // When the library has no text, the status is shown as eight hex digits: 0x1400 gives "Unknown
    // error (0x00001400)".
    char buffer[kTextBufferSize] = {};
    // The program's texts are English.
    if (getErrorText(status, kLanguageEnglish, buffer) != kOk)
        return QStringLiteral("Unknown error (0x%1)").arg(status, 8, 16, QLatin1Char('0'));
    return latin1Text(buffer);
}
