/*
 * Finds out how a SocketCAN interface is configured by running iproute2's ip with JSON output and
 * picking out the entry for one interface name. querySocketCanLink runs the command under a time
 * limit and passes its standard output to parseSocketCanLink, which can also be called on its own
 * with saved output. Either one returns a default SocketCanLink (not found, zero rates) when the
 * command fails or times out, or when the interface is not in the answer.
 */
#include "socketcanlink.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

SocketCanLink parseSocketCanLink(const QByteArray &ipJson, const QString &interfaceName)
{
    SocketCanLink link;
    // Malformed JSON, or a top-level value that is not an array, gives an empty array here, so the
    // loop does not run and the result stays not found.
    const QJsonArray links = QJsonDocument::fromJson(ipJson).array();
    for (const QJsonValue &value : links) {
        const QJsonObject entry = value.toObject();
        if (entry.value(QLatin1String("ifname")).toString() != interfaceName)
            continue;
        link.found = true;
        const QJsonObject info = entry.value(QLatin1String("linkinfo")).toObject();
        link.kind = info.value(QLatin1String("info_kind")).toString();
        const QJsonObject data = info.value(QLatin1String("info_data")).toObject();
        link.bitrate = uint32_t(data.value(QLatin1String("bittiming"))
                                    .toObject()
                                    .value(QLatin1String("bitrate"))
                                    .toDouble());
        link.dataBitrate = uint32_t(data.value(QLatin1String("data_bittiming"))
                                        .toObject()
                                        .value(QLatin1String("bitrate"))
                                        .toDouble());
        // LISTEN-ONLY may be any entry of the ctrlmode list, and |= keeps the flag set once it has
        // been seen.
        for (const QJsonValue &mode : data.value(QLatin1String("ctrlmode")).toArray())
            link.listenOnly |= mode.toString() == QLatin1String("LISTEN-ONLY");
        // Only the first entry with the matching name counts.
        break;
    }
    return link;
}

SocketCanLink querySocketCanLink(const QString &interfaceName, int timeoutMs)
{
    QProcess ip;
    ip.start(QStringLiteral("ip"), {QStringLiteral("-details"), QStringLiteral("-json"),
                                    QStringLiteral("link"), QStringLiteral("show"),
                                    QStringLiteral("dev"), interfaceName});
    // On timeout, or when ip cannot be started, the child is killed and waited for before the
    // QProcess is destroyed, and the answer is not found.
    if (!ip.waitForFinished(timeoutMs)) {
        ip.kill();
        ip.waitForFinished();
        return {};
    }
    // A crash or a non-zero exit code gives not found, without parsing whatever output there was.
    if (ip.exitStatus() != QProcess::NormalExit || ip.exitCode() != 0)
        return {};
    return parseSocketCanLink(ip.readAllStandardOutput(), interfaceName);
}
