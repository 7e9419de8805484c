#include "dbcdatabase.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringDecoder>

#include <optional>

namespace {

constexpr quint32 kExtendedBit = 0x80000000u;
constexpr quint32 kIdMask = 0x1FFFFFFFu;

// The patterns are compiled once and shared; matching a const QRegularExpression is
// thread-safe, though the database itself is used on the main thread only.
const QRegularExpression &versionPattern()
{
    static const QRegularExpression re(QStringLiteral(R"re(VERSION\s+"([^"]+)")re"));
    return re;
}

const QRegularExpression &messagePattern()
{
    // The grammar allows white space before the colon ("BO_ 200 B : 8 X").
    static const QRegularExpression re(
        QStringLiteral(R"re(BO_\s+(\d+)\s+(\w+)\s*:\s+(\d+)\s+(\w+))re"));
    return re;
}

// A signal line is searched for
//   SG_\s+(\w+)\s*(M|m\d+)?\s*:\s*(\d+)\|(\d+)@([01])([+-])\s*\(([^,]+),([^)]+)\)\s*\[([^|]*)\|([^\]]*)\]\s*"([^"]*)"
// The part from the opening parenthesis on has exactly one way to match from a given position:
// every capture runs to the first occurrence of its closing character. A single regular
// expression would rescan the rest of the line for those characters at every "SG_" it tries,
// which is quadratic on a long line of repeated fragments. So the head up to "(" is a regular
// expression and the tail is matched by hand with cached forward searches, giving the same
// leftmost match in linear time.
const QRegularExpression &signalHeadPattern()
{
    static const QRegularExpression re(QStringLiteral(
        R"re(SG_\s+(\w+)\s*(M|m\d+)?\s*:\s*(\d+)\|(\d+)@([01])([+-])\s*\()re"));
    return re;
}

// Finds the next occurrence of one character at or after a position. Positions asked for never
// decrease while one line is matched, so each character is searched for once per line.
class NextChar
{
public:
    NextChar(QStringView text, char16_t c) : text(text), c(c) {}

    qsizetype find(qsizetype pos)
    {
        if (from < 0 || pos < from || (at >= 0 && at < pos)) {
            from = pos;
            at = text.indexOf(QChar(c), pos);
        }
        return at;
    }

private:
    QStringView text;
    char16_t c;
    qsizetype from = -1;
    qsizetype at = -1;
};

// The ASCII white space of \s.
bool isSpace(QChar c)
{
    const char16_t u = c.unicode();
    return u == ' ' || (u >= '\t' && u <= '\r');
}

struct SignalTail
{
    QStringView factor, offset, minimum, maximum, unit;
};

class SignalLineMatcher
{
public:
    explicit SignalLineMatcher(QStringView line)
        : line(line), comma(line, u','), paren(line, u')'), bar(line, u'|'),
          bracket(line, u']'), quote(line, u'"')
    {
    }

    // The leftmost match of the whole signal pattern. Heads are taken without overlap: a head
    // that starts inside another one reaches the same ":" and so the same "(", whose tail has
    // already failed. (One global scan also keeps the subject's UTF-16 check to a single pass.)
    bool match(QRegularExpressionMatch &head, SignalTail &tail)
    {
        QRegularExpressionMatchIterator heads = signalHeadPattern().globalMatch(line);
        while (heads.hasNext()) {
            head = heads.next();
            if (matchTail(head.capturedEnd(0), tail))
                return true;
        }
        return false;
    }

private:
    // \(([^,]+),([^)]+)\)\s*\[([^|]*)\|([^\]]*)\]\s*"([^"]*)" from just after the "(".
    bool matchTail(qsizetype pos, SignalTail &tail)
    {
        const qsizetype c = comma.find(pos);
        if (c <= pos)
            return false;
        const qsizetype p = paren.find(c + 1);
        if (p <= c + 1)
            return false;
        qsizetype i = skipSpace(p + 1);
        if (i >= line.size() || line[i] != u'[')
            return false;
        const qsizetype b = bar.find(i + 1);
        if (b < 0)
            return false;
        const qsizetype r = bracket.find(b + 1);
        if (r < 0)
            return false;
        const qsizetype j = skipSpace(r + 1);
        if (j >= line.size() || line[j] != u'"')
            return false;
        const qsizetype q = quote.find(j + 1);
        if (q < 0)
            return false;
        tail = {line.sliced(pos, c - pos), line.sliced(c + 1, p - c - 1),
                line.sliced(i + 1, b - i - 1), line.sliced(b + 1, r - b - 1),
                line.sliced(j + 1, q - j - 1)};
        return true;
    }

    qsizetype skipSpace(qsizetype i) const
    {
        while (i < line.size() && isSpace(line[i]))
            ++i;
        return i;
    }

    QStringView line;
    NextChar comma, paren, bar, bracket, quote;
};

const QRegularExpression &valueTablePattern()
{
    static const QRegularExpression re(QStringLiteral(R"re(^VAL_TABLE_\s+(\S+)\s+(.*);\s*$)re"));
    return re;
}

const QRegularExpression &valueDescriptionPattern()
{
    static const QRegularExpression re(QStringLiteral(R"re(^VAL_\s+(\d+)\s+(\S+)\s+(.*);\s*$)re"));
    return re;
}

const QRegularExpression &valuePairPattern()
{
    static const QRegularExpression re(QStringLiteral(R"re((-?\d+)\s+"([^"]*)")re"));
    return re;
}

const QRegularExpression &identifierPattern()
{
    static const QRegularExpression re(QStringLiteral(R"re(^[A-Za-z_][A-Za-z0-9_]*$)re"));
    return re;
}

// A written number in C-locale floating-point notation.
const QRegularExpression &decimalNumberPattern()
{
    static const QRegularExpression re(
        QStringLiteral(R"re(^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$)re"));
    return re;
}

// Unsigned decimal digits; nullopt when they do not fit in 32 bits. A number that does not fit
// makes its line unreadable: read as 0 it would name another message or bit.
std::optional<quint32> toUnsigned(QStringView digits)
{
    bool ok = false;
    const quint32 value = digits.toUInt(&ok);
    return ok ? std::optional<quint32>(value) : std::nullopt;
}

// C-locale number, white space around it ignored; 0.0 when the text is not a number at all.
// A written number beyond what a double holds (1e400) gives nullopt: its line is unreadable
// rather than scaled by 0.
std::optional<double> toDouble(QStringView text)
{
    const QStringView trimmed = text.trimmed();
    bool ok = false;
    const double value = trimmed.toDouble(&ok);
    if (ok)
        return value;
    if (decimalNumberPattern().match(trimmed).hasMatch())
        return std::nullopt;
    return 0.0;
}

struct PairScan
{
    int pairs = 0;      // pairs read
    int unreadable = 0; // pairs whose number does not fit in signed 64 bits, skipped
};

// Scans text for `number "text"` pairs, left to right; a repeated number keeps the last text.
// A pair whose number does not fit is skipped instead of naming raw 0.
PairScan scanValuePairs(QStringView text, ValueDescriptions &pairs)
{
    PairScan scan;
    QRegularExpressionMatchIterator it = valuePairPattern().globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        bool ok = false;
        const qint64 raw = m.capturedView(1).toLongLong(&ok);
        if (!ok) {
            ++scan.unreadable;
            continue;
        }
        pairs.insert(raw, m.captured(2));
        ++scan.pairs;
    }
    return scan;
}

// The file's text: UTF-8 (or the encoding its byte-order mark names); bytes that are not valid
// UTF-8 come from an older tool writing Latin-1, where "°C" is the single byte B0.
QString decodeText(const QByteArray &bytes)
{
    if (const auto bom = QStringConverter::encodingForData(bytes);
        bom && *bom != QStringConverter::Utf8) {
        QStringDecoder decoder(*bom);
        return decoder(bytes);
    }
    QStringDecoder utf8(QStringConverter::Utf8);
    QString text = utf8(bytes);
    if (!utf8.hasError())
        return text;
    return QString::fromLatin1(bytes);
}

// Ends of the line starting at start: a line ends at LF, CR LF or a lone CR (older Mac tools).
// Returns the end of the line's text; *next is where the following line starts.
qsizetype lineEnd(QStringView text, qsizetype start, qsizetype *next)
{
    qsizetype end = start;
    while (end < text.size() && text[end] != u'\n' && text[end] != u'\r')
        ++end;
    *next = end + 1;
    if (end + 1 < text.size() && text[end] == u'\r' && text[end + 1] == u'\n')
        *next = end + 2;
    return end;
}

void mergeInto(ValueDescriptions &target, const ValueDescriptions &source)
{
    for (auto it = source.cbegin(); it != source.cend(); ++it)
        target.insert(it.key(), it.value());
}

} // namespace

bool DbcDatabase::load(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        errorText = QStringLiteral("Cannot open file: %1").arg(path);
        return false;
    }
    const QByteArray bytes = file.readAll();
    file.close();

    // Read into a fresh database, so that a file without messages leaves the one in use.
    DbcDatabase fresh;
    fresh.parseText(decodeText(bytes));
    if (fresh.messageList.isEmpty()) {
        errorText.clear();
        return false;
    }
    *this = std::move(fresh);
    return true;
}

void DbcDatabase::parseText(QStringView text)
{
    qsizetype start = 0;
    while (start <= text.size()) {
        qsizetype next = 0;
        const qsizetype end = lineEnd(text, start, &next);
        const QStringView line = text.mid(start, end - start).trimmed();
        if (!parseLine(line))
            unread.append(line.toString());
        start = next;
    }
    resolvePendingReferences();
}

void DbcDatabase::reset()
{
    valueTables.clear();
    pendingRefs.clear();
    messageIndex.clear();
    firstIndex.clear();
    messageList.clear();
    unread.clear();
    errorText.clear();
    versionText.clear();
    currentMessage = -1;
}

const DbcMessage *DbcDatabase::findMessage(quint32 id, bool extended) const
{
    const auto it = messageIndex.constFind(messageKey(id, extended));
    return it == messageIndex.cend() ? nullptr : &messageList.at(*it);
}

const DbcSignal *DbcDatabase::findSignal(quint32 id, bool extended,
                                         const QString &signalName) const
{
    const DbcMessage *msg = findMessage(id, extended);
    return msg ? msg->findSignal(signalName) : nullptr;
}

bool DbcDatabase::parseLine(QStringView line)
{
    if (line.isEmpty() || line.startsWith(u"//"))
        return true;
    if (line.startsWith(u"VERSION")) {
        const QRegularExpressionMatch m = versionPattern().match(line);
        if (m.hasMatch())
            versionText = m.captured(1);
        return true;
    }
    if (line.startsWith(u"BO_ ")) {
        if (parseMessage(line))
            return true;
        // The signal lines below belong to the message that could not be read: they must not
        // join the one before it and decode from its frames.
        currentMessage = -1;
        return false;
    }
    if (line.startsWith(u"SG_ ")) {
        if (currentMessage < 0 || currentMessage >= messageList.size())
            return false;
        return parseSignal(line);
    }
    if (line.startsWith(u"CM_ "))
        return true;
    if (line.startsWith(u"VAL_TABLE_"))
        return parseValueTable(line);
    if (line.startsWith(u"VAL_ "))
        return parseValueDescription(line);
    return true;
}

bool DbcDatabase::parseMessage(QStringView line)
{
    const QRegularExpressionMatch m = messagePattern().match(line);
    if (!m.hasMatch())
        return false;
    const std::optional<quint32> number = toUnsigned(m.capturedView(1));
    const std::optional<quint32> length = toUnsigned(m.capturedView(3));
    if (!number || !length)
        return false;
    DbcMessage msg;
    msg.extended = *number & kExtendedBit;
    msg.id = *number & kIdMask;
    msg.name = m.captured(2);
    msg.length = quint8(*length & 0xFF);
    msg.transmitter = m.captured(4);
    messageList.append(std::move(msg));
    currentMessage = messageList.size() - 1;
    const quint64 key = messageKey(messageList.last().id, messageList.last().extended);
    messageIndex.insert(key, currentMessage);
    if (!firstIndex.contains(key))
        firstIndex.insert(key, currentMessage);
    return true;
}

bool DbcDatabase::parseSignal(QStringView line)
{
    QRegularExpressionMatch m;
    SignalTail tail;
    if (!SignalLineMatcher(line).match(m, tail))
        return false;
    DbcSignal sig;
    sig.name = m.captured(1);
    const QStringView mux = m.capturedView(2);
    if (mux == u"M") {
        sig.muxRole = MuxRole::Multiplexor;
    } else if (mux.startsWith(u'm')) {
        const std::optional<quint32> selector = toUnsigned(mux.mid(1));
        if (!selector)
            return false;
        sig.muxRole = MuxRole::Multiplexed;
        sig.muxValue = *selector;
    }
    const std::optional<quint32> startBit = toUnsigned(m.capturedView(3));
    const std::optional<quint32> bitLength = toUnsigned(m.capturedView(4));
    const std::optional<double> factor = toDouble(tail.factor);
    const std::optional<double> offset = toDouble(tail.offset);
    const std::optional<double> minimum = toDouble(tail.minimum);
    const std::optional<double> maximum = toDouble(tail.maximum);
    if (!startBit || !bitLength || !factor || !offset || !minimum || !maximum)
        return false;
    sig.startBit = quint16(*startBit);
    sig.bitLength = quint16(*bitLength);
    sig.motorola = m.capturedView(5) == u"0";
    sig.isSigned = m.capturedView(6) == u"-";
    sig.factor = *factor;
    sig.offset = *offset;
    sig.minimum = *minimum;
    sig.maximum = *maximum;
    sig.unit = tail.unit.toString();
    messageList[currentMessage].addSignal(std::move(sig));
    return true;
}

bool DbcDatabase::parseValueTable(QStringView line)
{
    const QRegularExpressionMatch m = valueTablePattern().match(line);
    if (!m.hasMatch())
        return false;
    ValueDescriptions pairs;
    const PairScan scan = scanValuePairs(m.capturedView(2), pairs);
    if (scan.pairs == 0)
        return false;
    valueTables.insert(m.captured(1), pairs);
    // The readable pairs are kept; the line still counts as not read in full.
    return scan.unreadable == 0;
}

bool DbcDatabase::parseValueDescription(QStringView line)
{
    const QRegularExpressionMatch m = valueDescriptionPattern().match(line);
    if (!m.hasMatch())
        return false;
    const std::optional<quint32> number = toUnsigned(m.capturedView(1));
    if (!number)
        return false;
    const quint32 id = *number & kIdMask;
    const bool extended = *number & kExtendedBit;
    DbcMessage *msg = firstMessage(id, extended);
    if (!msg)
        return false;
    const QString signalName = m.captured(2);
    DbcSignal *sig = msg->findSignal(signalName);
    if (!sig)
        return false;

    ValueDescriptions pairs;
    const PairScan scan = scanValuePairs(m.capturedView(3), pairs);
    if (scan.pairs > 0) {
        mergeInto(sig->valueDescriptions, pairs);
        // The readable pairs are kept; the line still counts as not read in full.
        return scan.unreadable == 0;
    }
    if (scan.unreadable > 0)
        return false;
    const QStringView tableName = m.capturedView(3).trimmed();
    if (!identifierPattern().match(tableName).hasMatch())
        return false;
    pendingRefs.append(
        ValueTableRef{id, extended, signalName, tableName.toString(), line.toString()});
    return true;
}

void DbcDatabase::resolvePendingReferences()
{
    for (const ValueTableRef &ref : std::as_const(pendingRefs)) {
        const auto table = valueTables.constFind(ref.tableName);
        DbcMessage *msg = table == valueTables.cend() ? nullptr : firstMessage(ref.id, ref.extended);
        DbcSignal *sig = msg ? msg->findSignal(ref.signalName) : nullptr;
        if (sig)
            mergeInto(sig->valueDescriptions, *table);
        else
            unread.append(ref.line);
    }
    pendingRefs.clear();
}

DbcMessage *DbcDatabase::firstMessage(quint32 id, bool extended)
{
    const auto it = firstIndex.constFind(messageKey(id, extended));
    return it == firstIndex.cend() ? nullptr : &messageList[*it];
}
