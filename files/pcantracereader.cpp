// PCAN .trc text traces, versions 1.0 to 3.x. Versions 1.x have a fixed word order per version;
// versions 2 and 3 name their columns in a ";$COLUMNS=" header line.

#include "tracereader.h"

#include "tracesource.h"
#include "tracetext.h"

#include <QBuffer>
#include <QDateTime>
#include <QVarLengthArray>

using namespace tracetext;

namespace {

constexpr char kDefaultVersion[] = "1.0";
constexpr double kUsPerMs = 1000.0;
// The identifier of a bus-status record in version 1.0, which has no direction word.
constexpr quint32 kBusStatusId = 0xFFFFFFFF;
// Words kept per record: a 64-byte frame has about a dozen words besides its data.
constexpr int kTypicalWordCount = 80;

using Words = QVarLengthArray<QByteArrayView, kTypicalWordCount>;
// Column letters of the $COLUMNS line; a name that is not one letter never matches one.
using Columns = QList<char>;
constexpr char kOtherColumn = 0;

enum class Outcome { Frame, NonFrame, Unreadable };

// What a record is, read into an entry of the caller's (a frame) or a kind (not a frame).
struct Record
{
    Record(TraceEntry &entry) : entry(entry) {}
    Outcome outcome = Outcome::Unreadable;
    TraceEntry &entry;
    QString nonFrameKind;
};

void splitWords(QByteArrayView line, Words &words)
{
    words.clear();
    ByteWords cursor(line);
    QByteArrayView word;
    while (cursor.next(word))
        words.append(word);
    if (!words.isEmpty() && words[0].endsWith(')'))
        words[0].chop(1);
}

// The words of a record taken one at a time, as splitWords gives them.
class RecordWords
{
public:
    explicit RecordWords(QByteArrayView line) : words(line) {}

    bool next(QByteArrayView &word)
    {
        if (!words.next(word))
            return false;
        if (first) {
            first = false;
            if (word.endsWith(')'))
                word.chop(1);
        }
        return true;
    }

