#pragma once

#include "pcansim.h"

#include <QByteArray>
#include <QStringList>

// The tests' handle on the simulated PCAN-Basic library: opens it under the driver's own file
// name on the same search path (so the dynamic linker hands back the module the driver uses)
// and resolves its pcansim_* control functions.
//
// It holds its own dynamic-linker reference rather than a QLibrary: Qt 6.4 unloads a module
// for every QLibrary of that name when one of them unloads it, and the driver does so on
// destruction. With this reference the simulated channels outlive each driver.
class PcanSimControl
{
public:
    PcanSimControl() = default;
    PcanSimControl(const PcanSimControl &) = delete;
    PcanSimControl &operator=(const PcanSimControl &) = delete;
    ~PcanSimControl();

    // False, with errorString() set, when the library or one of its control functions is
    // missing.
    bool load();
    QString errorString() const { return error; }
    // Where the platform found the module, for failure messages.
    QString loadedFrom() const;

    void reset() const { resetFn(); }
    // A null text makes reading it fail.
    void addChannel(quint16 handle, quint32 condition, quint32 features,
        const QByteArray &hardwareName, const QByteArray &versionText) const;
    void setCondition(quint16 handle, quint32 condition) const
    {
        setConditionFn(handle, condition);
    }
    void failGetValue(
        quint16 handle, quint8 parameter, quint32 status, int successesFirst = 0) const
    {
        failGetValueFn(handle, parameter, status, successesFirst);
    }
    void failSetValue(quint16 handle, quint8 parameter, quint32 status) const
    {
        failSetValueFn(handle, parameter, status);
    }
    void setInitializeResult(quint16 handle, quint32 status) const
    {
        setInitializeResultFn(handle, status);
    }
    void setWriteResult(quint16 handle, quint32 status) const { setWriteResultFn(handle, status); }
    void setBusStatus(quint16 handle, quint32 status) const { setBusStatusFn(handle, status); }
    void setResetResult(quint16 handle, quint32 status) const { setResetResultFn(handle, status); }
    // A null text restores the default text; a non-zero result makes the call fail.
    void setErrorText(const QByteArray &text, quint32 result = 0) const;
    // data: up to 8 (classic) or 64 (FD) bytes, zero-filled behind.
    void queueMessage(
        quint16 handle, quint32 id, quint8 type, quint8 length, const QByteArray &data) const;
    void queueMessageFd(
        quint16 handle, quint32 id, quint8 type, quint8 dlc, const QByteArray &data) const;
    void queueStatus(quint16 handle, quint32 status) const { queueStatusFn(handle, status); }
    void queueMessageWithStatus(quint16 handle, quint32 status, quint32 id, quint8 type,
        quint8 length, const QByteArray &data) const;
    void setAdapterTime(quint16 handle, quint64 micros) const
    {
        setAdapterTimeFn(handle, micros);
    }
    void setMirrorNode(quint16 handle, bool on) const { setMirrorNodeFn(handle, on ? 1 : 0); }
    // A null text: the library does not know the firmware-version parameter.
    void setFirmwareVersion(quint16 handle, const QByteArray &text) const;
    int queuedCount(quint16 handle) const { return queuedCountFn(handle); }

    // How the adapter is on the bus since its initialisation; initialised false otherwise.
    struct BusSetup
    {
        bool initialized = false;
        double nominalBitrate = 0;
        double dataBitrate = 0;
        bool listenOnly = false;
    };
    BusSetup busSetup(quint16 handle) const;

    QStringList calls() const;
    // The recorded calls whose text starts with prefix, e.g. "CAN_Write(".
    QStringList calls(const QString &prefix) const;
    void clearCalls() const { clearCallsFn(); }

private:
    void *module = nullptr;
    QString error;
    PcanSimReset resetFn = nullptr;
    PcanSimAddChannel addChannelFn = nullptr;
    PcanSimSetCondition setConditionFn = nullptr;
    PcanSimFailGetValue failGetValueFn = nullptr;
    PcanSimFailSetValue failSetValueFn = nullptr;
    PcanSimSetResult setInitializeResultFn = nullptr;
    PcanSimSetResult setWriteResultFn = nullptr;
    PcanSimSetResult setBusStatusFn = nullptr;
    PcanSimSetResult setResetResultFn = nullptr;
    PcanSimSetErrorText setErrorTextFn = nullptr;
    PcanSimQueueMessage queueMessageFn = nullptr;
    PcanSimQueueMessageFd queueMessageFdFn = nullptr;
    PcanSimQueueStatus queueStatusFn = nullptr;
    PcanSimQueueMessageWithStatus queueMessageWithStatusFn = nullptr;
    PcanSimSetAdapterTime setAdapterTimeFn = nullptr;
    PcanSimSetMirrorNode setMirrorNodeFn = nullptr;
    PcanSimSetFirmwareVersion setFirmwareVersionFn = nullptr;
    PcanSimBusSetup busSetupFn = nullptr;
    PcanSimQueuedCount queuedCountFn = nullptr;
    PcanSimCallCount callCountFn = nullptr;
    PcanSimCallText callTextFn = nullptr;
    PcanSimClearCalls clearCallsFn = nullptr;
};
