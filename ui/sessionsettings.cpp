/*
 * Keeps the window's session state in the application's default QSettings store under fixed keys,
 * and reads it back on the next start. Every save writes the current values, and every getter or
 * restore reads them back, falling back to the caller's or the struct's defaults when an entry is
 * missing or out of range. Each function opens its own QSettings, so no state is shared between
 * calls and no call order is needed. Values are encoded to survive the store: bus choices by
 * combo-box item data, the transmit list as XML text, recording split sizes in whole MiB, trigger
 * windows in whole milliseconds, and plotted signals as separator-joined strings.
 */
#include "sessionsettings.h"

#include "backend.h"
#include "caninterface.h"
#include "devicecontrolpanel.h"
#include "transmitxmlfile.h"

#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QSettings>

namespace {

// Slash-separated keys put related entries into one QSettings group each: window, bus, dbc,
// recording, transmit and plot.
const QString kGeometryKey = QStringLiteral("window/geometry");
const QString kSplitterKey = QStringLiteral("window/messagesSplitter");
const QString kBusDeviceKey = QStringLiteral("bus/deviceId");
const QString kBusChannelKey = QStringLiteral("bus/channel");
const QString kBusBitrateKey = QStringLiteral("bus/bitrate");
const QString kBusSamplePointKey = QStringLiteral("bus/samplePoint");
const QString kBusFdKey = QStringLiteral("bus/fd");
const QString kBusDataBitrateKey = QStringLiteral("bus/dataBitrate");
const QString kBusDataSamplePointKey = QStringLiteral("bus/dataSamplePoint");
const QString kBusListenOnlyKey = QStringLiteral("bus/listenOnly");
const QString kBusOneShotKey = QStringLiteral("bus/oneShot");
const QString kDbcFilesKey = QStringLiteral("dbc/files");
const QString kRecordingFolderKey = QStringLiteral("recording/folder");
const QString kRecordingNameKey = QStringLiteral("recording/name");
const QString kRecordingFormatKey = QStringLiteral("recording/format");
const QString kRecordingSplitMiBKey = QStringLiteral("recording/splitMiB");
const QString kRecordingSplitSecondsKey = QStringLiteral("recording/splitSeconds");
const QString kRecordingRingKey = QStringLiteral("recording/ringFiles");
const QString kRecordingUnfinishedKey = QStringLiteral("recording/unfinished");
const QString kTriggerPreMsKey = QStringLiteral("recording/trigger/preMs");
const QString kTriggerPostMsKey = QStringLiteral("recording/trigger/postMs");
// Trigger windows are held in microseconds in memory and stored in whole milliseconds; this is the
// factor between the two.
constexpr qint64 kUsPerMs = 1000;
const QString kTransmitListKey = QStringLiteral("transmit/list");
const QString kPlotSignalsKey = QStringLiteral("plot/signals");
// identifier;extended;signal name (the name may itself hold the separator)
const QChar kPlotFieldSeparator = QLatin1Char(';');

// Selects the entry whose data is `value`; leaves the list as it is when none has it.
void selectByData(QComboBox *box, const QVariant &value)
{
    // The isValid test keeps a missing key from selecting an entry by an invalid QVariant. Index
    // -1, meaning no entry has that data, leaves the current choice, so a stored rate the panel no
    // longer offers falls back to what was already selected.
    const int index = box->findData(value);
    if (value.isValid() && index >= 0)
        box->setCurrentIndex(index);
}

} // namespace

void SessionSettings::saveWindow(const QByteArray &geometry, const QByteArray &splitterState)
{
    // Each call builds its own QSettings on the application's default store, which is the same
    // store the getters below read.
    QSettings settings;
    settings.setValue(kGeometryKey, geometry);
    settings.setValue(kSplitterKey, splitterState);
}

QByteArray SessionSettings::windowGeometry()
{
    // Gives an empty array when the key was never written.
    return QSettings().value(kGeometryKey).toByteArray();
}

