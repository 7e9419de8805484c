#pragma once

// Number formatting for the text writers: a few hundred million characters a second, no locale.

#include <QByteArray>

#include <cstring>

namespace textwriting {

inline constexpr char kHexUpper[] = "0123456789ABCDEF";

// Writes value with at least minDigits digits (at most 24 characters) to out; returns the
// number of characters written.
inline int writeDecimal(char *out, quint64 value, int minDigits = 1)
{
    char reversed[24];
    int n = 0;
    do {
        reversed[n++] = char('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n < minDigits && n < 24)
        reversed[n++] = '0';
    for (int i = 0; i < n; ++i)
        out[i] = reversed[n - 1 - i];
    return n;
}

inline void appendDecimal(QByteArray &out, quint64 value, int minDigits = 1)
{
    char text[24];
    out.append(text, writeDecimal(text, value, minDigits));
}

// Writes value right-aligned in width characters into out; the characters written.
inline int writeDecimalWidth(char *out, quint64 value, int width)
{
    char text[24];
    const int n = writeDecimal(text, value);
    int at = 0;
    for (int pad = width - n; pad > 0; --pad)
        out[at++] = ' ';
    std::memcpy(out + at, text, size_t(n));
    return at + n;
}

// Writes value in upper-case hexadecimal with at least minDigits (at most 8) digits into out;
// the characters written.
inline int writeHex(char *out, quint32 value, int minDigits)
{
    char reversed[16];
    int n = 0;
    do {
        reversed[n++] = kHexUpper[value & 0xF];
        value >>= 4;
    } while (value != 0);
    minDigits = minDigits < 8 ? minDigits : 8;
    while (n < minDigits)
        reversed[n++] = '0';
    for (int i = 0; i < n; ++i)
        out[i] = reversed[n - 1 - i];
    return n;
}

// Writes bytes as two hex digits each, separated by sep (0: none), into out; the characters
// written.
inline int writeBytes(char *out, const quint8 *data, int count, char sep)
{
    int n = 0;
    for (int i = 0; i < count; ++i) {
        if (sep && i)
            out[n++] = sep;
        out[n++] = kHexUpper[data[i] >> 4];
        out[n++] = kHexUpper[data[i] & 0xF];
    }
    return n;
}

// Right-aligned in width characters.
inline void appendDecimalWidth(QByteArray &out, quint64 value, int width)
{
    char text[64];
    out.append(text, writeDecimalWidth(text, value, width < 40 ? width : 40));
}

inline void appendHex(QByteArray &out, quint32 value, int minDigits)
{
    char text[16];
    out.append(text, writeHex(text, value, minDigits));
}

// Bytes as two hex digits each, separated by sep (0: none).
inline void appendBytes(QByteArray &out, const quint8 *data, int count, char sep)
{
    char text[64 * 3];
    out.append(text, writeBytes(text, data, count, sep));
}

// Pads with blanks to width characters from start.
inline void padTo(QByteArray &out, qsizetype start, qsizetype width)
{
    const qsizetype have = out.size() - start;
    if (have < width)
        out.append(width - have, ' ');
}

// One line built in place and appended to the output at once: a line of a text log takes one
// append instead of one per field. Holds kCapacity characters, more than any log line.
class LineBuilder
{
public:
    static constexpr int kCapacity = 512;

    void put(char c) { *p++ = c; }
    template <int N>
    void put(const char (&text)[N])
    {
        std::memcpy(p, text, N - 1);
        p += N - 1;
    }
    void put(const char *text, int size)
    {
        std::memcpy(p, text, size_t(size));
        p += size;
    }
    void decimal(quint64 value, int minDigits = 1) { p += writeDecimal(p, value, minDigits); }
    // Right-aligned in width characters.
    void decimalWidth(quint64 value, int width) { p += writeDecimalWidth(p, value, width); }
    void hex(quint32 value, int minDigits) { p += writeHex(p, value, minDigits); }
    void bytes(const quint8 *data, int count, char sep) { p += writeBytes(p, data, count, sep); }
    // The position of the next character, to pad a field from.
    int mark() const { return int(p - line); }
    // Pads with blanks to width characters from the mark start.
    void padTo(int start, int width)
    {
        for (int have = mark() - start; have < width; ++have)
            *p++ = ' ';
    }
    // Right-aligns what was written since start in width characters.
    void alignRight(int start, int width)
    {
        const int have = mark() - start;
        if (have >= width)
            return;
        const int pad = width - have;
        std::memmove(line + start + pad, line + start, size_t(have));
        std::memset(line + start, ' ', size_t(pad));
        p += pad;
    }
    void appendTo(QByteArray &out) const { out.append(line, p - line); }

private:
    char line[kCapacity];
    char *p = line;
};

// The text on one line: line breaks become spaces, so a comment cannot end early.
inline QByteArray oneLine(QByteArray text)
{
    return text.replace('\r', ' ').replace('\n', ' ');
}

} // namespace textwriting
