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

// UTF-8 text as the program shows it: a mark at its start stays (as U+FEFF), invalid sequences
// become U+FFFD.
inline QString decodeUtf8(QByteArrayView bytes)
{
    if (isAscii(bytes.data(), bytes.size()))
        return QString::fromLatin1(bytes);
    QStringDecoder utf8(QStringConverter::Utf8,
                        QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    return utf8.decode(bytes);
}

// Lines of a file, read from its device a block at a time, so that a file of any size needs
// memory for one block (or one line, when a line is longer), never for the whole file. Lines are
// bytes (UTF-8, never decoded here). A line ends at a line feed, a carriage return, or a carriage
// return followed by a line feed; empty lines are kept; an empty remainder after the last break
// is not a line. A byte-order mark is skipped only at the very start of the file; one anywhere
// else is part of its line. Blocks end after a line break (a CR at a block's end waits for the
// next read, which may hold its LF), so no line and no CR LF pair is ever cut, and the lines never
// depend on the block size. A line stays valid until the next block is loaded.
class LineReader
{
public:
    LineReader(QIODevice &device, qsizetype blockBytes)
        : device(device), blockBytes(qMax<qsizetype>(1, blockBytes))
    {
    }

    // Loads the next block of whole lines; false at the end of the file.
    bool nextBlock()
    {
        // The unread tail moves to the front within the buffer, which keeps its allocation:
        // a new one per block would be a fresh megabyte of pages to fault in.
        const qsizetype tail = raw.size() - cut;
        if (cut > 0 && tail > 0)
            std::memmove(raw.data(), raw.constData() + cut, size_t(tail));
        raw.truncate(tail);
        pos = 0;
        cut = 0;
        qsizetype found = -1;
        while (found < 0) {
            if (!atEnd && !fill())
                atEnd = true;
            if (atStart) {
                if (raw.size() < 3 && !atEnd)
                    continue;
                if (raw.startsWith(kBom))
                    raw.remove(0, 3);
                atStart = false;
            }
            found = blockCut();
            if (found < 0)
                searchFrom = qMax<qsizetype>(0, raw.size() - 1);
        }
        searchFrom = 0;
        cut = found;
        return cut > 0;
    }

    // The next line of the block; false when the block is done.
    bool next(QByteArrayView &line)
    {
        if (pos >= cut)
            return false;
        const char *bytes = raw.constData();
        qsizetype end = lineEnd(bytes, pos, cut);
        line = QByteArrayView(bytes + pos, end - pos);
        terminated = end < cut;
        if (end < cut)
            end += (bytes[end] == '\r' && end + 1 < cut && bytes[end + 1] == '\n') ? 2 : 1;
        pos = end;
        return true;
    }

    // The next line, loading blocks as needed; false at the end of the file.
    bool nextLine(QByteArrayView &line)
    {
        while (!next(line)) {
            if (!nextBlock())
                return false;
        }
        return true;
    }

    // False for a last line that ends at the end of the file without a line break: a file cut
    // in the middle of a line.
    bool lineTerminated() const { return terminated; }
    // True when the device reported a read error; the lines before it were delivered.
    bool readFailed() const { return failed; }

private:
    static constexpr char kBom[] = "\xEF\xBB\xBF";

    // The first line feed or carriage return at or after pos, or size; sixteen bytes at a time
    // where the processor allows.
    static qsizetype lineEnd(const char *bytes, qsizetype pos, qsizetype size)
    {
#ifdef __SSE2__
        const __m128i feed = _mm_set1_epi8('\n');
        const __m128i ret = _mm_set1_epi8('\r');
        for (; pos + 16 <= size; pos += 16) {
            const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + pos));
            const int hits = _mm_movemask_epi8(
                _mm_or_si128(_mm_cmpeq_epi8(chunk, feed), _mm_cmpeq_epi8(chunk, ret)));
            if (hits != 0)
                return pos + __builtin_ctz(unsigned(hits));
        }
#endif
        while (pos < size && bytes[pos] != '\n' && bytes[pos] != '\r')
            ++pos;
        return pos;
    }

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

    QIODevice &device;
    const qsizetype blockBytes;
    QByteArray raw;
    qsizetype cut = 0;
    qsizetype pos = 0;
    qsizetype searchFrom = 0;
    bool atStart = true;
    bool atEnd = false;
    bool failed = false;
    bool terminated = false;
};