QByteArray SessionSettings::splitterState()
{
    return QSettings().value(kSplitterKey).toByteArray();
}

void SessionSettings::saveBus(const DeviceControlPanel &panel, const DeviceIdentity &identity)
{
    QSettings settings;
    // The device is remembered by its identity, device id and channel, rather than by its place in
    // the list, because restoreBus looks it up again among the interfaces the Backend lists.
    settings.setValue(kBusDeviceKey, identity.deviceId);
    settings.setValue(kBusChannelKey, identity.channel);
    settings.setValue(kBusBitrateKey, panel.bitrate());
    settings.setValue(kBusSamplePointKey, panel.samplePoint());
    settings.setValue(kBusFdKey, panel.fdBox()->isChecked());
    settings.setValue(kBusDataBitrateKey, panel.dataBitrate());
    settings.setValue(kBusDataSamplePointKey, panel.dataSamplePoint());
    settings.setValue(kBusListenOnlyKey, panel.listenOnlyBox()->isChecked());
    settings.setValue(kBusOneShotKey, panel.oneShotBox()->isChecked());
}

void SessionSettings::restoreBus(DeviceControlPanel &panel, Backend &backend)
{
    const QSettings settings;
    // Each list keeps its current entry when the stored value is missing or no longer offered.
    selectByData(panel.bitrateList(), settings.value(kBusBitrateKey));
    selectByData(panel.samplePointList(), settings.value(kBusSamplePointKey));
    selectByData(panel.dataBitrateList(), settings.value(kBusDataBitrateKey));
    selectByData(panel.dataSamplePointList(), settings.value(kBusDataSamplePointKey));
    // The check boxes default to unchecked when nothing was saved.
    panel.fdBox()->setChecked(settings.value(kBusFdKey, false).toBool());
    panel.listenOnlyBox()->setChecked(settings.value(kBusListenOnlyKey, false).toBool());
    panel.oneShotBox()->setChecked(settings.value(kBusOneShotKey, false).toBool());
    const QString deviceId = settings.value(kBusDeviceKey).toString();
    // Without a saved device, the device list is left as it is.
    if (deviceId.isEmpty())
        return;
    // A missing channel reads as 0.
    const int channelIndex = settings.value(kBusChannelKey, 0).toInt();
    QComboBox *list = panel.deviceList();
    // Each entry's item data is an interface id for the Backend. An entry is chosen only when its
    // interface has both the saved device id and the saved channel. The first match wins, and no
    // match leaves the selection unchanged.
    for (int i = 0; i < list->count(); ++i) {
        const CanInterface *iface = backend.getInterfaceById(quint16(list->itemData(i).toUInt()));
        if (iface && iface->identity().deviceId == deviceId
            && iface->identity().channel == channelIndex) {
            list->setCurrentIndex(i);
            return;
        }
    }
}

void SessionSettings::saveTransmitList(const TransmitListRecords &records)
{
    QBuffer list;
    // The list is serialised as XML into memory and then stored as one UTF-8 string.
    list.open(QIODevice::WriteOnly);
    // Only a non-negative result from the writer replaces the stored list, so a failed write keeps
    // the previous one.
    if (TransmitXmlFile::write(list, records) >= 0)
        QSettings().setValue(kTransmitListKey, QString::fromUtf8(list.data()));
}

TransmitListRecords SessionSettings::transmitList()
{
    // A missing key gives an empty string, and so an empty record list, without calling the
    // reader.
    QByteArray bytes = QSettings().value(kTransmitListKey).toString().toUtf8();
    if (bytes.isEmpty())
        return {};
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    return TransmitXmlFile::read(buffer);
}

void SessionSettings::saveDatabaseFiles(const QStringList &paths)
{
    QSettings().setValue(kDbcFilesKey, paths);
}

QStringList SessionSettings::databaseFiles()
{
    return QSettings().value(kDbcFilesKey).toStringList();
}

