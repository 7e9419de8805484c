// PCAN .trc text traces, versions 1.0 to 3.x. Versions 1.x have a fixed word order per version;
// versions 2 and 3 name their columns in a ";$COLUMNS=" header line.

#include "tracereader.h"

#include "tracecollector.h"
#include "tracetext.h"

#include <QBuffer>
#include <QDateTime>
#include <QVarLengthArray>

using namespace tracetext;

namespace {

constexpr QStringView kDefaultVersion = u"1.0";
constexpr double kUsPerMs = 1000.0;
// The identifier of a bus-status record in version 1.0, which has no direction word.
constexpr quint32 kBusStatusId = 0xFFFFFFFF;
// Words kept per record: a 64-byte frame has about a dozen words besides its data.
constexpr int kTypicalWordCount = 80;

using Words = QVarLengthArray<QStringView, kTypicalWordCount>;
// Column letters of the $COLUMNS line; a name that is not one letter never matches one.
using Columns = QList<char16_t>;
constexpr char16_t kOtherColumn = 0;

enum class Outcome { Frame, NonFrame, Unreadable };

struct Record
{
    Outcome outcome = Outcome::Unreadable;
    TraceEntry entry;
    QString nonFrameKind;
};

void splitWords(QStringView line, Words &words)
{
    words.clear();
    WordCursor cursor(line);
    QStringView word;
    while (cursor.next(word))
        words.append(word);
    if (!words.isEmpty() && words[0].endsWith(u')'))
        words[0].chop(1);
}

bool offsetToUs(QStringView word, quint64 &us)
{
    double ms = 0;
    return parseDouble(word, ms) && roundMicroseconds(ms * kUsPerMs, us);
}

// The kinds of record that are valid but carry no frame, by their type word.
QString nonFrameKindOf(QStringView type)
{
    if (is(type, u"EV"))
        return QStringLiteral("user events");
    if (is(type, u"ST"))
        return QStringLiteral("hardware status changes");
    if (is(type, u"EC"))
        return QStringLiteral("error counter changes");
    if (is(type, u"XL"))
        return QStringLiteral("CAN XL frames");
    if (is(type, u"PE") || is(type, u"OF") || is(type, u"EN"))
        return QStringLiteral("protocol exceptions and overload frames");
    return {};
}

// In version 2.0 these record types carry no identifier and no length column.
bool skipsIdAndLength(QStringView type)
{
    return is(type, u"ST") || is(type, u"EC") || is(type, u"ER") || is(type, u"EN") || is(type, u"PE")
           || is(type, u"OF");
}

// Data words of a frame record: each exactly two hexadecimal characters. One word past the
// longest frame is read, so that a longer record is caught; the count is returned in count.
bool decodeData(const Words &words, qsizetype from, TraceEntry &entry, int &count)
{
    count = 0;
    quint8 extra = 0;
    for (qsizetype i = from; i < words.size() && count <= TraceEntry::kMaxLength; ++i) {
        if (!parseByte(words[i], count < TraceEntry::kMaxLength ? entry.data[count] : extra))
            return false;
        ++count;
    }
    return true;
}

// The data bytes of a record against its own length words: -1 stands for a column the file
// does not have or left as "-". A classic frame carries at most 8 bytes, an FD frame a length
// of the FD table.
bool lengthAgrees(int count, bool fd, qint64 lengthColumn, qint64 dlcColumn)
{
    if (fd ? !isFdLength(count) : count > kMaxClassicLength)
        return false;
    if (lengthColumn != -1 && lengthColumn != count)
        return false;
    if (dlcColumn != -1
        && (dlcColumn < 0 || quint64(dlcColumn) > kMaxDlc || dlcLength(quint64(dlcColumn), fd) != count))
        return false;
    return true;
}

Record readColumnRecord(const Words &words, const Columns &columns, QStringView version)
{
    Record record;
    TraceEntry &entry = record.entry;
    const bool version20 = is(version, u"2.0");
    const bool version3 = version.startsWith(u'3');

    QStringView type;
    QStringView offset;
    bool haveOffset = false;
    bool haveId = false;
    // Column l is the number of data bytes, column L the DLC; -1 when absent or "-".
    qint64 lengthColumn = -1;
    qint64 dlcColumn = -1;
    qsizetype dataFrom = words.size();
    qsizetype cursor = 0;

    for (const char16_t column : columns) {
        if (version20 && (column == u'I' || column == u'l' || column == u'L')
            && skipsIdAndLength(type))
            continue;
        if (column == u'D') {
            dataFrom = cursor;
            cursor = words.size();
            continue;
        }
        if (cursor >= words.size())
            return record;
        const QStringView word = words[cursor++];
        if (column == u'O') {
            offset = word;
            haveOffset = true;
        } else if (column == u'T') {
            type = word;
            const QString kind = nonFrameKindOf(type);
            if (!kind.isEmpty()) {
                record.outcome = Outcome::NonFrame;
                record.nonFrameKind = kind;
                return record;
            }
        } else if (column == u'I') {
            if (!is(word, u"-")) {
                if (!parseHex32(word, entry.id))
                    return record;
                entry.extended = version3 ? entry.id > kMaxStandardId : word.size() > 4;
                haveId = true;
            }
        } else if (column == u'B') {
            // Buses count from 1 in the file.
            quint64 bus = 0;
            if (!parseUnsigned(word, bus) || bus < 1 || bus > 256)
                return record;
            entry.bus = quint8(bus - 1);
        } else if (column == u'd') {
            if (!is(word, u"Rx") && !is(word, u"Tx"))
                return record;
            entry.isTx = is(word, u"Tx");
        } else if (column == u'l' || column == u'L') {
            qint64 &value = column == u'l' ? lengthColumn : dlcColumn;
            if (!is(word, u"-") && (!parseSigned(word, value) || value < 0))
                return record;
        }
    }

    if (haveOffset && !offsetToUs(offset, entry.time))
        return record;
    if (haveId && !identifierFits(entry.id, entry.extended))
        return record;

    if (is(type, u"DT") || is(type, u"FD") || is(type, u"FB") || is(type, u"FE") || is(type, u"BI")) {
        entry.fd = !is(type, u"DT");
        entry.brs = is(type, u"FB") || is(type, u"BI");
        entry.esi = is(type, u"FE") || is(type, u"BI");
        int count = 0;
        if (!decodeData(words, dataFrom, entry, count)
            || !lengthAgrees(count, entry.fd, lengthColumn, dlcColumn))
            return record;
        entry.length = quint8(count);
        // A classic 8-byte frame may go out with a DLC of 9 to 15.
        if (!entry.fd && dlcColumn > kMaxClassicLength)
            entry.dlc = quint8(dlcColumn);
    } else if (is(type, u"RR")) {
        // A remote request carries no data; it asks for a classic frame's length.
        entry.rtr = true;
        if (lengthColumn > kMaxClassicLength || quint64(qMax<qint64>(dlcColumn, 0)) > kMaxDlc)
            return record;
        if (lengthColumn != -1)
            entry.length = quint8(lengthColumn);
        else if (dlcColumn != -1)
            entry.length = quint8(dlcLength(quint64(dlcColumn), false));
    } else if (is(type, u"ER")) {
        entry.error = true;
        entry.length = 0;
    } else {
        record.outcome = Outcome::NonFrame;
        record.nonFrameKind = QStringLiteral("%1 records").arg(type);
        return record;
    }
    record.outcome = Outcome::Frame;
    return record;
}

Record readFixedRecord(const Words &words, QStringView version)
{
    Record record;
    TraceEntry &entry = record.entry;
    // Positions of the words after the record number, by version.
    // The time is always the word after the record number.
    const bool version10 = is(version, u"1.0");
    qsizetype directionAt = 2, idAt = 3, lengthAt = 4;
    if (version10) {
        directionAt = -1;
        idAt = 2;
        lengthAt = 3;
    } else if (is(version, u"1.2")) {
        directionAt = 3; // after the bus
        idAt = 4;
        lengthAt = 5;
    } else if (is(version, u"1.3")) {
        directionAt = 3;
        idAt = 4;
        lengthAt = 6; // a reserved word sits between identifier and length
    }
    if (words.size() <= lengthAt)
        return record;
    if (is(version, u"1.2") || is(version, u"1.3")) {
        quint64 bus = 0;
        if (!parseUnsigned(words[2], bus) || bus < 1 || bus > 256)
            return record;
        entry.bus = quint8(bus - 1);
    }

    const QStringView direction = directionAt >= 0 ? words[directionAt] : QStringView(u"Rx");
    if (is(direction, u"Warng")) {
        record.outcome = Outcome::NonFrame;
        record.nonFrameKind = QStringLiteral("bus status warnings");
        return record;
    }
    if (!is(direction, u"Rx") && !is(direction, u"Tx") && !is(direction, u"Error"))
        return record;
    if (!parseHex32(words[idAt], entry.id))
        return record;
    // Version 1.0 has no direction word: the bus status comes with the identifier FFFFFFFF
    // instead, the same record that later versions mark "Warng".
    if (version10 && entry.id == kBusStatusId) {
        record.outcome = Outcome::NonFrame;
        record.nonFrameKind = QStringLiteral("bus status warnings");
        return record;
    }
    quint64 dlc = 0;
    if (!offsetToUs(words[1], entry.time) || !parseUnsigned(words[lengthAt], dlc))
        return record;
    entry.extended = words[idAt].size() > 4;
    entry.isTx = is(direction, u"Tx");
    entry.error = is(direction, u"Error");
    // These versions record classic CAN only: the length word is a DLC of 0 to 15.
    if (!identifierFits(entry.id, entry.extended) || dlc > kMaxDlc)
        return record;
    const int wanted = dlcLength(dlc, false);

    const qsizetype dataAt = lengthAt + 1;
    const QStringView firstData = dataAt < words.size() ? words[dataAt] : QStringView();
    if (is(firstData, u"RTR")) {
        entry.rtr = true;
        entry.length = quint8(wanted);
    } else if (version10 && is(firstData, u"ERROR")) {
        // Version 1.0 marks an error frame by its first data word; what follows describes the
        // error, not a payload.
        entry.error = true;
        entry.length = 0;
    } else {
        // Data ends silently at the first word that is not a byte; the bytes found must be the
        // ones the DLC announces.
        int count = 0;
        for (qsizetype i = dataAt; i < words.size() && count < TraceEntry::kMaxLength; ++i) {
            if (!parseByte(words[i], entry.data[count]))
                break;
            ++count;
        }
        if (count != wanted)
            return record;
        entry.length = quint8(count);
        if (dlc > quint64(kMaxClassicLength))
            entry.dlc = quint8(dlc);
    }
    record.outcome = Outcome::Frame;
    return record;
}

} // namespace

