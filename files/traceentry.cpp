/*
 * Formats the row texts of a TraceEntry and compares entries. Small writers fill a fixed stack
 * buffer and return the number of characters written. Each public function wraps one writer,
 * either into a Latin-1 QString or appended to a QByteArray, so the Trace tab and the file writer
 * produce the same text. Equality compares every header field but only the payload bytes that
 * carry meaning.
 */
#include "traceentry.h"
#include "textwriting.h"

#include <cstring>

namespace {

constexpr quint64 kUsPerSecond = 1000000;
constexpr quint64 kUsPerMinute = 60 * kUsPerSecond;
constexpr quint64 kUsPerHour = 60 * kUsPerMinute;
constexpr char kHexDigits[] = "0123456789ABCDEF";

// Hours are not reduced modulo 24: 90061000000 us gives 25 hours, 1 minute, 1 second, so
// "25:01:01.000000".
int writeTime(char *out, quint64 us)
{
    int n = textwriting::writeDecimal(out, us / kUsPerHour, 2);
    out[n++] = ':';
    n += textwriting::writeDecimal(out + n, (us / kUsPerMinute) % 60, 2);
    out[n++] = ':';
    n += textwriting::writeDecimal(out + n, (us / kUsPerSecond) % 60, 2);
    out[n++] = '.';
    n += textwriting::writeDecimal(out + n, us % kUsPerSecond, 6);
    return n;
}

int writeData(char *out, const TraceEntry &entry)
{
    if (entry.rtr)
        return 0;
    // The clamp keeps a length above 64 from reading past data; 64 bytes take 64 * 3 - 1 = 191
    // characters, within kDataTextMax.
    const int length = entry.length <= TraceEntry::kMaxLength ? entry.length : TraceEntry::kMaxLength;
    int n = 0;
    for (int i = 0; i < length; ++i) {
        if (i)
            out[n++] = ' ';
        out[n++] = kHexDigits[entry.data[i] >> 4];
        out[n++] = kHexDigits[entry.data[i] & 0xF];
    }
    return n;
}

// Zero-pads to 3 digits for standard and 8 for extended identifiers, and longer values are written
// in full: standard 0x1A gives "0X01A". The most it writes is 2 + 8 = 10 characters, within
// kIdTextMax.
int writeId(char *out, quint32 id, bool extended)
{
    // Eight digits hold any 32-bit value.
    char digits[8];
    int n = 0;
    do {
        digits[n++] = kHexDigits[id & 0xF];
        id >>= 4;
    } while (id != 0);
    int len = 0;
    out[len++] = '0';
    out[len++] = 'X';
    for (int i = n; i < (extended ? 8 : 3); ++i)
        out[len++] = '0';
    while (n > 0)
        out[len++] = digits[--n];
    return len;
}

constexpr int kIdTextMax = 12;

// Room for the longest time text: 20 hour digits plus ":MM:SS.uuuuuu".
constexpr int kTimeTextMax = 40;
constexpr int kDataTextMax = TraceEntry::kMaxLength * 3;

} // namespace

bool TraceEntry::operator==(const TraceEntry &other) const
{
    // The header fields, including dlc and length, must all match before any payload is looked at.
    if (time != other.time || hostTime != other.hostTime || id != other.id || isTx != other.isTx
        || extended != other.extended || fd != other.fd || brs != other.brs || rtr != other.rtr
        || error != other.error || esi != other.esi || bus != other.bus || dlc != other.dlc
        || length != other.length)
        return false;
    if (rtr)
        return true;
    // Only the first length bytes count, clamped as in writeData.
    const int n = length <= kMaxLength ? length : kMaxLength;
    return std::memcmp(data.data(), other.data.data(), size_t(n)) == 0;
}

QString traceTimeText(quint64 us)
{
    char buffer[kTimeTextMax];
    return QString::fromLatin1(buffer, writeTime(buffer, us));
}

QString traceIdText(quint32 id, bool extended)
{
    char buffer[kIdTextMax];
    return QString::fromLatin1(buffer, writeId(buffer, id, extended));
}

QString traceDirectionText(bool isTx)
{
    return isTx ? QStringLiteral("Tx") : QStringLiteral("Rx");
}

QString traceTypeText(const TraceEntry &entry)
{
    if (entry.error)
        return QStringLiteral("ERR");
    if (entry.rtr)
        return QStringLiteral("RTR");
    if (entry.fd) {
        // ESI: the sender was error passive when it sent the frame.
        const QString fd = entry.brs ? QStringLiteral("FD+BRS") : QStringLiteral("FD");
        // ESI is added after "FD" or "FD+BRS", giving for example "FD+BRS+ESI".
        return entry.esi ? fd + QStringLiteral("+ESI") : fd;
    }
    return QStringLiteral("2.0");
}

QString traceDataText(const TraceEntry &entry)
{
    char buffer[kDataTextMax];
    return QString::fromLatin1(buffer, writeData(buffer, entry));
}

void appendTraceTime(QByteArray &out, quint64 us)
{
    char buffer[kTimeTextMax];
    out.append(buffer, writeTime(buffer, us));
}

void appendTraceData(QByteArray &out, const TraceEntry &entry)
{
    char buffer[kDataTextMax];
    out.append(buffer, writeData(buffer, entry));
}

void appendTraceId(QByteArray &out, quint32 id, bool extended)
{
    char buffer[kIdTextMax];
    out.append(buffer, writeId(buffer, id, extended));
}