namespace {

// A trigger condition under recording/trigger/<which>/.
void saveCondition(QSettings &store, const QString &which, const FrameCondition &c)
{
    // Each condition, start or stop, gets its own group with the same set of keys. The endGroup
    // below must match this call, or the keys written afterwards would land inside the group.
    store.beginGroup(QStringLiteral("recording/trigger/") + which);
    store.setValue(QStringLiteral("on"), c.enabled);
    store.setValue(QStringLiteral("id"), c.id);
    store.setValue(QStringLiteral("extended"), c.extended);
    // Payload and mask bytes are stored as hex text, two digits per byte.
    store.setValue(QStringLiteral("data"), QString::fromLatin1(c.data.toHex()));
    store.setValue(QStringLiteral("mask"), QString::fromLatin1(c.mask.toHex()));
    store.setValue(QStringLiteral("signal"), c.signalName);
    store.setValue(QStringLiteral("comparison"), int(c.comparison));
    store.setValue(QStringLiteral("value"), c.value);
    store.endGroup();
}

FrameCondition loadCondition(QSettings &store, const QString &which)
{
    FrameCondition c;
    store.beginGroup(QStringLiteral("recording/trigger/") + which);
    c.enabled = store.value(QStringLiteral("on"), false).toBool();
    // The mask keeps the identifier within 29 bits, the widest CAN identifier, whatever number was
    // stored.
    c.id = store.value(QStringLiteral("id"), 0).toUInt() & 0x1FFFFFFFu;
    c.extended = store.value(QStringLiteral("extended"), false).toBool();
    // Both are cut to 64 bytes, the largest CAN FD payload; fromHex skips characters that are not
    // hex digits.
    c.data = QByteArray::fromHex(store.value(QStringLiteral("data")).toString().toLatin1()).left(64);
    c.mask = QByteArray::fromHex(store.value(QStringLiteral("mask")).toString().toLatin1()).left(64);
    c.signalName = store.value(QStringLiteral("signal")).toString();
    const int comparison = store.value(QStringLiteral("comparison"), 0).toInt();
    // Only integers from Less to Greater are taken; any other number keeps the comparison a fresh
    // FrameCondition starts with.
    if (comparison >= int(SignalComparison::Less) && comparison <= int(SignalComparison::Greater))
        c.comparison = SignalComparison(comparison);
    c.value = store.value(QStringLiteral("value"), 0.0).toDouble();
    store.endGroup();
    return c;
}

} // namespace

void SessionSettings::saveRecording(const RecordingSettings &settings)
{
    QSettings store;
    store.setValue(kRecordingFolderKey, settings.folder);
    store.setValue(kRecordingNameKey, settings.baseName);
    // By the format's file suffix, which stays when formats are added.
    store.setValue(kRecordingFormatKey, traceFormatInfo(settings.format).suffixes.value(0));
    // Sizes are stored in whole MiB by shifting out 20 bits. A split of 1572864 bytes (1.5 MiB) is
    // saved as 1 and read back as 1048576.
    store.setValue(kRecordingSplitMiBKey, settings.splitBytes >> 20);
    store.setValue(kRecordingSplitSecondsKey, settings.splitSeconds);
    store.setValue(kRecordingRingKey, settings.ringFiles);
    saveCondition(store, QStringLiteral("start"), settings.trigger.start);
    saveCondition(store, QStringLiteral("stop"), settings.trigger.stop);
    // Integer division drops any part below a millisecond: 2500 µs is stored as 2 and restored as
    // 2000 µs.
    store.setValue(kTriggerPreMsKey, settings.trigger.preTriggerUs / kUsPerMs);
    store.setValue(kTriggerPostMsKey, settings.trigger.postTriggerUs / kUsPerMs);
}

