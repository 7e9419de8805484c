/*
 * Turns the cell texts of a transmit-list row into the frame it sends and back again, and holds
 * the CAN FD length table that the length helpers search. read checks the cells in a fixed order
 * (identifier, type, length, data, cycle) and stops at the first that does not read. Result
 * therefore carries one problem naming that cell and a frame filled only up to that point. record
 * and the text helpers produce the forms that read accepts, so their texts read back to the same
 * frame.
 */
#include "transmitrowreader.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <array>

namespace {

// Sorted ascending, which the lower_bound calls in fdLengthAtLeast and fdLengthStep rely on.
constexpr std::array<int, 16> kFdLengths { 0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64 };
constexpr int kStandardIdDigits = 3;
constexpr int kExtendedIdDigits = 8;

// Decimal digits only: no sign, no blanks inside, no fraction.
std::optional<qulonglong> plainNumber(const QString &text)
{
    const QString trimmed = text.trimmed();
    // At most nine digits keeps every value below 10^9, so toULongLong cannot overflow and later
    // casts to int stay in range; longer text, even with leading zeros, is refused.
    if (trimmed.isEmpty() || trimmed.size() > 9)
        return std::nullopt;
    for (const QChar c : trimmed) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    }
    return trimmed.toULongLong();
}

} // namespace

bool TransmitRowReader::isFdLength(int length)
{
    return std::find(kFdLengths.begin(), kFdLengths.end(), length) != kFdLengths.end();
}

int TransmitRowReader::fdLengthAtLeast(int length)
{
    // First entry not below length: 9 gives 12, 12 gives 12, and 65 runs off the end and gives 64.
    const auto it = std::lower_bound(kFdLengths.begin(), kFdLengths.end(), length);
    return it == kFdLengths.end() ? kFdMaxLength : *it;
}

int TransmitRowReader::fdLengthStep(int length, int steps)
{
    // The length is first rounded up to a table entry, then moved by steps entries: 10 rounds to
    // 12 (index 9), so +1 gives 16 and -1 gives 8.
    auto it = std::lower_bound(kFdLengths.begin(), kFdLengths.end(), fdLengthAtLeast(length));
    const auto index = std::clamp<qsizetype>(
        (it - kFdLengths.begin()) + steps, 0, qsizetype(kFdLengths.size()) - 1);
    return kFdLengths[std::size_t(index)];
}

QString TransmitRowReader::typeText(bool remote, bool fd, bool brs)
{
    if (remote)
        return QStringLiteral("RTR");
    if (fd)
        return brs ? QStringLiteral("FD+BRS") : QStringLiteral("FD");
    return QStringLiteral("2.0");
}

QString TransmitRowReader::identifierText(quint32 id, bool extended)
{
    // Zero-padded to 3 or 8 hex digits, then upper-cased as a whole, prefix included: standard id
    // 0x12 gives "0X012".
    return QStringLiteral("0x%1")
        .arg(id, extended ? kExtendedIdDigits : kStandardIdDigits, 16, QLatin1Char('0'))
        .toUpper();
}

QString TransmitRowReader::dataText(const QByteArray &bytes)
{
    QStringList parts;
    parts.reserve(bytes.size());
    for (const char b : bytes)
        parts << QStringLiteral("%1").arg(uint(quint8(b)), 2, 16, QLatin1Char('0')).toUpper();
    return parts.join(QLatin1Char(' '));
}

std::optional<int> TransmitRowReader::readCycle(const QString &text, QString *problem)
{
    const std::optional<qulonglong> value = plainNumber(text);
    // The range is checked on the unsigned value before the cast to int, so 60001 fails here.
    if (!value || *value > qulonglong(kMaxCycleMs)) {
        if (problem) {
            *problem = tr("Cycle: \"%1\" is not a cycle time; write whole milliseconds from 0 "
                          "to %2 (0 sends once).")
                           .arg(text.trimmed())
                           .arg(kMaxCycleMs);
        }
        return std::nullopt;
    }
    return int(*value);
}

