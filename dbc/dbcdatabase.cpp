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
    // Any white space separates the tokens, also none after the colon ("BO_\t200 B :8 X").
    static const QRegularExpression re(
        QStringLiteral(R"re(BO_\s+(\d+)\s+(\w+)\s*:\s*(\d+)\s+(\w+))re"));
    return re;
}

// A signal line is searched for
//   SG_\s+(\w+)\s*(M|m\d+M?)?\s*:\s*(\d+)\|(\d+)@([01])([+-])\s*\(([^,]+),([^)]+)\)\s*\[([^|]*)\|([^\]]*)\]\s*"([^"]*)"
// The part from the opening parenthesis on has exactly one way to match from a given position:
// every capture runs to the first occurrence of its closing character. A single regular
// expression would rescan the rest of the line for those characters at every "SG_" it tries,
// which is quadratic on a long line of repeated fragments. So the head up to "(" is a regular
// expression and the tail is matched by hand with cached forward searches, giving the same
// leftmost match in linear time.
const QRegularExpression &signalHeadPattern()
{
    static const QRegularExpression re(QStringLiteral(
        R"re(SG_\s+(\w+)\s*(M|m\d+M?)?\s*:\s*(\d+)\|(\d+)@([01])([+-])\s*\()re"));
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
    QStringView receivers;   // the rest of the line after the unit's closing quote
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
                line.sliced(j + 1, q - j - 1), line.sliced(q + 1)};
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

