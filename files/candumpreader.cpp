// candump logs (can-utils "candump -l"): "(1436509052.249713) can0 123#DEADBEEF", one frame a
// line. "123##<flags><data>" is CAN FD (flags: 1 BRS, 2 ESI), "123#R" a remote request
// ("123#R5" with its DLC), an identifier with bit 29 an error frame, "..._<dlc>" a classic
// frame's DLC of 9 to 15. A trailing "R" or "T" gives the direction (newer can-utils).

#include "tracereader.h"

#include "tracesource.h"
#include "tracetext.h"

#include <QHash>
#include <QSet>

using namespace tracetext;

namespace {

constexpr quint32 kCanErrFlag = 0x20000000u;
constexpr quint32 kCanFdBrs = 0x1;
constexpr quint32 kCanFdEsi = 0x2;
constexpr int kMaxBuses = 256;

// "(seconds.fraction)" to microseconds, exactly: no floating point on the way.
bool parseStamp(QByteArrayView word, quint64 &us)
{
    if (word.size() < 3 || word.front() != '(' || word.back() != ')')
        return false;
    word = word.sliced(1, word.size() - 2);
    const qsizetype dot = word.indexOf('.');
    quint64 seconds = 0;
    if (dot <= 0 || !parseUnsigned(word.first(dot), seconds) || seconds > 18000000000ull)
        return false;
    QByteArrayView fraction = word.sliced(dot + 1);
    if (fraction.isEmpty() || fraction.size() > 9)
        return false;
    quint64 micros = 0;
    int digits = 0;
    for (const char c : fraction) {
        if (c < '0' || c > '9')
            return false;
        if (digits < 6)
            micros = micros * 10 + quint64(c - '0');
        ++digits;
    }
    for (; digits < 6; ++digits)
        micros *= 10;
    us = seconds * 1000000 + micros;
    return true;
}

bool parseFrame(QByteArrayView frame, TraceEntry &entry)
{
    const qsizetype hash = frame.indexOf('#');
    if (hash <= 0)
        return false;
    const QByteArrayView idText = frame.first(hash);
    if (idText.size() != 3 && idText.size() != 8)
        return false;
    quint32 word = 0;
    if (!parseHex32(idText, word))
        return false;
    QByteArrayView rest = frame.sliced(hash + 1);
    if (word & kCanErrFlag) {
        // The identifier holds the error class; the data, its details.
        entry.error = true;
        entry.id = 0;
        entry.extended = false;
    } else {
        entry.extended = idText.size() == 8;
        entry.id = word;
        if (!identifierFits(entry.id, entry.extended))
            return false;
    }
    if (!entry.error && rest.startsWith('#')) {
        const int flags = rest.size() >= 2 ? hexValue(rest[1]) : -1;
        if (flags < 0)
            return false;
        entry.fd = true;
        entry.brs = flags & kCanFdBrs;
        entry.esi = flags & kCanFdEsi;
        rest = rest.sliced(2);
    }
    if (!entry.fd && !entry.error && (rest.startsWith('R') || rest.startsWith('r'))) {
        entry.rtr = true;
        quint64 dlc = 0;
        if (rest.size() > 1 && (rest.size() != 2 || !parseUnsigned(rest.sliced(1), dlc) || dlc > 8))
            return false;
        entry.length = quint8(dlc);
        return true;
    }
    // A classic 8-byte frame with a DLC of 9 to 15: "...88_E".
    quint32 rawDlc = 0;
    if (!entry.fd && rest.size() >= 2 && rest[rest.size() - 2] == '_') {
        const int dlc = hexValue(rest.back());
        if (dlc < 9)
            return false;
        rawDlc = quint32(dlc);
        rest.chop(2);
    }
    const qsizetype maxBytes = entry.fd || entry.error ? TraceEntry::kMaxLength : kMaxClassicLength;
    if (rest.size() % 2 != 0 || rest.size() / 2 > maxBytes)
        return false;
    const int count = int(rest.size() / 2);
    for (int i = 0; i < count; ++i) {
        if (!parseByte(rest.sliced(2 * i, 2), entry.data[i]))
            return false;
    }
    if (entry.fd && !isFdLength(count))
        return false;
    entry.length = quint8(count);
    if (rawDlc != 0) {
        if (count != kMaxClassicLength)
            return false;
        entry.dlc = quint8(rawDlc);
    }
    return true;
}

// Interface names to bus numbers: "can3" is bus 3 unless another name took it; other names get
// the lowest free number in the order they appear. Names are told apart as text (two damaged
// names that show the same are one bus); the bytes of a name met before find its bus at once.
class BusNumbers
{
public:
    bool lookup(QByteArrayView name, quint8 &bus)
    {
        if (name == lastName) {
            bus = lastBus;
            return true;
        }
        // A log has a few interfaces: a look through them costs less than hashing a name.
        for (const auto &[bytes, number] : byBytes) {
            if (bytes == name) {
                lastName = bytes;
                lastBus = number;
                bus = number;
                return true;
            }
        }
        quint8 number = 0;
        if (!lookupText(decodeUtf8(name), number))
            return false;
        // Damaged names that only show alike are not all remembered.
        if (byBytes.size() < kMaxBuses * 4)
            byBytes.append({name.toByteArray(), number});
        lastName = name.toByteArray();
        lastBus = number;
        bus = number;
        return true;
    }

private:
    bool lookupText(const QString &name, quint8 &bus)
    {
        auto found = buses.constFind(name);
        if (found == buses.constEnd()) {
            if (buses.size() >= kMaxBuses)
                return false;
            qsizetype digits = 0;
            while (digits < name.size() && name[name.size() - 1 - digits].isDigit())
                ++digits;
            quint64 wanted = 0;
            int number = -1;
            if (digits > 0 && digits < 4 && parseUnsigned(QStringView(name).last(digits), wanted)
                && wanted < kMaxBuses && !taken.contains(int(wanted)))
                number = int(wanted);
            for (int n = 0; number < 0 && n < kMaxBuses; ++n) {
                if (!taken.contains(n))
                    number = n;
            }
            taken.insert(number);
            found = buses.insert(name, quint8(number));
        }
        bus = found.value();
        return true;
    }

