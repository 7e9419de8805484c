#pragma once

// Text scanning shared by the trace readers. Lines and words are views into a decoded block of
// the file, so a file of millions of lines costs one pass over it and no allocation per line.

#include "canfdlength.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <QStringDecoder>
#include <QStringView>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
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
        qsizetype end = lineEnd(chars, pos, size);
        line = text.sliced(pos, end - pos);
        terminated = end < size;
        if (end < size)
            end += (chars[end] == u'\r' && end + 1 < size && chars[end + 1] == u'\n') ? 2 : 1;
        pos = end;
        return true;
    }

private:
    // The first line feed or carriage return at or after pos, or size. Lines are scanned eight
    // characters at a time where the processor allows.
    static qsizetype lineEnd(const char16_t *chars, qsizetype pos, qsizetype size)
    {
#ifdef __SSE2__
        const __m128i feed = _mm_set1_epi16(u'\n');
        const __m128i ret = _mm_set1_epi16(u'\r');
        for (; pos + 8 <= size; pos += 8) {
            const __m128i eight = _mm_loadu_si128(reinterpret_cast<const __m128i *>(chars + pos));
            const int hits = _mm_movemask_epi8(
                _mm_or_si128(_mm_cmpeq_epi16(eight, feed), _mm_cmpeq_epi16(eight, ret)));
            if (hits != 0)
                return pos + __builtin_ctz(unsigned(hits)) / 2;
        }
#endif
        while (pos < size && chars[pos] != u'\n' && chars[pos] != u'\r')
            ++pos;
        return pos;
    }

public:
    // The last line ended at a line break (blocks end after one, so only the file's very last
    // line can end without).
    bool lastTerminated() const { return terminated; }

private:
    QStringView text;
    qsizetype pos = 0;
    bool terminated = false;
};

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

// Lines of a file, read from its device and decoded as UTF-8 a block at a time, so that a file
// of any size needs memory for one block (or one line, when a line is longer), never for the
// whole file. A byte-order mark is skipped only at the very start of the file; one anywhere
// else is part of its line. Blocks end after a line break (a CR at a block's end waits for the
// next read, which may hold its LF), so no line, no CR LF pair and no UTF-8 sequence is ever
// cut, and the lines never depend on the block size. A line stays valid until the next call to
// next().
class LineReader
{
public:
    // Called before each block after the first and once at the end, with the bytes read so far;
    // returning false stops the reader.
    using BlockEnd = std::function<bool(qint64 bytesRead)>;

    LineReader(QIODevice &device, qsizetype blockBytes, BlockEnd blockEnd = {})
        : device(device), blockBytes(qMax<qsizetype>(1, blockBytes)), blockEnd(std::move(blockEnd))
    {
    }

    bool next(QStringView &line)
    {
        while (!cursor.next(line)) {
            if (stopped || (blockEnd && decodedBlocks > 0 && !blockEnd(bytesRead))) {
                stopped = true;
                return false;
            }
            if (!loadBlock())
                return false;
        }
        return true;
    }

    // True when the owner's blockEnd asked to stop.
    bool wasStopped() const { return stopped; }
    // False for a last line that ends at the end of the file without a line break: a file cut
    // in the middle of a line.
    bool lineTerminated() const { return cursor.lastTerminated(); }
    // True when the device reported a read error; the lines before it were delivered.
    bool readFailed() const { return failed; }

private:
    static constexpr char kBom[] = "\xEF\xBB\xBF";

    bool fill()
    {
        const qsizetype old = raw.size();
        raw.resize(old + blockBytes);
        qint64 got = device.read(raw.data() + old, blockBytes);
        if (got < 0) {
            failed = true;
            got = 0;
        }
        raw.resize(old + qsizetype(got));
        bytesRead += got;
        return got > 0;
    }

    // Where the next block ends: after the last line break of what has been read, except a CR
    // at the very end while more may follow. -1 when no usable break has been read yet.
    qsizetype blockCut() const
    {
        if (atEnd)
            return raw.size();
        qsizetype limit = raw.size();
        if (limit > 0 && raw.at(limit - 1) == '\r')
            --limit;
        const char *bytes = raw.constData();
        for (qsizetype i = limit - 1; i >= searchFrom; --i) {
            if (bytes[i] == '\n' || bytes[i] == '\r')
                return i + 1;
        }
        return -1;
    }