    // What is left after the words taken, once the first is taken (it is treated apart).
    bool pastFirst() const { return !first; }
    QByteArrayView rest() const { return words.rest(); }

private:
    ByteWords words;
    bool first = true;
};

bool offsetToUs(QByteArrayView word, quint64 &us)
{
    if (parsePlainTimeUs(word, 3, us))
        return true;
    double ms = 0;
    return parseDouble(word, ms) && roundMicroseconds(ms * kUsPerMs, us);
}

// Record types, told by their two letters once per record.
enum class RecordType : quint8 { DT, FD, FB, FE, BI, RR, ER, EV, ST, EC, XL, PE, OF, EN, Other };

constexpr quint16 twoLetters(char a, char b)
{
    return quint16((quint8(a) << 8) | quint8(b));
}

RecordType recordTypeOf(QByteArrayView word)
{
    if (word.size() != 2)
        return RecordType::Other;
    switch (twoLetters(word[0], word[1])) {
    case twoLetters('D', 'T'): return RecordType::DT;
    case twoLetters('F', 'D'): return RecordType::FD;
    case twoLetters('F', 'B'): return RecordType::FB;
    case twoLetters('F', 'E'): return RecordType::FE;
    case twoLetters('B', 'I'): return RecordType::BI;
    case twoLetters('R', 'R'): return RecordType::RR;
    case twoLetters('E', 'R'): return RecordType::ER;
    case twoLetters('E', 'V'): return RecordType::EV;
    case twoLetters('S', 'T'): return RecordType::ST;
    case twoLetters('E', 'C'): return RecordType::EC;
    case twoLetters('X', 'L'): return RecordType::XL;
    case twoLetters('P', 'E'): return RecordType::PE;
    case twoLetters('O', 'F'): return RecordType::OF;
    case twoLetters('E', 'N'): return RecordType::EN;
    default: return RecordType::Other;
    }
}

// The kinds of record that are valid but carry no frame, by their type; null for the others.
const char *nonFrameKindOf(RecordType type)
{
    switch (type) {
    case RecordType::EV: return "user events";
    case RecordType::ST: return "hardware status changes";
    case RecordType::EC: return "error counter changes";
    case RecordType::XL: return "CAN XL frames";
    case RecordType::PE:
    case RecordType::OF:
    case RecordType::EN: return "protocol exceptions and overload frames";
    default: return nullptr;
    }
}

// In version 2.0 these record types carry no identifier and no length column.
bool skipsIdAndLength(RecordType type)
{
    return type == RecordType::ST || type == RecordType::EC || type == RecordType::ER || type == RecordType::EN
           || type == RecordType::PE || type == RecordType::OF;
}

// Data words of a frame record: each exactly two hexadecimal characters. One word past the
// longest frame is read, so that a longer record is caught; the count is returned in count.
bool decodeData(RecordWords words, TraceEntry &entry, int &count)
{
    count = 0;
    quint8 extra = 0;
    if (words.pastFirst()) {
        count = readDataBytes(words.rest(), entry.data.data());
        return count >= 0;
    }
    QByteArrayView word;
    while (count <= TraceEntry::kMaxLength && words.next(word)) {
        if (!parseByte(word, count < TraceEntry::kMaxLength ? entry.data[count] : extra))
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

// The words of a column record, gathered before they are judged together.
struct ColumnWords
{
    QByteArrayView typeWord;
    RecordType type = RecordType::Other;
    QByteArrayView offset;
    bool haveOffset = false;
    bool haveId = false;
    // Column l is the number of data bytes, column L the DLC; -1 when absent or "-".
    qint64 lengthColumn = -1;
    qint64 dlcColumn = -1;
    // Column D takes the words from where it stands to the end.
    RecordWords data{QByteArrayView{}};
};

// The type column; false for a record that carries no frame (the record says which kind).
bool takeType(Record &record, ColumnWords &fields, QByteArrayView word)
{
    fields.typeWord = word;
    fields.type = recordTypeOf(word);
    if (const char *kind = nonFrameKindOf(fields.type)) {
        record.outcome = Outcome::NonFrame;
        record.nonFrameKind = QString::fromLatin1(kind);
        return false;
    }
    return true;
}

bool takeId(TraceEntry &entry, ColumnWords &fields, QByteArrayView word, bool version3)
{
    if (is(word, "-"))
        return true;
    if (!parseHex32(word, entry.id))
        return false;
    entry.extended = version3 ? entry.id > kMaxStandardId : word.size() > 4;
    fields.haveId = true;
    return true;
}

bool takeBus(TraceEntry &entry, QByteArrayView word)
{
    // Buses count from 1 in the file.
    quint64 bus = 0;
    if (!parseUnsigned(word, bus) || bus < 1 || bus > 256)
        return false;
    entry.bus = quint8(bus - 1);
    return true;
}

bool takeDirection(TraceEntry &entry, QByteArrayView word)
{
    if (!is(word, "Rx") && !is(word, "Tx"))
        return false;
    entry.isTx = is(word, "Tx");
    return true;
}

bool takeLength(qint64 &value, QByteArrayView word)
{
    return is(word, "-") || (parseSigned(word, value) && value >= 0);
}

// The record from its gathered words.
void judgeColumnRecord(Record &record, ColumnWords &fields)
{
    TraceEntry &entry = record.entry;
    const RecordType type = fields.type;
    if (fields.haveOffset && !offsetToUs(fields.offset, entry.time))
        return;
    if (fields.haveId && !identifierFits(entry.id, entry.extended))
        return;

    if (type == RecordType::DT || type == RecordType::FD || type == RecordType::FB || type == RecordType::FE
        || type == RecordType::BI) {
        entry.fd = type != RecordType::DT;
        entry.brs = type == RecordType::FB || type == RecordType::BI;
        entry.esi = type == RecordType::FE || type == RecordType::BI;
        int count = 0;
        if (!decodeData(fields.data, entry, count)
            || !lengthAgrees(count, entry.fd, fields.lengthColumn, fields.dlcColumn))
            return;
        entry.length = quint8(count);
        // A classic 8-byte frame may go out with a DLC of 9 to 15.
        if (!entry.fd && fields.dlcColumn > kMaxClassicLength)
            entry.dlc = quint8(fields.dlcColumn);
    } else if (type == RecordType::RR) {
        // A remote request carries no data; it asks for a classic frame's length.
        entry.rtr = true;
        if (fields.lengthColumn > kMaxClassicLength
            || quint64(qMax<qint64>(fields.dlcColumn, 0)) > kMaxDlc)
            return;
        if (fields.lengthColumn != -1)
            entry.length = quint8(fields.lengthColumn);
        else if (fields.dlcColumn != -1)
            entry.length = quint8(dlcLength(quint64(fields.dlcColumn), false));
    } else if (type == RecordType::ER) {
        entry.error = true;
        entry.length = 0;
    } else {
        record.outcome = Outcome::NonFrame;
        record.nonFrameKind = QStringLiteral("%1 records").arg(decodeUtf8(fields.typeWord));
        return;
    }
    record.outcome = Outcome::Frame;
}

void readColumnRecord(Record &record, QByteArrayView line, const Columns &columns, bool version20, bool version3)
{
    RecordWords words(line);
    bool dataTaken = false;
    TraceEntry &entry = record.entry;
    ColumnWords fields;
    for (const char column : columns) {
        if (version20 && (column == 'I' || column == 'l' || column == 'L')
            && skipsIdAndLength(fields.type))
            continue;
        if (column == 'D') {
            // A second D finds nothing left.
            fields.data = dataTaken ? RecordWords(QByteArrayView{}) : words;
            dataTaken = true;
            continue;
        }
        QByteArrayView word;
        if (dataTaken || !words.next(word))
            return;
        if (column == 'O') {
            fields.offset = word;
            fields.haveOffset = true;
        } else if (column == 'T') {
            if (!takeType(record, fields, word))
                return;
        } else if (column == 'I') {
            if (!takeId(entry, fields, word, version3))
                return;
        } else if (column == 'B') {
            if (!takeBus(entry, word))
                return;
        } else if (column == 'd') {
            if (!takeDirection(entry, word))
                return;
        } else if (column == 'l' || column == 'L') {
            if (!takeLength(column == 'l' ? fields.lengthColumn : fields.dlcColumn, word))
                return;
        }
    }
    judgeColumnRecord(record, fields);
}

// The columns nearly every file of version 2.1 and later declares, in their order.
bool isUsualLayout(const Columns &columns)
{
    static const Columns usual{'N', 'O', 'T', 'B', 'I', 'd', 'R', 'L', 'D'};
    return columns == usual;
}

// A record of the usual layout, its words taken in their order: what readColumnRecord does for
// that layout, without looking up each column.
void readUsualRecord(Record &record, QByteArrayView line, bool version3)
{
    RecordWords words(line);
    TraceEntry &entry = record.entry;
    ColumnWords fields;
    QByteArrayView word;
    // N, then O and T.
    if (!words.next(word) || !words.next(fields.offset))
        return;
    fields.haveOffset = true;
    if (!words.next(word) || !takeType(record, fields, word))
        return;
    if (!words.next(word) || !takeBus(entry, word))
        return;
    if (!words.next(word) || !takeId(entry, fields, word, version3))
        return;
    if (!words.next(word) || !takeDirection(entry, word))
        return;
    // R, then L; D takes the rest.
    if (!words.next(word) || !words.next(word) || !takeLength(fields.dlcColumn, word))
        return;
    fields.data = words;
    judgeColumnRecord(record, fields);
}

// The word order of the versions before 2.0.
enum class FixedLayout { V10, V12, V13, Other };

void readFixedRecord(Record &record, const Words &words, FixedLayout layout)
{
    TraceEntry &entry = record.entry;
    // Positions of the words after the record number, by version.
    // The time is always the word after the record number.
    const bool version10 = layout == FixedLayout::V10;
    qsizetype directionAt = 2, idAt = 3, lengthAt = 4;
    if (version10) {
        directionAt = -1;
        idAt = 2;
        lengthAt = 3;
    } else if (layout == FixedLayout::V12) {
        directionAt = 3; // after the bus
        idAt = 4;
        lengthAt = 5;
    } else if (layout == FixedLayout::V13) {
        directionAt = 3;
        idAt = 4;
        lengthAt = 6; // a reserved word sits between identifier and length
    }
    if (words.size() <= lengthAt)
        return;
    if (layout == FixedLayout::V12 || layout == FixedLayout::V13) {
        quint64 bus = 0;
        if (!parseUnsigned(words[2], bus) || bus < 1 || bus > 256)
            return;
        entry.bus = quint8(bus - 1);
    }

    const QByteArrayView direction = directionAt >= 0 ? words[directionAt] : QByteArrayView("Rx");
    if (is(direction, "Warng")) {
        record.outcome = Outcome::NonFrame;
        record.nonFrameKind = QStringLiteral("bus status warnings");
        return;
    }
    if (!is(direction, "Rx") && !is(direction, "Tx") && !is(direction, "Error"))
        return;
    if (!parseHex32(words[idAt], entry.id))
        return;
    // Version 1.0 has no direction word: the bus status comes with the identifier FFFFFFFF
    // instead, the same record that later versions mark "Warng".
    if (version10 && entry.id == kBusStatusId) {
        record.outcome = Outcome::NonFrame;
        record.nonFrameKind = QStringLiteral("bus status warnings");
        return;
    }
    quint64 dlc = 0;
    if (!offsetToUs(words[1], entry.time) || !parseUnsigned(words[lengthAt], dlc))
        return;
    entry.extended = words[idAt].size() > 4;
    entry.isTx = is(direction, "Tx");
    entry.error = is(direction, "Error");
    // These versions record classic CAN only: the length word is a DLC of 0 to 15.
    if (!identifierFits(entry.id, entry.extended) || dlc > kMaxDlc)
        return;
    const int wanted = dlcLength(dlc, false);

    const qsizetype dataAt = lengthAt + 1;
    const QByteArrayView firstData = dataAt < words.size() ? words[dataAt] : QByteArrayView();
    if (is(firstData, "RTR")) {
        entry.rtr = true;
        entry.length = quint8(wanted);
    } else if (version10 && is(firstData, "ERROR")) {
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
            return;
        entry.length = quint8(count);
        if (dlc > quint64(kMaxClassicLength))
            entry.dlc = quint8(dlc);
    }
    record.outcome = Outcome::Frame;
    return;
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

namespace {

class PcanSource : public TextTraceSource
{
public:
    using TextTraceSource::TextTraceSource;

private:
    void setVersion(QByteArrayView text)
    {
        version = decodeUtf8(text);
        columnLayout = version.startsWith(u'2') || version.startsWith(u'3');
        version20 = version == u"2.0";
        version3 = version.startsWith(u'3');
        fixed = version == u"1.0"   ? FixedLayout::V10
                : version == u"1.2" ? FixedLayout::V12
                : version == u"1.3" ? FixedLayout::V13
                                    : FixedLayout::Other;
        updateLayout();
    }

    void updateLayout()
    {
        usualLayout = columnLayout && !version20 && columnsDeclared && isUsualLayout(columns);
    }

    bool readLine(QByteArrayView line, QList<TraceEntry> &frames) override
    {
        const QByteArrayView trimmedLine = trimmed(line);
        if (trimmedLine.isEmpty())
            return true;
        if (trimmedLine.front() == ';') {
            const QByteArrayView comment = trimmed(trimmedLine.sliced(1));
            if (startsWith(comment, "$FILEVERSION=")) {
                setVersion(trimmed(comment.sliced(13)));
            } else if (startsWith(comment, "$STARTTIME=")) {
                // Days since 1899-12-30 as a fraction, in local time.
                double days = 0;
                if (parseDouble(trimmed(comment.sliced(11)), days) && days > 0 && days < 1e6)
                    result.startUs = pcanDaysToEpochUs(days);
            } else if (startsWith(comment, "$COLUMNS=")) {
                columns.clear();
                QByteArrayView rest = trimmed(comment.sliced(9));
                while (true) {
                    const qsizetype comma = rest.indexOf(',');
                    const QByteArrayView part = trimmed(comma < 0 ? rest : rest.first(comma));
                    // A name that is not one character never matches a column letter.
                    columns.append(part.size() == 1 ? part[0] : kOtherColumn);
                    if (comma < 0)
                        break;
                    rest = rest.sliced(comma + 1);
                }
                columnsDeclared = true;
                updateLayout();
            }
            return true;
        }

        if (columnLayout && !columnsDeclared) {
            refuse(QStringLiteral("The file declares version %1 but carries no $COLUMNS "
                                  "header, so its layout is unknown.")
                       .arg(version));
            return false;
        }
        Record record(frames.emplace_back());
        if (usualLayout) {
            readUsualRecord(record, trimmedLine, version3);
        } else if (columnLayout) {
            readColumnRecord(record, trimmedLine, columns, version20, version3);
        } else {
            splitWords(trimmedLine, words);
            readFixedRecord(record, words, fixed);
        }
        if (record.outcome != Outcome::Frame)
            frames.removeLast();
        switch (record.outcome) {
        case Outcome::Frame:
            break;
        case Outcome::NonFrame:
            nonFrame(record.nonFrameKind);
            break;
        case Outcome::Unreadable:
            if (result.unreadableLines == 0)
                result.firstUnreadable = quoted(trimmedLine, line);
            ++result.unreadableLines;
            break;
        }
        return true;
    }

    void finish() override
    {
        if (result.frameCount == 0 && result.unreadableLines == 0 && result.nonFrameLines == 0) {
            refuse(QStringLiteral("The file has a PCAN trace header but no frames in it."));
            return;
        }
        result.ok = true;
        result.format = QStringLiteral("PCAN trace %1").arg(version);
    }

    QString version = QString::fromLatin1(kDefaultVersion);
    bool columnLayout = false;
    bool version20 = false;
    bool version3 = false;
    FixedLayout fixed = FixedLayout::V10;
    Columns columns;
    bool columnsDeclared = false;
    // Version 2.1 or later with the usual columns.
    bool usualLayout = false;
    Words words;
};

} // namespace

std::unique_ptr<TraceSource> makePcanSource(QIODevice &device, qsizetype blockBytes, TraceLoadResult &result)
{
    return std::make_unique<PcanSource>(device, blockBytes, result);
}