// The head of a comment up to its opening quote: general, node, environment variable, message
// (capture 1 = number) or signal (capture 2 = number, capture 3 = name).
const QRegularExpression &commentHeaderPattern()
{
    static const QRegularExpression re(QStringLiteral(
        R"re(^CM_\s+(?:BO_\s+(\d+)\s+|SG_\s+(\d+)\s+(\w+)\s+|(?:BU_|EV_)\s+\S+\s+)?")re"));
    return re;
}

// Comments on a message or a signal are stored; one that cannot be read in full, or that names
// a message or signal the file does not define, is listed apart from the unread lines: a stale
// comment does not make the database any less usable.
const QRegularExpression &objectCommentPattern()
{
    static const QRegularExpression re(QStringLiteral(R"re(^CM_\s+(?:BO_|SG_)\s)re"));
    return re;
}

// A written number in C-locale notation, whole or decimal, as attribute values are written.
#define RARO_DBC_NUMBER R"re(([+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?))re"

const QRegularExpression &cycleTimeDefaultPattern()
{
    static const QRegularExpression re(QStringLiteral(
        R"re(^BA_DEF_DEF_\s+"GenMsgCycleTime"\s+)re" RARO_DBC_NUMBER R"re(\s*;)re"));
    return re;
}

const QRegularExpression &cycleTimeValuePattern()
{
    static const QRegularExpression re(QStringLiteral(
        R"re(^BA_\s+"GenMsgCycleTime"\s+BO_\s+(\d+)\s+)re" RARO_DBC_NUMBER R"re(\s*;)re"));
    return re;
}

// BA_ "System...LongSymbol" with the object it names and the long name: message (capture 1 =
// number), signal (capture 2 = number, capture 3 = short name) or node (capture 4 = short name);
// capture 5 = the long name.
const QRegularExpression &longNamePattern()
{
    static const QRegularExpression re(QStringLiteral(
        R"re(^BA_\s+"System(?:Message|Signal|Node)LongSymbol"\s+)re"
        R"re((?:BO_\s+(\d+)|SG_\s+(\d+)\s+(\w+)|BU_\s+(\w+))\s+"([^"]*)"\s*;)re"));
    return re;
}

const QRegularExpression &multiplexRangesPattern()
{
    static const QRegularExpression re(
        QStringLiteral(R"re(^SG_MUL_VAL_\s+(\d+)\s+(\w+)\s+(\w+)\s+(.*);\s*$)re"));
    return re;
}

const QRegularExpression &rangePattern()
{
    static const QRegularExpression re(QStringLiteral(R"re(^\s*(\d+)\s*-\s*(\d+)\s*$)re"));
    return re;
}

// SIG_VALTYPE_ id name : type; (some writers leave the colon out).
const QRegularExpression &valueTypePattern()
{
    static const QRegularExpression re(
        QStringLiteral(R"re(^SIG_VALTYPE_\s+(\d+)\s+(\w+)\s*:?\s*(\d+)\s*;\s*$)re"));
    return re;
}

// A line of names only, as the NS_ block lists them.
const QRegularExpression &nameListPattern()
{
    static const QRegularExpression re(QStringLiteral(R"re(^\w+(?:\s+\w+)*$)re"));
    return re;
}

// The statement a line starts with: its leading keyword characters ("BO_" for "BO_\t200 ...",
// "BU_" for "BU_: A B").
QStringView keywordOf(QStringView line)
{
    qsizetype i = 0;
    while (i < line.size() && (line[i].isLetterOrNumber() || line[i] == u'_')
           && line[i].unicode() < 0x80)
        ++i;
    return line.first(i);
}

// The text of a DBC string: \" stands for a quote; every other backslash stays as written. Line
// breaks of any kind become line feeds.
QString unescapeDbcString(QStringView raw)
{
    QString out;
    out.reserve(raw.size());
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const QChar c = raw[i];
        if (c == u'\\' && i + 1 < raw.size() && raw[i + 1] == u'"') {
            out += raw[++i];
        } else if (c == u'\r') {
            out += u'\n';
            if (i + 1 < raw.size() && raw[i + 1] == u'\n')
                ++i;
        } else {
            out += c;
        }
    }
    return out;
}

QString hexId(quint32 id, bool extended)
{
    return QStringLiteral("0x%1").arg(id, extended ? 8 : 3, 16, QLatin1Char('0')).toUpper();
}

// A statement over several lines as the unread list shows it: its lines joined by line feeds.
QString statementText(QStringView whole)
{
    QString text = whole.toString();
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    return text;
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

// Finds the quote that ends a DBC string: the first quote at or after a position that no
// backslash escapes. Whether a quote is escaped does not depend on where the string began, and
// the positions asked for rise as a file is read, so one forward search serves every statement:
// a file full of unterminated comments is read in linear time.
class DbcDatabase::StringEndFinder
{
public:
    explicit StringEndFinder(QStringView text) : text(text) {}

    qsizetype find(qsizetype pos)
    {
        if (from < 0 || pos < from || (at >= 0 && at < pos)) {
            from = pos;
            at = search(pos);
        }
        return at;
    }

    // Position of the semicolon that ends the statement after a closing quote, -1 when another
    // character comes first.
    qsizetype semicolonAfter(qsizetype q) const
    {
        qsizetype i = q + 1;
        while (i < text.size() && isSpace(text[i]))
            ++i;
        return i < text.size() && text[i] == u';' ? i : -1;
    }

private:
    qsizetype search(qsizetype pos) const
    {
        for (qsizetype q = text.indexOf(u'"', pos); q >= 0; q = text.indexOf(u'"', q + 1)) {
            if (!escaped(q))
                return q;
        }
        return -1;
    }

    // Only \" is an escape: a backslash before a quote always escapes it, and a backslash
    // anywhere else stands for itself.
    bool escaped(qsizetype q) const { return q > 0 && text[q - 1] == u'\\'; }

    QStringView text;
    qsizetype from = -1;
    qsizetype at = -1;
};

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
    StringEndFinder stringEnds(text);
    qsizetype start = 0;
    bool inNewSymbols = false;
    while (start <= text.size()) {
        qsizetype next = 0;
        const qsizetype end = lineEnd(text, start, &next);
        const QStringView line = text.mid(start, end - start).trimmed();
        const QStringView keyword = keywordOf(line);
        // NS_ lists the names of statements the file may use, one or several a line, up to the
        // first line that is a statement itself.
        if (inNewSymbols && (line.isEmpty() || nameListPattern().match(line).hasMatch())) {
            start = next;
            continue;
        }
        inNewSymbols = keyword == u"NS_";
        if (keyword == u"CM_" && line.size() > keyword.size()) {
            start = parseComment(text, line, next, stringEnds);
            continue;
        }
        if (!parseLine(line, keyword))
            unread.append(line.toString());
        start = next;
    }
    resolvePendingReferences();
    resolveValueTypes();
    resolveMultiplexRanges();
    resolveCycleTimes();
    resolveLongNames();
}

// A comment's text may run over several lines: the statement ends at the closing quote and its
// semicolon, and the lines in between are its text, not statements. Without a closing quote
// followed by the semicolon the line is taken alone, and reading goes on with the next line.
qsizetype DbcDatabase::parseComment(QStringView text, QStringView line, qsizetype next,
                                    StringEndFinder &stringEnds)
{
    const QRegularExpressionMatch header = commentHeaderPattern().match(line);
    if (header.hasMatch()) {
        const qsizetype lineStart = line.data() - text.data();
        const qsizetype open = lineStart + header.capturedEnd(0);
        const qsizetype close = stringEnds.find(open);
        const qsizetype semicolon = close >= 0 ? stringEnds.semicolonAfter(close) : -1;
        if (semicolon >= 0) {
            qsizetype after = 0;
            const qsizetype end = lineEnd(text, semicolon, &after);
            if (!attachComment(header, unescapeDbcString(text.sliced(open, close - open))))
                unattached.append(statementText(text.sliced(lineStart, end - lineStart).trimmed()));
            return after;
        }
    }
    if (objectCommentPattern().match(line).hasMatch())
        unattached.append(line.toString());
    return next;
}

bool DbcDatabase::attachComment(const QRegularExpressionMatch &header, QString comment)
{
    if (header.hasCaptured(1)) {
        DbcMessage *msg = messageNumbered(header.capturedView(1));
        if (!msg)
            return false;
        msg->comment = std::move(comment);
        return true;
    }
    if (header.hasCaptured(2)) {
        DbcMessage *msg = messageNumbered(header.capturedView(2));
        DbcSignal *sig = msg ? msg->findSignal(header.captured(3)) : nullptr;
        if (!sig)
            return false;
        sig->comment = std::move(comment);
        return true;
    }
    // Comments on the database, a node or an environment variable are not kept.
    return true;
}

// BA_DEF_DEF_ "GenMsgCycleTime" n; the cycle of every message without a value of its own.
void DbcDatabase::parseAttributeDefault(QStringView line)
{
    const QRegularExpressionMatch m = cycleTimeDefaultPattern().match(line);
    if (!m.hasMatch())
        return;
    const std::optional<double> ms = toDouble(m.capturedView(1));
    if (ms && *ms >= 0.0)
        cycleTimeDefault = *ms;
}

// BA_ "GenMsgCycleTime" BO_ id n and the long names; other attributes are not kept.
void DbcDatabase::parseAttributeValue(QStringView line)
{
    if (const QRegularExpressionMatch m = longNamePattern().match(line); m.hasMatch()) {
        LongName entry;
        if (m.hasCaptured(4)) {
            entry.node = m.captured(4);
        } else {
            const std::optional<quint32> number =
                toUnsigned(m.capturedView(m.hasCaptured(1) ? 1 : 2));
            if (!number)
                return;
            entry.id = *number & kIdMask;
            entry.extended = *number & kExtendedBit;
            entry.signalName = m.captured(3);
        }
        entry.longName = m.captured(5);
        if (!entry.longName.isEmpty())
            longNames.append(std::move(entry));
        return;
    }
    const QRegularExpressionMatch m = cycleTimeValuePattern().match(line);
    if (!m.hasMatch())
        return;
    const std::optional<quint32> number = toUnsigned(m.capturedView(1));
    const std::optional<double> ms = toDouble(m.capturedView(2));
    if (number && ms && *ms >= 0.0)
        declaredCycleTimes.insert(messageKey(*number & kIdMask, *number & kExtendedBit), *ms);
}

bool DbcDatabase::parseMultiplexRanges(QStringView line)
{
    const QRegularExpressionMatch m = multiplexRangesPattern().match(line);
    if (!m.hasMatch())
        return false;
    const std::optional<quint32> number = toUnsigned(m.capturedView(1));
    if (!number)
        return false;
    MultiplexRanges entry{*number & kIdMask, bool(*number & kExtendedBit), m.captured(2),
                          m.captured(3), {}, line.toString()};
    for (QStringView part : m.capturedView(4).split(u',')) {
        const QRegularExpressionMatch r = rangePattern().match(part);
        if (!r.hasMatch())
            return false;
        bool lowOk = false;
        bool highOk = false;
        const quint64 low = r.capturedView(1).toULongLong(&lowOk);
        const quint64 high = r.capturedView(2).toULongLong(&highOk);
        if (!lowOk || !highOk || low > high)
            return false;
        entry.ranges.append({low, high});
    }
    multiplexRanges.append(std::move(entry));
    return true;
}

bool DbcDatabase::parseValueType(QStringView line)
{
    const QRegularExpressionMatch m = valueTypePattern().match(line);
    if (!m.hasMatch())
        return false;
    const std::optional<quint32> number = toUnsigned(m.capturedView(1));
    const std::optional<quint32> type = toUnsigned(m.capturedView(3));
    if (!number || !type || *type > quint32(SignalValueType::Float64))
        return false;
    valueTypes.append(ValueTypeDecl{*number & kIdMask, bool(*number & kExtendedBit),
                                    m.captured(2), SignalValueType(*type), line.toString()});
    return true;
}

void DbcDatabase::resolveCycleTimes()
{
    for (DbcMessage &msg : messageList)
        msg.cycleTimeMs = cycleTimeDefault.value_or(0.0);
    // Through the index: with duplicate identifiers the later message takes the value.
    for (auto it = declaredCycleTimes.cbegin(); it != declaredCycleTimes.cend(); ++it) {
        const auto pos = messageIndex.constFind(it.key());
        if (pos != messageIndex.cend())
            messageList[*pos].cycleTimeMs = *it;
    }
    declaredCycleTimes.clear();
    cycleTimeDefault.reset();
}

// A float signal must be exactly as wide as its IEEE type; otherwise the line is not read and
// the signal stays an integer.
void DbcDatabase::resolveValueTypes()
{
    for (const ValueTypeDecl &decl : std::as_const(valueTypes)) {
        DbcMessage *msg = messageFor(decl.id, decl.extended);
        DbcSignal *sig = msg ? msg->findSignal(decl.signalName) : nullptr;
        const int width = decl.type == SignalValueType::Float32   ? 32
                          : decl.type == SignalValueType::Float64 ? 64
                                                                  : -1;
        if (!sig || (width > 0 && sig->bitLength != width)) {
            unread.append(decl.line);
            continue;
        }
        sig->valueType = decl.type;
    }
    valueTypes.clear();
}

// The signal and its multiplexor must both be in the message; the multiplexing rule itself
// (MessageMultiplexing) follows the chain when frames are decoded.
void DbcDatabase::resolveMultiplexRanges()
{
    for (MultiplexRanges &entry : multiplexRanges) {
        DbcMessage *msg = messageFor(entry.id, entry.extended);
        DbcSignal *sig = msg ? msg->findSignal(entry.signalName) : nullptr;
        const DbcSignal *mux = msg ? msg->findSignal(entry.multiplexorName) : nullptr;
        if (!sig || !mux || sig == mux) {
            unread.append(entry.line);
            continue;
        }
        sig->multiplexorName = mux->name;
        sig->muxRanges = std::move(entry.ranges);
    }
    multiplexRanges.clear();
}

// Names longer than 32 characters are written cut short, with the whole name in an attribute.
// References in the file use the short names, so long names are given last; signals stay
// findable by either.
void DbcDatabase::resolveLongNames()
{
    QHash<QString, QString> nodes;
    for (const LongName &entry : std::as_const(longNames)) {
        if (!entry.node.isEmpty()) {
            nodes.insert(entry.node, entry.longName);
            continue;
        }
        DbcMessage *msg = messageFor(entry.id, entry.extended);
        if (!msg)
            continue;
        if (entry.signalName.isEmpty()) {
            if (msg->name != entry.longName) {
                msg->shortName = msg->name;
                msg->name = entry.longName;
            }
            continue;
        }
        const qsizetype pos = msg->signalPosition(entry.signalName);
        if (pos >= 0)
            msg->setSignalLongName(pos, entry.longName);
    }
    longNames.clear();
    const bool anyLongName = std::any_of(messageList.cbegin(), messageList.cend(),
                                         [](const DbcMessage &m) {
                                             return std::any_of(
                                                 m.signals.cbegin(), m.signals.cend(),
                                                 [](const DbcSignal &s) {
                                                     return !s.shortName.isEmpty();
                                                 });
                                         });
    if (nodes.isEmpty() && !anyLongName)
        return;
    for (DbcMessage &msg : messageList) {
        msg.transmitter = nodes.value(msg.transmitter, msg.transmitter);
        for (DbcSignal &sig : msg.signals) {
            for (QString &receiver : sig.receivers)
                receiver = nodes.value(receiver, receiver);
            if (!sig.multiplexorName.isEmpty()) {
                if (const DbcSignal *mux = msg.findSignal(sig.multiplexorName))
                    sig.multiplexorName = mux->name;
            }
        }
    }
}

void DbcDatabase::reset()
{
    *this = DbcDatabase();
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

bool DbcDatabase::parseLine(QStringView line, QStringView keyword)
{
    if (line.isEmpty() || line.startsWith(u"//"))
        return true;
    if (line.startsWith(u"VERSION")) {
        const QRegularExpressionMatch m = versionPattern().match(line);
        if (m.hasMatch())
            versionText = m.captured(1);
        return true;
    }
    if (keyword == u"BO_") {
        if (parseMessage(line))
            return true;
        // The signal lines below belong to the message that could not be read: they must not
        // join the one before it and decode from its frames.
        currentMessage = -1;
        return false;
    }
    if (keyword == u"SG_") {
        if (currentMessage < 0 || currentMessage >= messageList.size())
            return false;
        return parseSignal(line);
    }
    if (keyword == u"VAL_TABLE_")
        return parseValueTable(line);
    if (keyword == u"VAL_")
        return parseValueDescription(line);
    if (keyword == u"SIG_VALTYPE_")
        return parseValueType(line);
    if (keyword == u"SG_MUL_VAL_")
        return parseMultiplexRanges(line);
    // Attributes are read for what the views use; their lines never count as unreadable, like
    // every statement this reader does not take.
    if (keyword == u"BA_DEF_DEF_")
        parseAttributeDefault(line);
    else if (keyword == u"BA_")
        parseAttributeValue(line);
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
    const quint64 key = messageKey(msg.id, msg.extended);
    // The later message takes the identifier, and with it everything written about it.
    if (const auto earlier = messageIndex.constFind(key); earlier != messageIndex.cend()) {
        if (!duplicateKeys.contains(key)) {
            duplicateKeys.insert(key);
            warningList.append(
                QStringLiteral("Message %1 is defined more than once (%2, %3); the last one is "
                               "used")
                    .arg(hexId(msg.id, msg.extended), messageList.at(*earlier).name, msg.name));
        }
    }
    messageList.append(std::move(msg));
    currentMessage = messageList.size() - 1;
    messageIndex.insert(key, currentMessage);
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
        const bool alsoMultiplexor = mux.endsWith(u'M');
        const std::optional<quint32> selector =
            toUnsigned(mux.sliced(1, mux.size() - (alsoMultiplexor ? 2 : 1)));
        if (!selector)
            return false;
        sig.muxRole = alsoMultiplexor ? MuxRole::MultiplexedMultiplexor : MuxRole::Multiplexed;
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
    // Receivers are separated by commas, white space or both.
    qsizetype from = 0;
    for (qsizetype i = 0; i <= tail.receivers.size(); ++i) {
        if (i < tail.receivers.size() && !isSpace(tail.receivers[i]) && tail.receivers[i] != u',')
            continue;
        if (i > from)
            sig.receivers.append(tail.receivers.sliced(from, i - from).toString());
        from = i + 1;
    }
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
    DbcMessage *msg = messageFor(id, extended);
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
        DbcMessage *msg = table == valueTables.cend() ? nullptr : messageFor(ref.id, ref.extended);
        DbcSignal *sig = msg ? msg->findSignal(ref.signalName) : nullptr;
        if (sig)
            mergeInto(sig->valueDescriptions, *table);
        else
            unread.append(ref.line);
    }
    pendingRefs.clear();
}

DbcMessage *DbcDatabase::messageFor(quint32 id, bool extended)
{
    const auto it = messageIndex.constFind(messageKey(id, extended));
    return it == messageIndex.cend() ? nullptr : &messageList[*it];
}

DbcMessage *DbcDatabase::messageNumbered(QStringView digits)
{
    const std::optional<quint32> number = toUnsigned(digits);
    return number ? messageFor(*number & kIdMask, *number & kExtendedBit) : nullptr;
}
