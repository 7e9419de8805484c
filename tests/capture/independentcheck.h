#pragma once

// Reading a recording with python-can (Debian python3-can), for the recording tests. Every frame
// carries its number in its first four data bytes, little-endian.

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>

namespace independentcheck {

// Debian's python3 first: python-can comes from its package. Empty when none has it.
inline QString pythonWithCan()
{
    for (const QString &candidate :
        { QStringLiteral("/usr/bin/python3"), QStringLiteral("python3") }) {
        QProcess p;
        p.start(candidate, { QStringLiteral("-c"), QStringLiteral("import can") });
        if (p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0)
            return candidate;
    }
    return {};
}

// The frame numbers python-can reads from path (kind: asc, blf, log or trc), in file order;
// false with the reader's complaint when it fails.
inline bool numbersByPythonCan(const QString &python, const QString &kind, const QString &path,
    QList<quint32> &numbers, QString &error)
{
    QProcess reader;
    reader.start(python, { QStringLiteral(RARO_INDEPENDENT_READER), kind, path });
    if (!reader.waitForFinished(120000) || reader.exitStatus() != QProcess::NormalExit
        || reader.exitCode() != 0) {
        error = QString::fromUtf8(reader.readAllStandardError());
        return false;
    }
    for (const QByteArray &line : reader.readAllStandardOutput().split('\n')) {
        if (line.trimmed().isEmpty())
            continue;
        const QByteArray data = QByteArray::fromHex(QJsonDocument::fromJson(line)
                                                        .object()
                                                        .value(QStringLiteral("data"))
                                                        .toString()
                                                        .toLatin1());
        if (data.size() < 4) {
            error = QStringLiteral("a frame without its number: ") + QString::fromUtf8(line);
            return false;
        }
        numbers << (quint32(quint8(data[0])) | quint32(quint8(data[1])) << 8
            | quint32(quint8(data[2])) << 16 | quint32(quint8(data[3])) << 24);
    }
    return true;
}

} // namespace independentcheck
