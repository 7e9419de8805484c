#pragma once

// Text scanning shared by the trace readers. Lines and words are views into a decoded block of
// the file, so a file of millions of lines costs one pass over it and no allocation per line.

#include "tracereader.h"

#include <QByteArray>
#include <QString>
#include <QStringDecoder>
#include <QStringView>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace tracetext {

// Lines of a text: a line ends at a line feed, a carriage return, or a carriage return followed
// by a line feed. Empty lines are kept; an empty remainder after the last break is not a line.
class LineCursor
{
public:
    explicit LineCursor(QStringView text) : text(text) {}

    bool next(QStringView &line)
    {
        const qsizetype size = text.size();
        if (pos >= size)
            return false;
        const char16_t *chars = text.utf16();
        qsizetype end = pos;
        while (end < size && chars[end] != u'\n' && chars[end] != u'\r')
            ++end;
        line = text.sliced(pos, end - pos);
        if (end < size)
            end += (chars[end] == u'\r' && end + 1 < size && chars[end + 1] == u'\n') ? 2 : 1;
        pos = end;
        return true;
    }

private:
    QStringView text;
    qsizetype pos = 0;
};

// Room to reserve for the frames of a file: one per line, but never more than the shortest
// possible record allows, so that a file of empty lines reserves little.
inline qsizetype frameCapacityHint(const QByteArray &bytes)
{
    constexpr qsizetype kShortestRecordBytes = 16;
    return qMin(bytes.count('\n') + 1, bytes.size() / kShortestRecordBytes + 1);
}

// True when no byte has its high bit set.
inline bool isAscii(const char *p, qsizetype size)
{
    constexpr quint64 kHighBits = 0x8080808080808080ull;
    const char *const end = p + size;
    quint64 seen = 0;
    for (; end - p >= 8; p += 8) {
        quint64 word;
        std::memcpy(&word, p, sizeof word);
        seen |= word;
    }
    for (; p != end; ++p)
        seen |= quint8(*p);
    return (seen & kHighBits) == 0;
}

// Lines of a file's bytes, decoded as UTF-8 a block at a time so that a large file never needs
// a decoded copy of itself; a leading byte-order mark is skipped. Blocks end after a line feed,
// so no line, no CR LF pair and no UTF-8 sequence is ever cut. A line stays valid until the next
// call to next().
class LineReader
{
public:
    explicit LineReader(const QByteArray &bytes, qsizetype blockBytes = kTraceBlockBytes)
        : bytes(bytes), blockBytes(qMax<qsizetype>(1, blockBytes))
    {
        if (bytes.startsWith("\xEF\xBB\xBF"))
            pos = 3;
    }

    bool next(QStringView &line)
    {
        while (!cursor.next(line)) {
            if (!loadBlock())
                return false;
        }
        return true;
    }

private:
    static constexpr qsizetype kBlockBytes = 1 << 20;

    bool loadBlock()
    {
        const qsizetype size = bytes.size();
        if (pos >= size)
            return false;
        qsizetype end = pos + blockBytes;
        if (end >= size) {
            end = size;
        } else {
            const qsizetype feed = bytes.indexOf('\n', end - 1);
            end = feed < 0 ? size : feed + 1;
        }
        const char *start = bytes.constData() + pos;
        const qsizetype length = end - pos;
        // Traces are nearly always plain ASCII, which decodes as Latin-1 at a fraction of the
        // cost of a UTF-8 decode.
        // QString::fromUtf8 would drop a byte-order mark at the start of each block, so a line
        // starting with one would read differently there than anywhere else in the file; the
        // file's own leading mark is skipped above.
        if (isAscii(start, length)) {
            block = QString::fromLatin1(start, length);
        } else {
            QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
            block = utf8(QByteArrayView(start, length));
        }
        cursor = LineCursor(block);
        pos = end;
        return true;
    }

    const QByteArray &bytes;
    const qsizetype blockBytes;
    qsizetype pos = 0;
    QString block;
    LineCursor cursor{QStringView()};
};

inline bool isSpace(char16_t c)
{
    return c == u' ' || c == u'\t' || QChar::isSpace(c);
}

// Words of a line, split at runs of white space; never empty.
class WordCursor
{
public:
    explicit WordCursor(QStringView line) : text(line) {}

    bool next(QStringView &word)
    {
        const qsizetype size = text.size();
        const char16_t *chars = text.utf16();
        while (pos < size && isSpace(chars[pos]))
            ++pos;
        if (pos >= size)
            return false;
        qsizetype end = pos;
        while (end < size && !isSpace(chars[end]))
            ++end;
        word = text.sliced(pos, end - pos);
        pos = end;
        return true;
    }

private:
    QStringView text;
    qsizetype pos = 0;
};

inline int hexValue(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    return -1;
}