RecordingSettings SessionSettings::recording()
{
    QSettings store;
    // Starts from the struct's defaults; each entry below overwrites its field only when it reads
    // back valid.
    RecordingSettings settings;
    settings.folder = store.value(kRecordingFolderKey).toString();
    settings.baseName = store.value(kRecordingNameKey).toString();
    // Putting a stem before the stored suffix gives the name lookup a file name to match by its
    // suffix. The default format stays when that gives Unknown or a format that cannot be written.
    const TraceFormat format = traceFormatFromName(
        QStringLiteral("x.") + store.value(kRecordingFormatKey).toString());
    if (format != TraceFormat::Unknown && traceFormatInfo(format).writable)
        settings.format = format;
    bool ok = false;
    // A missing or non-numeric value makes toLongLong fail and, like a negative value, keeps the
    // default.
    const qint64 mib = store.value(kRecordingSplitMiBKey).toLongLong(&ok);
    if (ok && mib >= 0)
        settings.splitBytes = mib << 20;
    const qint64 seconds = store.value(kRecordingSplitSecondsKey).toLongLong(&ok);
    if (ok && seconds >= 0)
        settings.splitSeconds = seconds;
    const int ring = store.value(kRecordingRingKey).toInt(&ok);
    if (ok && ring >= 0)
        settings.ringFiles = ring;
    // Reads back the two groups that saveCondition wrote.
    settings.trigger.start = loadCondition(store, QStringLiteral("start"));
    settings.trigger.stop = loadCondition(store, QStringLiteral("stop"));
    const qint64 preMs = store.value(kTriggerPreMsKey).toLongLong(&ok);
    if (ok && preMs >= 0)
        settings.trigger.preTriggerUs = preMs * kUsPerMs;
    const qint64 postMs = store.value(kTriggerPostMsKey).toLongLong(&ok);
    if (ok && postMs >= 0)
        settings.trigger.postTriggerUs = postMs * kUsPerMs;
    return settings;
}

void SessionSettings::saveUnfinishedRecordings(const QStringList &paths)
{
    QSettings store;
    // An empty list removes the key instead of storing an empty value, and unfinishedRecordings
    // then gives an empty list.
    if (paths.isEmpty())
        store.remove(kRecordingUnfinishedKey);
    else
        store.setValue(kRecordingUnfinishedKey, paths);
    // Written now: the list is what a crash leaves behind.
    store.sync();
}

QStringList SessionSettings::unfinishedRecordings()
{
    return QSettings().value(kRecordingUnfinishedKey).toStringList();
}

void SessionSettings::savePlottedSignals(const QList<SignalPlotTab::PlottedSignal> &plotted)
{
    QStringList entries;
    for (const SignalPlotTab::PlottedSignal &s : plotted) {
        // Each entry is the decimal identifier, 1 or 0 for extended, and the name, joined by the
        // separator. Identifier 291, standard, name A;B gives 291;0;A;B.
        entries << QString::number(s.identifier) + kPlotFieldSeparator
                + (s.extended ? QLatin1Char('1') : QLatin1Char('0')) + kPlotFieldSeparator
                + s.signalName;
    }
    QSettings().setValue(kPlotSignalsKey, entries);
}

QList<SignalPlotTab::PlottedSignal> SessionSettings::plottedSignals()
{
    QList<SignalPlotTab::PlottedSignal> out;
    for (const QString &entry : QSettings().value(kPlotSignalsKey).toStringList()) {
        // Splitting that example gives four parts; joining everything from the third part on
        // restores A;B, so a separator inside the name survives.
        const QStringList parts = entry.split(kPlotFieldSeparator);
        // Entries with fewer than three fields are skipped.
        if (parts.size() < 3)
            continue;
        bool ok = false;
        const quint32 id = parts.at(0).toUInt(&ok);
        // An identifier that is not a decimal number drops the entry; any extended field other
        // than 1 reads as standard.
        if (ok)
            out.append(
                { id, parts.at(1) == QLatin1String("1"), parts.mid(2).join(kPlotFieldSeparator) });
    }
    return out;
}