quint64 pcanDaysToEpochUs(double days)
{
    static const QDateTime epoch(QDate(1899, 12, 30), QTime(0, 0), Qt::LocalTime);
    const qint64 wholeDays = qint64(days);
    const double dayUs = (days - double(wholeDays)) * 86400e6;
    const QDateTime midnight = epoch.addDays(wholeDays);
    const qint64 us = midnight.toMSecsSinceEpoch() * 1000 + qint64(std::floor(dayUs + 0.5));
    return us > 0 ? quint64(us) : 0;
}

double epochUsToPcanDays(quint64 us)
{
    static const QDate epochDay(1899, 12, 30);
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(qint64(us / 1000), Qt::LocalTime);
    const double dayUs = double(local.time().msecsSinceStartOfDay()) * 1000.0 + double(us % 1000);
    return double(epochDay.daysTo(local.date())) + dayUs / 86400e6;
}

TraceLoadResult readPcanTrace(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return readPcanTrace(buffer, {});
}

TraceLoadResult readPcanTrace(QIODevice &device, const TraceReadOptions &options)
{
    TraceLoadResult result;
    FrameCollector frames(result, options);
    QString version = kDefaultVersion.toString();
    Columns columns;
    bool columnsDeclared = false;

    LineReader lines(device, options.blockBytes, frames.blockEnd());
    QStringView line;
    Words words;
    while (lines.next(line)) {
        const QStringView trimmed = line.trimmed();
        if (trimmed.isEmpty())
            continue;
        if (trimmed.startsWith(u';')) {
            const QStringView comment = trimmed.sliced(1).trimmed();
            if (comment.startsWith(u"$FILEVERSION=")) {
                version = comment.sliced(13).trimmed().toString();
            } else if (comment.startsWith(u"$STARTTIME=")) {
                // Days since 1899-12-30 as a fraction, in local time.
                double days = 0;
                if (parseDouble(comment.sliced(11).trimmed(), days) && days > 0 && days < 1e6)
                    result.startUs = pcanDaysToEpochUs(days);
            } else if (comment.startsWith(u"$COLUMNS=")) {
                columns.clear();
                for (QStringView part : comment.sliced(9).trimmed().split(u',')) {
                    part = part.trimmed();
                    columns.append(part.size() == 1 ? part[0].unicode() : kOtherColumn);
                }
                columnsDeclared = true;
            }
            continue;
        }

        splitWords(trimmed, words);
        const bool columnLayout = version.startsWith(u'2') || version.startsWith(u'3');
        if (columnLayout && !columnsDeclared) {
            frames.discard();
            TraceLoadResult refused;
            refused.error = QStringLiteral("The file declares version %1 but carries no $COLUMNS "
                                           "header, so its layout is unknown.")
                                .arg(version);
            return refused;
        }
        Record record = columnLayout ? readColumnRecord(words, columns, version)
                                     : readFixedRecord(words, version);
        switch (record.outcome) {
        case Outcome::Frame:
            frames.add(record.entry);
            break;
        case Outcome::NonFrame:
            ++result.nonFrameLines;
            if (!result.nonFrameKinds.contains(record.nonFrameKind))
                result.nonFrameKinds.append(record.nonFrameKind);
            break;
        case Outcome::Unreadable:
            if (result.unreadableLines == 0)
                result.firstUnreadable = quotedLine(trimmed);
            ++result.unreadableLines;
            break;
        }
    }

    if (lines.wasStopped()) {
        result.cancelled = true;
        return result;
    }
    if (result.frameCount == 0 && result.unreadableLines == 0 && result.nonFrameLines == 0) {
        TraceLoadResult empty;
        empty.error = QStringLiteral("The file has a PCAN trace header but no frames in it.");
        return empty;
    }
    result.ok = true;
    result.format = QStringLiteral("PCAN trace %1").arg(version);
    return result;
}