    QHash<QString, quint8> buses;
    QList<QPair<QByteArray, quint8>> byBytes;
    QSet<int> taken;
    QByteArray lastName;
    quint8 lastBus = 0;
};

class CandumpSource : public TextTraceSource
{
public:
    using TextTraceSource::TextTraceSource;

private:
    bool readLine(QByteArrayView line, QList<TraceEntry> &frames) override
    {
        ++lineNumber;
        const QByteArrayView trimmedLine = trimmed(line);
        if (trimmedLine.isEmpty() || trimmedLine.startsWith('#'))
            return true;
        ByteWords words(trimmedLine);
        QByteArrayView stamp, name, frame, direction, extra;
        TraceEntry entry;
        quint64 us = 0;
        // A last line without its line break may be cut short and read as a shorter frame.
        const bool ok = lines.lineTerminated() && words.next(stamp) && words.next(name)
            && words.next(frame) && parseStamp(stamp, us) && parseFrame(frame, entry)
            && buses.lookup(name, entry.bus)
            && (!words.next(direction) || is(direction, "R") || is(direction, "T"))
            && !words.next(extra);
        if (!ok) {
            if (result.unreadableLines == 0)
                result.firstUnreadable
                    = QStringLiteral("line %1: %2").arg(lineNumber).arg(quoted(trimmedLine, line));
            ++result.unreadableLines;
            return true;
        }
        entry.isTx = is(direction, "T");
        if (!haveStart) {
            result.startUs = us;
            haveStart = true;
        }
        if (us < result.startUs)
            ++earlier;
        entry.time = us >= result.startUs ? us - result.startUs : 0;
        frames.append(entry);
        return true;
    }

    void finish() override
    {
        if (result.frameCount == 0 && result.unreadableLines == 0) {
            refuse(QStringLiteral("No candump frames (\"(seconds.micros) can0 123#11223344\") found."));
            return;
        }
        if (earlier > 0)
            result.notes.append(QStringLiteral("%1 frame(s) carried a time before the first frame's and are "
                                               "shown at the first frame's time.")
                                    .arg(earlier));
        result.ok = true;
        result.format = QStringLiteral("candump log");
    }

    BusNumbers buses;
    bool haveStart = false;
    qint64 earlier = 0;
    qint64 lineNumber = 0;
};

} // namespace

std::unique_ptr<TraceSource> makeCandumpSource(QIODevice &device, qsizetype blockBytes, TraceLoadResult &result)
{
    return std::make_unique<CandumpSource>(device, blockBytes, result);
}
