#include "xmtfile.h"

#include "transmitrowreader.h"

#include <QIODevice>
#include <QRegularExpression>
#include <QStringList>

namespace {

constexpr int kStandardIdDigits = 3;
constexpr int kExtendedIdDigits = 8;
constexpr quint32 kLargestStandardId = 2047;

const char *const kColumnLines[] = {
    "; Columns descriptions:",
    "; ~~~~~~~~~~~~~~~~~~~~~",
    "; +Message ID",
    "; |            +Cycle time in ms (0=manual)",
    "; |            |  +Data length",
    "; |            |  |  +Frame type",
    "; |            |  |  |  +Message data",
    "; |            |  |  |  |",
};

bool endsWithH(const QString &part)
{
    return part.endsWith(QLatin1Char('h'), Qt::CaseInsensitive);
}

} // namespace

QByteArray XmtFile::header(const QString &path, const QString &applicationName)
{
    QByteArray out;
    out += "; " + path.toUtf8() + '\n';
    out += ";   CAN messages saved by " + applicationName.toUtf8() + '\n';
    out += ";\n";
    for (const char *text : kColumnLines) {
        out += text;
        out += '\n';
    }
    return out;
}

char XmtFile::frameTypeLetter(const QString &typeText)
{
    if (typeText == QLatin1String("RTR"))
        return 'R';
    if (typeText.contains(QLatin1String("BRS")))
        return 'B';
    if (typeText.contains(QLatin1String("FD")))
        return 'F';
    return 'D';
}

QByteArray XmtFile::line(const TransmitListRecord &record)
{
    // Written from the frame the row sends, read by the same rules as a send: a row that does
    // not read has nothing to write, and a written line reads back to the same frame.
    const TransmitRowReader::Result read = TransmitRowReader::read(record);
    if (!read.ok())
        return {};
    const TransmitRowFrame &frame = read.frame;
    QString text = (QString::number(frame.id, 16).toUpper().rightJustified(
                        frame.extended ? kExtendedIdDigits : kStandardIdDigits, QLatin1Char('0'))
        + QLatin1Char('h'))
                       .leftJustified(kIdentifierWidth);
    text += QString::number(read.cycleMs).rightJustified(kCycleWidth);
    text += QLatin1String("  ");
    text += QString::number(frame.length).leftJustified(kLengthWidth);
    text += QLatin1Char(' ');
    text += QLatin1Char(frameTypeLetter(
        TransmitRowReader::typeText(frame.remote, frame.fd, frame.brs)));
    for (const char byte : frame.data) {
        text += QLatin1Char(' ')
            + QStringLiteral("%1").arg(uint(quint8(byte)), 2, 16, QLatin1Char('0')).toUpper()
            + QLatin1Char('h');
    }
    text += QLatin1String("  Paused\n");
    return text.toUtf8();
}

int XmtFile::write(QIODevice &out, const TransmitListRecords &records, const QString &path,
    const QString &applicationName)
{
    if (out.write(header(path, applicationName)) < 0)
        return -1;
    int written = 0;
    for (const TransmitListRecord &record : records) {
        const QByteArray text = line(record);
        if (text.isEmpty())
            continue;
        if (out.write(text) != text.size())
            return -1;
        ++written;
    }
    return written;
}

std::optional<TransmitListRecord> XmtFile::parseLine(const QString &rawLine)
{
    const QString trimmed = rawLine.trimmed();
    if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char(';')))
        return std::nullopt;
    static const QRegularExpression whiteSpace(QStringLiteral("\\s+"));
    const QStringList parts = trimmed.split(whiteSpace, Qt::SkipEmptyParts);
    if (parts.size() < 4)
        return std::nullopt;

    QString digits = parts.at(0);
    if (endsWithH(digits))
        digits.chop(1);
    bool ok = false;
    const quint32 id = digits.toUInt(&ok, 16);
    if (!ok)
        return std::nullopt;
    const bool extended = id > kLargestStandardId || digits.size() > kStandardIdDigits;

    // Cycle, length, type letter and data are kept as written; TransmitRowReader decides
    // whether they read, so a line with a part that is not a byte is imported as a row that is
    // never sent, not as a row that sends other bytes.
    const QString &type = parts.at(3);
    const bool fd = type == QLatin1String("F") || type == QLatin1String("B");
    const bool brs = type == QLatin1String("B");
    const bool remote = type == QLatin1String("R");
    const bool known = fd || remote || type == QLatin1String("D");

    QStringList bytes;
    for (qsizetype i = 4; i < parts.size(); ++i) {
        const QString &part = parts.at(i);
        if (part.compare(QLatin1String("Paused"), Qt::CaseInsensitive) == 0)
            continue;
        bytes << (endsWithH(part) ? part.chopped(1) : part).toUpper();
    }

    TransmitListRecord record;
    record.idText = (QStringLiteral("0x")
        + QString::number(id, 16).rightJustified(
            extended ? kExtendedIdDigits : kStandardIdDigits, QLatin1Char('0')))
                        .toUpper();
    record.typeText = known ? TransmitRowReader::typeText(remote, fd, brs) : type;
    record.lengthText = parts.at(2);
    record.cycleText = parts.at(1);
    record.dataText = bytes.join(QLatin1Char(' '));
    record.extended = extended;
    record.brs = brs;
    return record;
}

TransmitListRecords XmtFile::read(QIODevice &in)
{
    TransmitListRecords records;
    QByteArray line;
    bool tooLong = false;
    while (!in.atEnd()) {
        // A line comes in pieces of kReadChunkBytes: QIODevice::readLine(n) sets aside n bytes
        // for every call, which for the longest line allowed would be a megabyte per line.
        const QByteArray chunk = in.readLine(kReadChunkBytes);
        if (chunk.isEmpty())
            break; // a read error: keep what was read
        const bool ended = chunk.endsWith('\n') || in.atEnd();
        if (!tooLong && line.size() + chunk.size() > kMaxLineBytes) {
            // Longer than any transmit-list line: the rest of it is read and dropped.
            tooLong = true;
            line.clear();
        }
        if (!tooLong)
            line += chunk;
        if (!ended)
            continue;
        if (!tooLong) {
            if (std::optional<TransmitListRecord> record = parseLine(QString::fromUtf8(line)))
                records.append(std::move(*record));
        }
        line.clear();
        tooLong = false;
    }
    return records;
}