    bool loadBlock()
    {
        qsizetype cut = -1;
        while (cut < 0) {
            if (!atEnd && !fill())
                atEnd = true;
            if (atStart) {
                if (raw.size() < 3 && !atEnd)
                    continue;
                if (raw.startsWith(kBom))
                    raw.remove(0, 3);
                atStart = false;
            }
            cut = blockCut();
            if (cut < 0)
                searchFrom = qMax<qsizetype>(0, raw.size() - 1);
        }
        searchFrom = 0;
        if (cut == 0 && atEnd)
            return false;
        const char *start = raw.constData();
        // Traces are nearly always plain ASCII, which decodes as Latin-1 at a fraction of the
        // cost of a UTF-8 decode. The decoder keeps a mark at a block's start as U+FEFF: only
        // the file's own leading mark, removed above, is not text.
        if (isAscii(start, cut)) {
            block = QString::fromLatin1(start, cut);
        } else {
            QStringDecoder utf8(QStringConverter::Utf8,
                                QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
            block = utf8.decode(QByteArrayView(start, cut));
        }
        raw.remove(0, cut);
        cursor = LineCursor(block);
        ++decodedBlocks;
        return true;
    }

    QIODevice &device;
    const qsizetype blockBytes;
    const BlockEnd blockEnd;
    QByteArray raw;
    qsizetype searchFrom = 0;
    qint64 bytesRead = 0;
    qint64 decodedBlocks = 0;
    bool atStart = true;
    bool atEnd = false;
    bool failed = false;
    bool stopped = false;
    QString block;
    LineCursor cursor{QStringView()};
};

inline bool isSpace(char16_t c)
{
    // Below 128 only tab to carriage return and the space are white space.
    constexpr quint64 kAsciiSpaces = (quint64(1) << 32) | 0x3E00;
    if (c <= u' ')
        return (kAsciiSpaces >> c) & 1;
    return c > 0x7F && QChar::isSpace(c);
}

// Exact comparison with a short literal, inlined: the readers compare every record's words.
template <qsizetype N>
inline bool is(QStringView text, const char16_t (&literal)[N])
{
    if (text.size() != N - 1)
        return false;
    const char16_t *chars = text.utf16();
    for (qsizetype i = 0; i < N - 1; ++i) {
        if (chars[i] != literal[i])
            return false;
    }
    return true;
}

// Words of a line, split at runs of white space; never empty.
class WordCursor
{
public:
    explicit WordCursor(QStringView line) : text(line) {}

    bool next(QStringView &word)
    {
        const char16_t *const chars = text.utf16();
        const qsizetype size = text.size();
        qsizetype start = pos;
        while (start < size && isSpace(chars[start]))
            ++start;
        if (start >= size) {
            pos = start;
            return false;
        }
        qsizetype end = start + 1;
        while (end < size && !isSpace(chars[end]))
            ++end;
        word = QStringView(chars + start, end - start);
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

// Plain decimals of up to 15 digits ("1234.567"), the way traces write times: a value with an
// exact integer mantissa and an exact power of ten, so the one division rounds correctly and
// gives the same double as a full conversion. False leaves the text to the full conversion.
inline bool parseShortDecimal(QStringView text, double &value)
{
    constexpr int kMaxDigits = 15;
    static constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7,
                                              1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    const char16_t *p = text.utf16();
    const char16_t *const end = p + text.size();
    bool negative = false;
    if (p != end && (*p == u'-' || *p == u'+')) {
        negative = *p == u'-';
        ++p;
    }
    quint64 mantissa = 0;
    int digits = 0;
    int fraction = -1;
    for (; p != end; ++p) {
        const char16_t c = *p;
        if (c >= u'0' && c <= u'9') {
            if (++digits > kMaxDigits)
                return false;
            mantissa = mantissa * 10 + quint64(c - u'0');
            if (fraction >= 0)
                ++fraction;
        } else if (c == u'.' && fraction < 0) {
            fraction = 0;
        } else {
            return false;
        }
    }
    if (digits == 0)
        return false;
    const double magnitude = double(mantissa) / kPowersOfTen[qMax(fraction, 0)];
    value = negative ? -magnitude : magnitude;
    return true;
}

// A finite floating-point number in plain or exponent notation.
inline bool parseDouble(QStringView text, double &value)
{
    constexpr qsizetype kMaxNumberChars = 64;
    if (text.isEmpty())
        return false;
    if (parseShortDecimal(text, value))
        return true;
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
    return canfd::isLength(length);
}

// Bytes a DLC of 0 to 15 stands for: a classic frame carries at most 8 (DLC 9 to 15 mean 8),
// a CAN FD frame follows the FD table.
inline int dlcLength(quint64 dlc, bool fd)
{
    if (dlc <= quint64(kMaxClassicLength))
        return int(dlc);
    return fd ? canfd::dlcToLength(unsigned(qMin<quint64>(dlc, kMaxDlc))) : kMaxClassicLength;
}

// The smallest DLC whose length holds count bytes (count at most 64).
inline quint8 dlcOfLength(int count)
{
    if (count <= kMaxClassicLength)
        return quint8(qMax(count, 0));
    constexpr int kFdLengths[] = {12, 16, 20, 24, 32, 48, 64};
    for (int i = 0; i < 7; ++i) {
        if (count <= kFdLengths[i])
            return quint8(9 + i);
    }
    return quint8(kMaxDlc);
}

// The DLC an entry goes out with: a classic 8-byte frame's own DLC of 9 to 15, otherwise the
// DLC of its length.
template <typename Entry>
inline quint8 wireDlcOf(const Entry &entry)
{
    if (!entry.fd && entry.length == kMaxClassicLength && entry.dlc > kMaxClassicLength)
        return entry.dlc;
    return dlcOfLength(entry.length);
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