// Hexadecimal digits only, at most 32 bits.
inline bool parseHex32(QStringView text, quint32 &value)
{
    if (text.isEmpty())
        return false;
    quint64 v = 0;
    for (QChar c : text) {
        const int digit = hexValue(c.unicode());
        if (digit < 0)
            return false;
        v = (v << 4) | quint64(digit);
        if (v > std::numeric_limits<quint32>::max())
            return false;
    }
    value = quint32(v);
    return true;
}

// A data byte: exactly two hexadecimal characters.
inline bool parseByte(QStringView text, quint8 &value)
{
    if (text.size() != 2)
        return false;
    const int hi = hexValue(text[0].unicode());
    const int lo = hexValue(text[1].unicode());
    if (hi < 0 || lo < 0)
        return false;
    value = quint8((hi << 4) | lo);
    return true;
}

// Decimal digits only, no sign; fails on overflow.
inline bool parseUnsigned(QStringView text, quint64 &value)
{
    if (text.isEmpty())
        return false;
    quint64 v = 0;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u < u'0' || u > u'9')
            return false;
        if (__builtin_mul_overflow(v, quint64(10), &v) || __builtin_add_overflow(v, quint64(u - u'0'), &v))
            return false;
    }
    value = v;
    return true;
}

// A decimal integer with an optional leading minus sign.
inline bool parseSigned(QStringView text, qint64 &value)
{
    const bool negative = text.startsWith(u'-');
    quint64 magnitude = 0;
    if (!parseUnsigned(negative ? text.sliced(1) : text, magnitude)
        || magnitude > quint64(std::numeric_limits<qint64>::max()))
        return false;
    value = negative ? -qint64(magnitude) : qint64(magnitude);
    return true;
}

// A finite floating-point number in plain or exponent notation.
inline bool parseDouble(QStringView text, double &value)
{
    constexpr qsizetype kMaxNumberChars = 64;
    if (text.isEmpty())
        return false;
    if (text.size() > kMaxNumberChars) {
        bool ok = false;
        value = text.toDouble(&ok);
        return ok && std::isfinite(value);
    }
    char buffer[kMaxNumberChars];
    qsizetype start = 0;
    if (text[0] == u'+')
        start = 1;
    qsizetype n = 0;
    for (qsizetype i = start; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c > 0x7F)
            return false;
        buffer[n++] = char(c);
    }
    // std::from_chars would also take "inf" and "nan"; a time is never either.
    for (qsizetype i = 0; i < n; ++i) {
        const char c = buffer[i];
        if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == 'e' || c == 'E' || c == '+'))
            return false;
    }
    const auto result = std::from_chars(buffer, buffer + n, value);
    return result.ec == std::errc() && result.ptr == buffer + n && std::isfinite(value);
}

// What a CAN frame can be. A line that describes anything else is unreadable, never a frame.
constexpr quint32 kMaxStandardId = 0x7FF;
constexpr quint32 kMaxExtendedId = 0x1FFFFFFF;
constexpr int kMaxClassicLength = 8;
constexpr quint64 kMaxDlc = 15;

inline bool identifierFits(quint32 id, bool extended)
{
    return id <= (extended ? kMaxExtendedId : kMaxStandardId);
}

// Data bytes a CAN FD frame may carry: 0 to 8, then 12, 16, 20, 24, 32, 48, 64.
inline bool isFdLength(qint64 length)
{
    return (length >= 0 && length <= 8) || length == 12 || length == 16 || length == 20
           || length == 24 || length == 32 || length == 48 || length == 64;
}

// Bytes a DLC of 0 to 15 stands for: a classic frame carries at most 8 (DLC 9 to 15 mean 8),
// a CAN FD frame follows the FD table.
inline int dlcLength(quint64 dlc, bool fd)
{
    constexpr int kFdLengths[] = {12, 16, 20, 24, 32, 48, 64};
    if (dlc <= quint64(kMaxClassicLength))
        return int(dlc);
    return fd ? kFdLengths[qMin<quint64>(dlc, kMaxDlc) - 9] : kMaxClassicLength;
}

// An unreadable line as the load message quotes it: at most kQuotedChars characters, so a
// damaged file (a megabyte of NULs on one line) never ends up in a message box whole.
constexpr qsizetype kQuotedChars = 120;
inline QString quotedLine(QStringView line)
{
    if (line.size() <= kQuotedChars)
        return line.toString();
    return line.first(kQuotedChars).toString() + QChar(0x2026);
}

// Rounds a non-negative count of microseconds to an integer; fails when negative or too large.
inline bool roundMicroseconds(double us, quint64 &value)
{
    constexpr double kLargestUs = 1.8e19; // just below 2^64
    const double rounded = std::floor(us + 0.5);
    if (!(rounded >= 0.0) || rounded >= kLargestUs)
        return false;
    value = quint64(rounded);
    return true;
}

} // namespace tracetext
