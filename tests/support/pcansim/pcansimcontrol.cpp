/*
 * Opens the simulated library with dlopen under the driver's file name and stores each pcansim_*
 * control function in a member pointer. The wrappers then turn Qt arguments into the C arguments
 * those functions take: a null QByteArray becomes a null pointer, and message data is padded to a
 * fixed size. load() must succeed before any other call, because the wrappers call their pointers
 * without checking them. calls() rebuilds the call record one text at a time.
 */
#include "pcansimcontrol.h"

#include "pcanbasiclibrary.h"

#include <QFileInfo>

#include <dlfcn.h>

namespace {

// Casts the symbol to the pointer type Fn. If it is missing, error names that one function, and
// the && chain in load() stops at the first missing name.
template <typename Fn> bool resolve(void *module, const char *name, Fn &fn, QString &error)
{
    fn = reinterpret_cast<Fn>(dlsym(module, name));
    if (!fn)
        error = QStringLiteral("control function %1 missing").arg(QLatin1String(name));
    return fn != nullptr;
}

// Cuts or zero-fills to exactly size bytes, because the control functions read a fixed 8 or 64
// bytes from the pointer. For example, 3 bytes with size 8 give the 3 bytes plus 5 zeros, and 10
// bytes give the first 8.
QByteArray padded(const QByteArray &data, int size)
{
    QByteArray bytes = data.left(size);
    bytes.append(QByteArray(size - bytes.size(), '\0'));
    return bytes;
}

} // namespace

// Releases only this object's own reference, so the module stays loaded while the driver still
// holds one.
PcanSimControl::~PcanSimControl()
{
    if (module)
        dlclose(module);
}

bool PcanSimControl::load()
{
    // RTLD_NOW binds every symbol at open time, so undefined references fail here, not on a later
    // call.
    module = dlopen(PcanBasicLibrary::fileName().toLocal8Bit().constData(), RTLD_NOW);
    if (!module) {
        error = QString::fromLocal8Bit(dlerror());
        return false;
    }
    return resolve(module, "pcansim_reset", resetFn, error)
        && resolve(module, "pcansim_addChannel", addChannelFn, error)
        && resolve(module, "pcansim_setCondition", setConditionFn, error)
        && resolve(module, "pcansim_failGetValue", failGetValueFn, error)
        && resolve(module, "pcansim_failSetValue", failSetValueFn, error)
        && resolve(module, "pcansim_setInitializeResult", setInitializeResultFn, error)
        && resolve(module, "pcansim_setWriteResult", setWriteResultFn, error)
        && resolve(module, "pcansim_setBusStatus", setBusStatusFn, error)
        && resolve(module, "pcansim_setResetResult", setResetResultFn, error)
        && resolve(module, "pcansim_setErrorText", setErrorTextFn, error)
        && resolve(module, "pcansim_queueMessage", queueMessageFn, error)
        && resolve(module, "pcansim_queueMessageFd", queueMessageFdFn, error)
        && resolve(module, "pcansim_queueStatus", queueStatusFn, error)
        && resolve(module, "pcansim_queueMessageWithStatus", queueMessageWithStatusFn, error)
        && resolve(module, "pcansim_setAdapterTime", setAdapterTimeFn, error)
        && resolve(module, "pcansim_setMirrorNode", setMirrorNodeFn, error)
        && resolve(module, "pcansim_setFirmwareVersion", setFirmwareVersionFn, error)
        && resolve(module, "pcansim_busSetup", busSetupFn, error)
        && resolve(module, "pcansim_queuedCount", queuedCountFn, error)
        && resolve(module, "pcansim_callCount", callCountFn, error)
        && resolve(module, "pcansim_callText", callTextFn, error)
        && resolve(module, "pcansim_clearCalls", clearCallsFn, error);
}

QString PcanSimControl::loadedFrom() const
{
    Dl_info info {};
    // Asks the dynamic linker which file holds resetFn. This gives an empty string when load()
    // failed before resetFn was resolved.
    if (resetFn && dladdr(reinterpret_cast<void *>(resetFn), &info) && info.dli_fname)
        return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absoluteFilePath();
    return {};
}

void PcanSimControl::addChannel(quint16 handle, quint32 condition, quint32 features,
    const QByteArray &hardwareName, const QByteArray &versionText) const
{
    // isNull, not isEmpty: an empty but non-null QByteArray is passed as a pointer to an empty
    // text, and only a null one makes the read fail.
    addChannelFn(handle, condition, features,
        hardwareName.isNull() ? nullptr : hardwareName.constData(),
        versionText.isNull() ? nullptr : versionText.constData());
}

void PcanSimControl::setFirmwareVersion(quint16 handle, const QByteArray &text) const
{
    setFirmwareVersionFn(handle, text.isNull() ? nullptr : text.constData());
}

PcanSimControl::BusSetup PcanSimControl::busSetup(quint16 handle) const
{
    BusSetup setup;
    int listenOnly = 0;
    // A non-zero return means the channel is initialised. listenOnly goes through an int because
    // the C function writes an int and the struct holds a bool.
    setup.initialized
        = busSetupFn(handle, &setup.nominalBitrate, &setup.dataBitrate, &listenOnly) != 0;
    setup.listenOnly = listenOnly != 0;
    return setup;
}

void PcanSimControl::setErrorText(const QByteArray &text, quint32 result) const
{
    setErrorTextFn(text.isNull() ? nullptr : text.constData(), result);
}

void PcanSimControl::queueMessage(
    quint16 handle, quint32 id, quint8 type, quint8 length, const QByteArray &data) const
{
    const QByteArray bytes = padded(data, 8);
    queueMessageFn(handle, id, type, length, reinterpret_cast<const uint8_t *>(bytes.constData()));
}

void PcanSimControl::queueMessageWithStatus(quint16 handle, quint32 status, quint32 id,
    quint8 type, quint8 length, const QByteArray &data) const
{
    const QByteArray bytes = padded(data, 8);
    queueMessageWithStatusFn(
        handle, status, id, type, length, reinterpret_cast<const uint8_t *>(bytes.constData()));
}

void PcanSimControl::queueMessageFd(
    quint16 handle, quint32 id, quint8 type, quint8 dlc, const QByteArray &data) const
{
    const QByteArray bytes = padded(data, 64);
    queueMessageFdFn(handle, id, type, dlc, reinterpret_cast<const uint8_t *>(bytes.constData()));
}

QStringList PcanSimControl::calls() const
{
    QStringList list;
    const int count = callCountFn();
    for (int i = 0; i < count; ++i) {
        // A first call with no buffer returns the full length; -1 ends the list early.
        const int length = callTextFn(i, nullptr, 0);
        if (length < 0)
            break;
        // One extra byte holds the terminating zero, which chop removes. For example, length 14
        // gives a 15-byte buffer and a 14-character text.
        QByteArray text(length + 1, '\0');
        callTextFn(i, text.data(), int(text.size()));
        text.chop(1);
        list.append(QString::fromLatin1(text));
    }
    return list;
}

QStringList PcanSimControl::calls(const QString &prefix) const
{
    QStringList matching;
    // Fetches the whole record anew on each call, so the result reflects calls made up to that
    // moment.
    for (const QString &call : calls()) {
        if (call.startsWith(prefix))
            matching.append(call);
    }
    return matching;
}
