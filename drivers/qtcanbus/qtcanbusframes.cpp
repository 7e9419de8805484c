/*
 * Converts frames between QCanBusFrame and CanMessage, dates device timestamps on the program
 * clock, and builds channel names and bit-rate mismatch texts. tr here translates in the
 * QtCanBusInterface context, so these texts share that class's translations.
 */
#include "qtcanbusframes.h"

#include <QCoreApplication>

namespace {

constexpr qint64 kMaxDeviceStampAgeUs = 1000000;

QString tr(const char *text)
{
    return QCoreApplication::translate("QtCanBusInterface", text);
}

QString kbitText(uint32_t bitrate)
{
    // 83.333 kbit/s and the like keep their fraction.
    if (bitrate % 1000 == 0)
        return QString::number(bitrate / 1000);
    // E.g. 83333 gives 83.333, while 500000 gives 500.
    return QString::number(bitrate / 1000.0, 'f', 3);
}

} // namespace

CanMessage messageFromFrame(const QCanBusFrame &frame, quint16 interfaceId, quint64 timestampUs)
{
    CanMessage msg;
    msg.setExtended(frame.hasExtendedFrameFormat());
    msg.setId(frame.frameId());
    msg.setRemote(frame.frameType() == QCanBusFrame::RemoteRequestFrame);
    msg.setFd(frame.hasFlexibleDataRateFormat());
    // BRS and ESI exist only on FD frames, so they are forced off for classic frames whatever the
    // QCanBusFrame holds.
    msg.setBrs(frame.hasFlexibleDataRateFormat() && frame.hasBitrateSwitch());
    msg.setEsi(frame.hasFlexibleDataRateFormat() && frame.hasErrorStateIndicator());
    const QByteArray payload = frame.payload();
    // A payload beyond CanMessage::kMaxLength is cut off so that it fits the message.
    const int length = int(qMin<qsizetype>(payload.size(), CanMessage::kMaxLength));
    msg.setLength(quint8(length));
    // A remote request keeps its length as the requested length, but no bytes are copied.
    if (!msg.isRemote()) {
        for (int i = 0; i < length; ++i)
            msg.setByteAt(quint8(i), quint8(payload.at(i)));
    }
    msg.setRx(true);
    msg.setInterfaceId(interfaceId);
    msg.setTimestampUs(timestampUs);
    // Both stamps take the one value the caller already placed on the program clock.
    msg.setHostTimestampUs(timestampUs);
    return msg;
}

QCanBusFrame frameFromMessage(const CanMessage &msg)
{
    QByteArray payload(msg.length(), '\0');
    if (!msg.isRemote()) {
        for (int i = 0; i < msg.length(); ++i)
            payload[i] = char(msg.byteAt(quint8(i)));
    }
    QCanBusFrame frame(msg.isRemote() ? QCanBusFrame::RemoteRequestFrame
                                      : QCanBusFrame::DataFrame);
    frame.setFrameId(msg.id());
    frame.setExtendedFrameFormat(msg.isExtended());
    // A remote request carries no data; its payload's size is the requested length.
    frame.setPayload(payload);
    frame.setFlexibleDataRateFormat(msg.isFd());
    frame.setBitrateSwitch(msg.isFd() && msg.isBrs());
    frame.setErrorStateIndicator(msg.isFd() && msg.isEsi());
    return frame;
}

quint64 programTimeOfDeviceStamp(quint64 programNowUs, qint64 wallNowUs, qint64 deviceStampUs)
{
    // E.g. program now 5000000, wall now 2000000 and device stamp 1700000 give an age of 300000,
    // so the frame is dated 4700000.
    const qint64 age = wallNowUs - deviceStampUs;
    // The current program time is used instead in four cases: a stamp of zero or less, one in the
    // future, one older than kMaxDeviceStampAgeUs, or one older than the program clock itself,
    // which would wrap the unsigned result.
    if (deviceStampUs <= 0 || age < 0 || age > kMaxDeviceStampAgeUs || quint64(age) > programNowUs)
        return programNowUs;
    return programNowUs - quint64(age);
}

QString channelDisplayName(const QString &family, const QString &interfaceName)
{
    return family + QLatin1Char(' ') + interfaceName;
}

QString bitrateMismatchLogText(const QString &interfaceName, uint32_t chosen, uint32_t actual)
{
    // Empty when the actual rate is unknown (0) or equal to the chosen one, so an empty result
    // means there is nothing to report.
    if (actual == 0 || actual == chosen)
        return {};
    return tr("%1 runs at %2 kbit/s, not at the chosen %3 kbit/s; the interface's own bit rate "
              "is used. To change it (as root): ip link set %1 down; ip link set %1 up type can "
              "bitrate %4")
        .arg(interfaceName, kbitText(actual), kbitText(chosen), QString::number(chosen));
}

QString bitrateMismatchSummary(uint32_t chosen, uint32_t actual)
{
    if (actual == 0 || actual == chosen)
        return {};
    return tr("bus runs at %1 kbit/s, not %2").arg(kbitText(actual), kbitText(chosen));
}