// White space as the program has always split words: the ASCII tab to carriage return and
// space, and the Unicode separators (U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029,
// U+202F, U+205F, U+3000), here in their UTF-8 form. Returns the bytes of the white-space
// character at p, 0 when there is none. Every one of them starts with a lead byte, so any
// position may be tested, also inside a damaged sequence.
inline int wideSpaceAt(const char *p, const char *end)
{
    const qsizetype left = end - p;
    const quint8 c = quint8(p[0]);
    if (c == 0xC2)
        return left >= 2 && (quint8(p[1]) == 0x85 || quint8(p[1]) == 0xA0) ? 2 : 0;
    if (left < 3 || c < 0xE1 || c > 0xE3)
        return 0;
    const quint8 b1 = quint8(p[1]);
    const quint8 b2 = quint8(p[2]);
    if (c == 0xE1)
        return b1 == 0x9A && b2 == 0x80 ? 3 : 0;
    if (c == 0xE3)
        return b1 == 0x80 && b2 == 0x80 ? 3 : 0;
    if (b1 == 0x80)
        return (b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF ? 3 : 0;
    return b1 == 0x81 && b2 == 0x9F ? 3 : 0;
}

inline int spaceAt(const char *p, const char *end)
{
    const quint8 c = quint8(*p);
    if (c <= ' ')
        return c == ' ' || (c >= '\t' && c <= '\r') ? 1 : 0;
    if (c < 0x80)
        return 0;
    return wideSpaceAt(p, end);
}

// The bytes of a white-space character that ends just before end, 0 when none.
inline int spaceBefore(const char *begin, const char *end)
{
    const qsizetype size = end - begin;
    if (size == 0)
        return 0;
    const quint8 last = quint8(end[-1]);
    if (last < 0x80)
        return last == ' ' || (last >= '\t' && last <= '\r') ? 1 : 0;
    if (size >= 2 && wideSpaceAt(end - 2, end) == 2)
        return 2;
    if (size >= 3 && wideSpaceAt(end - 3, end) == 3)
        return 3;
    return 0;
}

inline QByteArrayView trimmed(QByteArrayView text)
{
    const char *begin = text.data();
    const char *end = begin + text.size();
    while (begin != end) {
        const int n = spaceAt(begin, end);
        if (n == 0)
            break;
        begin += n;
    }
    while (begin != end) {
        const int n = spaceBefore(begin, end);
        if (n == 0)
            break;
        end -= n;
    }
    return QByteArrayView(begin, end - begin);
}

// Exact comparison with a short literal.
template <qsizetype N>
inline bool is(QByteArrayView text, const char (&literal)[N])
{
    return text.size() == N - 1 && std::memcmp(text.data(), literal, N - 1) == 0;
}

inline bool startsWith(QByteArrayView text, QByteArrayView prefix)
{
    return text.size() >= prefix.size() && std::memcmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// Words of a line of bytes, split at runs of white space; never empty.
class ByteWords
{
public:
    explicit ByteWords(QByteArrayView line) : p(line.data()), end(line.data() + line.size()) {}

    bool next(QByteArrayView &word)
    {
        skipAsciiSpaces();
        while (p != end) {
            const int n = spaceAt(p, end);
            if (n == 0)
                break;
            p += n;
        }
        if (p == end)
            return false;
        const char *start = p;
        ++p;
        skipWordBytes();
        while (p != end) {
            const quint8 c = quint8(*p);
            if (c > ' ' && c < 0x80) {
                ++p;
                continue;
            }
            if (spaceAt(p, end) != 0)
                break;
            ++p;
        }
        word = QByteArrayView(start, p - start);
        return true;
    }

    // What is left of the line after the last word taken.
    QByteArrayView rest() const { return QByteArrayView(p, end - p); }

private:
    // Sixteen bytes at a time where the processor allows, the two runs a line is made of: ASCII
    // white space (a tab to a carriage return, a space) and printable ASCII. Each stops at the
    // first byte of another kind and leaves it, and the last bytes of the line, to the loops
    // that know every kind.
    void skipAsciiSpaces()
    {
#ifdef __SSE2__
        const __m128i space = _mm_set1_epi8(' ');
        const __m128i belowTab = _mm_set1_epi8('\t' - 1);
        const __m128i aboveReturn = _mm_set1_epi8('\r' + 1);
        while (end - p >= 16) {
            const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
            const __m128i control = _mm_and_si128(
                _mm_cmpgt_epi8(chunk, belowTab), _mm_cmplt_epi8(chunk, aboveReturn));
            const unsigned spaces = unsigned(
                _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(chunk, space), control)));
            if (spaces != 0xFFFF) {
                p += __builtin_ctz(~spaces);
                return;
            }
            p += 16;
        }
#endif
    }

    void skipWordBytes()
    {
#ifdef __SSE2__
        // Signed bytes: printable ASCII is above the space, bytes from 0x80 are below zero.
        const __m128i space = _mm_set1_epi8(' ');
        while (end - p >= 16) {
            const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
            const unsigned printable = unsigned(_mm_movemask_epi8(_mm_cmpgt_epi8(chunk, space)));
            if (printable != 0xFFFF) {
                p += __builtin_ctz(~printable);
                return;
            }
            p += 16;
        }
#endif
    }

    const char *p;
    const char *end;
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
// Char is char (bytes of a file) or char16_t (decoded text).
template <typename Char>
inline bool parseShortDecimalChars(const Char *p, const Char *const end, double &value)
{
    constexpr int kMaxDigits = 15;
    static constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7,
                                              1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    bool negative = false;
    if (p != end && (*p == Char('-') || *p == Char('+'))) {
        negative = *p == Char('-');
        ++p;
    }
    quint64 mantissa = 0;
    int digits = 0;
    int fraction = -1;
    for (; p != end; ++p) {
        const Char c = *p;
        if (c >= Char('0') && c <= Char('9')) {
            if (++digits > kMaxDigits)
                return false;
            mantissa = mantissa * 10 + quint64(c - Char('0'));
            if (fraction >= 0)
                ++fraction;
        } else if (c == Char('.') && fraction < 0) {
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

inline bool parseShortDecimal(QStringView text, double &value)
{
    const char16_t *p = text.utf16();
    return parseShortDecimalChars(p, p + text.size(), value);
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

// The same conversions on bytes. Anything outside ASCII fails, as its decoded character would.
struct HexDigits
{
    qint8 value[256];
    constexpr HexDigits() : value()
    {
        for (int c = 0; c < 256; ++c)
            value[c] = qint8(c >= '0' && c <= '9'   ? c - '0'
                             : c >= 'A' && c <= 'F' ? c - 'A' + 10
                             : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                    : -1);
    }
};
inline constexpr HexDigits kHexDigits;

inline int hexValue(char c)
{
    return kHexDigits.value[quint8(c)];
}

inline bool parseHex32(QByteArrayView text, quint32 &value)
{
    if (text.isEmpty())
        return false;
    quint64 v = 0;
    for (const char c : text) {
        const int digit = hexValue(c);
        if (digit < 0)
            return false;
        v = (v << 4) | quint64(digit);
        if (v > std::numeric_limits<quint32>::max())
            return false;
    }
    value = quint32(v);
    return true;
}

inline bool parseByte(QByteArrayView text, quint8 &value)
{
    if (text.size() != 2)
        return false;
    const int hi = hexValue(text[0]);
    const int lo = hexValue(text[1]);
    if (hi < 0 || lo < 0)
        return false;
    value = quint8((hi << 4) | lo);
    return true;
}

inline bool parseUnsigned(QByteArrayView text, quint64 &value)
{
    if (text.isEmpty())
        return false;
    quint64 v = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        if (__builtin_mul_overflow(v, quint64(10), &v) || __builtin_add_overflow(v, quint64(c - '0'), &v))
            return false;
    }
    value = v;
    return true;
}

inline bool parseSigned(QByteArrayView text, qint64 &value)
{
    const bool negative = text.startsWith('-');
    quint64 magnitude = 0;
    if (!parseUnsigned(negative ? text.sliced(1) : text, magnitude)
        || magnitude > quint64(std::numeric_limits<qint64>::max()))
        return false;
    value = negative ? -qint64(magnitude) : qint64(magnitude);
    return true;
}

inline bool parseShortDecimal(QByteArrayView text, double &value)
{
    const char *p = text.data();
    return parseShortDecimalChars(p, p + text.size(), value);
}

inline bool parseDouble(QByteArrayView text, double &value)
{
    constexpr qsizetype kMaxNumberChars = 64;
    if (text.isEmpty())
        return false;
    if (parseShortDecimal(text, value))
        return true;
    // Long or non-ASCII text takes the path of its decoded characters.
    if (text.size() > kMaxNumberChars || !isAscii(text.data(), text.size()))
        return parseDouble(QStringView(decodeUtf8(text)), value);
    char buffer[kMaxNumberChars];
    qsizetype start = text[0] == '+' ? 1 : 0;
    qsizetype n = 0;
    for (qsizetype i = start; i < text.size(); ++i) {
        const char c = text[i];
        if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == 'e' || c == 'E' || c == '+'))
            return false;
        buffer[n++] = c;
    }
    const auto result = std::from_chars(buffer, buffer + n, value);
    return result.ec == std::errc() && result.ptr == buffer + n && std::isfinite(value);
}

// Data bytes written as words of two hexadecimal digits ("11 22 33") into data (64 bytes): at
// most one word more than 64 is read, so that a longer list is caught. Returns the number of
// words read (65 for a longer list), or -1 when a word is not a byte. Bytes with blanks or tabs
// between are taken straight from the text; anything else goes on word by word.
inline int readDataBytes(QByteArrayView text, quint8 *data)
{
    constexpr int kMax = 64;
    int count = 0;
    const char *p = text.data();
    const char *const end = p + text.size();
    while (count <= kMax) {
        while (p != end && (*p == ' ' || *p == '\t'))
            ++p;
        if (p == end)
            return count;
        if (end - p < 2 || (end - p > 2 && p[2] != ' ' && p[2] != '\t'))
            break;
        const int hi = hexValue(p[0]);
        const int lo = hexValue(p[1]);
        if (hi < 0 || lo < 0)
            break;
        if (count < kMax)
            data[count] = quint8((hi << 4) | lo);
        ++count;
        p += 2;
    }
    if (count > kMax)
        return count;
    ByteWords others(QByteArrayView(p, end - p));
    QByteArrayView word;
    quint8 extra = 0;
    while (count <= kMax && others.next(word)) {
        if (!parseByte(word, count < kMax ? data[count] : extra))
            return -1;
        ++count;
    }
    return count;
}

// The first character is a decimal digit of any script.
inline bool startsWithDigit(QByteArrayView text)
{
    if (text.isEmpty())
        return false;
    const quint8 c = quint8(text[0]);
    if (c < 0x80)
        return c >= '0' && c <= '9';
    const QString decoded = decodeUtf8(text.first(qMin<qsizetype>(text.size(), 4)));
    return !decoded.isEmpty() && decoded.front().isDigit();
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

// The same for bytes: the text decoded as the program shows it. next is the byte that follows
// the text in the file (a line break or white space), or -1 at the end of the file; a damaged
// UTF-8 sequence at the text's end decodes as it does in front of that byte.
inline QString quotedLine(QByteArrayView text, int next)
{
    // 121 characters never take more than 4 bytes each.
    constexpr qsizetype kEnoughBytes = 1024;
    const bool cut = text.size() > kEnoughBytes;
    QByteArray bytes = text.first(qMin(text.size(), kEnoughBytes)).toByteArray();
    if (!cut && next >= 0)
        bytes.append(char(next));
    QString decoded = decodeUtf8(bytes);
    if (!cut && next >= 0)
        decoded.chop(1);
    return quotedLine(QStringView(decoded));
}

// A log's time in its usual form, plain digits with no more decimals than its unit has digits
// of microseconds (unitDigits: 3 for milliseconds, 6 for seconds), converted exactly in
// integers. False leaves every other form (a sign, an exponent, more decimals, a very long
// number) to the floating-point conversion, which gives the same value for the usual form.
inline bool parsePlainTimeUs(QByteArrayView text, int unitDigits, quint64 &us)
{
    constexpr int kMaxWholeDigits = 12;
    static constexpr quint64 kPowersOfTen[] = {1, 10, 100, 1000, 10000, 100000, 1000000};
    if (unitDigits < 0 || unitDigits > 6)
        return false;
    const char *p = text.data();
    const char *const end = p + text.size();
    quint64 whole = 0;
    int wholeDigits = 0;
    for (; p != end && quint8(*p - '0') <= 9; ++p) {
        if (++wholeDigits > kMaxWholeDigits)
            return false;
        whole = whole * 10 + quint64(*p - '0');
    }
    if (wholeDigits == 0)
        return false;
    quint64 fraction = 0;
    int fractionDigits = 0;
    if (p != end && *p == '.') {
        for (++p; p != end && quint8(*p - '0') <= 9; ++p) {
            if (++fractionDigits > unitDigits)
                return false;
            fraction = fraction * 10 + quint64(*p - '0');
        }
    }
    if (p != end)
        return false;
    us = whole * kPowersOfTen[unitDigits] + fraction * kPowersOfTen[unitDigits - fractionDigits];
    return true;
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
