#include "xmtfile.h"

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
    if (!record.idText)
        return {};
    // The identifier as it is sent: "291" is decimal and goes out as 0x123, so it is written
    // 123h; a file that said 291h would bring back another identifier.
    const std::optional<quint32> value = transmitIdentifierValue(*record.idText);
    if (!value)
        return {};
    const quint32 id = *value;

    static const QRegularExpression dataSeparators(QStringLiteral("[\\s,]+"));
    QString text = (QString::number(id, 16).toUpper().rightJustified(
                        record.extended ? kExtendedIdDigits : kStandardIdDigits, QLatin1Char('0'))
        + QLatin1Char('h'))
                       .leftJustified(kIdentifierWidth);
    text += record.cycleText.value_or(QStringLiteral("0")).rightJustified(kCycleWidth);
    text += QLatin1String("  ");
    text += record.lengthText.value_or(QStringLiteral("8")).leftJustified(kLengthWidth);
    text += QLatin1Char(' ');
    text += QLatin1Char(frameTypeLetter(record.typeText.value_or(QStringLiteral("2.0"))));
    const QStringList parts
        = record.dataText.value_or(QString()).split(dataSeparators, Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        bool byteOk = false;
        const qulonglong value = part.toULongLong(&byteOk, 16);
        if (!byteOk)
            continue;
        text += QLatin1Char(' ')
            + QStringLiteral("%1").arg(uint(value & 0xFF), 2, 16, QLatin1Char('0')).toUpper()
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

    const int cycle = parts.at(1).toInt(); // 0 when it is not a number
    const int length = parts.at(2).toInt();
    const QString &type = parts.at(3);
    const bool fd = type == QLatin1String("F") || type == QLatin1String("B");
    const bool brs = type == QLatin1String("B");
    const bool remote = type == QLatin1String("R");

    QStringList bytes;
    if (!remote) {
        qsizetype first = 4;
        if (parts.size() > 4
            && parts.at(4).compare(QLatin1String("Paused"), Qt::CaseInsensitive) == 0)
            first = 5;
        for (qsizetype i = first; i < parts.size(); ++i) {
            if (endsWithH(parts.at(i)))
                bytes << parts.at(i).chopped(1).toUpper();
        }
    }

    TransmitListRecord record;
    record.idText = (QStringLiteral("0x")
        + QString::number(id, 16).rightJustified(
            extended ? kExtendedIdDigits : kStandardIdDigits, QLatin1Char('0')))
                        .toUpper();
    record.typeText = remote ? QStringLiteral("RTR")
        : fd                 ? (brs ? QStringLiteral("FD+BRS") : QStringLiteral("FD"))
                             : QStringLiteral("2.0");
    record.lengthText = QString::number(length);
    record.cycleText = QString::number(cycle);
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