TransmitRowReader::Result TransmitRowReader::read(const TransmitListRecord &record)
{
    Result result;
    TransmitRowFrame &frame = result.frame;

    // A missing cell and an empty one both end here.
    const QString idText = record.idText.value_or(QString()).trimmed();
    if (idText.isEmpty()) {
        result.problem = tr("ID: enter an identifier, for example 0x123.");
        return result;
    }
    const std::optional<qulonglong> number = transmitIdentifierNumber(idText);
    if (!number) {
        result.problem = tr("ID: \"%1\" is not an identifier; write 0x and hexadecimal digits, "
                            "or decimal digits.")
                             .arg(idText);
        return result;
    }
    if (*number > kLargestExtendedId) {
        result.problem
            = tr("ID: %1 is above 0x1FFFFFFF, the largest 29-bit identifier.").arg(idText);
        return result;
    }
    frame.id = quint32(*number);
    // Identifiers above 0x7FF force extended, while a flag set in the record keeps a small
    // identifier extended too.
    frame.extended = record.extended || frame.id > kLargestStandardId;

    // Type names match exactly after trimming, case included, so "fd" is refused; only a missing
    // cell takes 2.0.
    const QString type = record.typeText.value_or(QStringLiteral("2.0")).trimmed();
    if (type == QLatin1String("RTR")) {
        frame.remote = true;
    } else if (type == QLatin1String("FD")) {
        frame.fd = true;
    } else if (type == QLatin1String("FD+BRS")) {
        frame.fd = true;
        frame.brs = true;
    } else if (type != QLatin1String("2.0")) {
        result.problem = tr("Type: \"%1\" is not a frame type; it is one of 2.0, FD, FD+BRS and "
                            "RTR.")
                             .arg(type);
        return result;
    }

    // The default applies only when the cell is missing; a present but empty cell fails
    // plainNumber and is refused.
    const QString lengthText = record.lengthText.value_or(QStringLiteral("8")).trimmed();
    const std::optional<qulonglong> length = plainNumber(lengthText);
    if (frame.fd) {
        if (!length || *length > qulonglong(kFdMaxLength) || !isFdLength(int(*length))) {
            result.problem = tr("Length: \"%1\" is not a CAN FD length; a CAN FD frame has 0 to "
                                "8, 12, 16, 20, 24, 32, 48 or 64 bytes.")
                                 .arg(lengthText);
            return result;
        }
    } else if (!length || *length > qulonglong(kClassicMaxLength)) {
        result.problem = tr("Length: \"%1\" is not a length; a classic frame has 0 to 8 bytes.")
                             .arg(lengthText);
        return result;
    }
    frame.length = int(*length);

    static const QRegularExpression whiteSpace(QStringLiteral("\\s+"));
    static const QRegularExpression byteText(QStringLiteral("^[0-9A-Fa-f]{1,2}$"));
    const QStringList parts
        = record.dataText.value_or(QString()).trimmed().split(whiteSpace, Qt::SkipEmptyParts);
    // A remote frame keeps its length, but its data stays empty.
    if (frame.remote) {
        if (!parts.isEmpty()) {
            result.problem = tr("Data: a remote frame carries no data bytes.");
            return result;
        }
    } else {
        for (const QString &part : parts) {
            if (!byteText.match(part).hasMatch()) {
                result.problem = tr("Data: \"%1\" is not a byte; write one or two hexadecimal "
                                    "digits per byte, separated by spaces.")
                                     .arg(part);
                return result;
            }
        }
        if (parts.size() > frame.length) {
            result.problem
                = tr("Data: %n bytes do not fit in the length of %1.", nullptr, int(parts.size()))
                      .arg(frame.length);
            return result;
        }
        // Fewer bytes than the length are zero-padded: length 4 with data "1 A" gives 01 0A 00 00.
        frame.data = QByteArray(frame.length, '\0');
        for (qsizetype i = 0; i < parts.size(); ++i)
            frame.data[i] = char(parts.at(i).toUInt(nullptr, 16));
    }

    // A failing cycle writes its reason straight into result.problem, which turns ok() false; on
    // success problem stays empty.
    const std::optional<int> cycle
        = readCycle(record.cycleText.value_or(QStringLiteral("0")), &result.problem);
    if (!cycle)
        return result;
    result.cycleMs = *cycle;
    return result;
}

TransmitListRecord TransmitRowReader::record(const TransmitRowFrame &frame, int cycleMs)
{
    // Comment and dbc stay unset, so the record carries only what the frame itself determines.
    TransmitListRecord r;
    r.idText = identifierText(frame.id, frame.extended);
    r.typeText = typeText(frame.remote, frame.fd, frame.brs);
    r.lengthText = QString::number(frame.length);
    r.dataText = dataText(frame.data);
    r.cycleText = QString::number(cycleMs);
    r.extended = frame.extended;
    r.brs = frame.brs;
    return r;
}
