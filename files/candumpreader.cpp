// candump logs (can-utils "candump -l"): "(1436509052.249713) can0 123#DEADBEEF", one frame a
// line. "123##<flags><data>" is CAN FD (flags: 1 BRS, 2 ESI), "123#R" a remote request
// ("123#R5" with its DLC), an identifier with bit 29 an error frame, "..._<dlc>" a classic
// frame's DLC of 9 to 15. A trailing "R" or "T" gives the direction (newer can-utils).

#include "tracereader.h"

#include "tracecollector.h"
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
bool parseStamp(QStringView word, quint64 &us)
{
    if (word.size() < 3 || word.front() != u'(' || word.back() != u')')
        return false;
    word = word.sliced(1, word.size() - 2);
    const qsizetype dot = word.indexOf(u'.');
    quint64 seconds = 0;
    if (dot <= 0 || !parseUnsigned(word.first(dot), seconds) || seconds > 18000000000ull)
        return false;
    QStringView fraction = word.sliced(dot + 1);
    if (fraction.isEmpty() || fraction.size() > 9)
        return false;
    quint64 micros = 0;
    int digits = 0;
    for (QChar c : fraction) {
        if (!c.isDigit() || c.unicode() > u'9')
            return false;
        if (digits < 6)
            micros = micros * 10 + quint64(c.unicode() - u'0');
        ++digits;
    }
    for (; digits < 6; ++digits)
        micros *= 10;
    us = seconds * 1000000 + micros;
    return true;
}

bool parseFrame(QStringView frame, TraceEntry &entry)
{
    const qsizetype hash = frame.indexOf(u'#');
    if (hash <= 0)
        return false;
    const QStringView idText = frame.first(hash);
    if (idText.size() != 3 && idText.size() != 8)
        return false;
    quint32 word = 0;
    if (!parseHex32(idText, word))
        return false;
    QStringView rest = frame.sliced(hash + 1);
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
    if (!entry.error && rest.startsWith(u'#')) {
        const int flags = rest.size() >= 2 ? hexValue(rest[1].unicode()) : -1;
        if (flags < 0)
            return false;
        entry.fd = true;
        entry.brs = flags & kCanFdBrs;
        entry.esi = flags & kCanFdEsi;
        rest = rest.sliced(2);
    }
    if (!entry.fd && !entry.error && (rest.startsWith(u'R') || rest.startsWith(u'r'))) {
        entry.rtr = true;
        quint64 dlc = 0;
        if (rest.size() > 1 && (rest.size() != 2 || !parseUnsigned(rest.sliced(1), dlc) || dlc > 8))
            return false;
        entry.length = quint8(dlc);
        return true;
    }
    // A classic 8-byte frame with a DLC of 9 to 15: "...88_E".
    quint32 rawDlc = 0;
    if (!entry.fd && rest.size() >= 2 && rest[rest.size() - 2] == u'_') {
        const int dlc = hexValue(rest.back().unicode());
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
// the lowest free number in the order they appear.
class BusNumbers
{
public:
    bool lookup(QStringView name, quint8 &bus)
    {
        if (name == lastName) {
            bus = lastBus;
            return true;
        }
        auto found = buses.constFind(name.toString());
        if (found == buses.constEnd()) {
            if (buses.size() >= kMaxBuses)
                return false;
            qsizetype digits = 0;
            while (digits < name.size() && name[name.size() - 1 - digits].isDigit())
                ++digits;
            quint64 wanted = 0;
            int number = -1;
            if (digits > 0 && digits < 4 && parseUnsigned(name.last(digits), wanted)
                && wanted < kMaxBuses && !taken.contains(int(wanted)))
                number = int(wanted);
            for (int n = 0; number < 0 && n < kMaxBuses; ++n) {
                if (!taken.contains(n))
                    number = n;
            }
            taken.insert(number);
            found = buses.insert(name.toString(), quint8(number));
        }
        lastName = found.key();
        lastBus = found.value();
        bus = lastBus;
        return true;
    }

private:
    QHash<QString, quint8> buses;
    QSet<int> taken;
    QString lastName;
    quint8 lastBus = 0;
};

} // namespace

TraceLoadResult readCandumpTrace(QIODevice &device, const TraceReadOptions &options)
{
    TraceLoadResult result;
    FrameCollector frames(result, options);
    BusNumbers buses;
    bool haveStart = false;
    qint64 earlier = 0;
    qint64 lineNumber = 0;
    LineReader lines(device, options.blockBytes, frames.blockEnd());
    QStringView line;
    while (lines.next(line)) {
        ++lineNumber;
        const QStringView trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(u'#'))
            continue;
        WordCursor words(trimmed);
        QStringView stamp, name, frame, direction, extra;
        TraceEntry entry;
        quint64 us = 0;
        // A last line without its line break may be cut short and read as a shorter frame.
        const bool ok = lines.lineTerminated() && words.next(stamp) && words.next(name)
            && words.next(frame) && parseStamp(stamp, us) && parseFrame(frame, entry)
            && buses.lookup(name, entry.bus)
            && (!words.next(direction) || is(direction, u"R") || is(direction, u"T"))
            && !words.next(extra);
        if (!ok) {
            if (result.unreadableLines == 0)
                result.firstUnreadable
                    = QStringLiteral("line %1: %2").arg(lineNumber).arg(quotedLine(trimmed));
            ++result.unreadableLines;
            continue;
        }
        entry.isTx = is(direction, u"T");
        if (!haveStart) {
            result.startUs = us;
            haveStart = true;
        }
        if (us < result.startUs)
            ++earlier;
        entry.time = us >= result.startUs ? us - result.startUs : 0;
        frames.add(entry);
    }
    if (lines.wasStopped()) {
        result.cancelled = true;
        return result;
    }
    if (result.frameCount == 0 && result.unreadableLines == 0) {
        TraceLoadResult refused;
        refused.error
            = QStringLiteral("No candump frames (\"(seconds.micros) can0 123#11223344\") found.");
        return refused;
    }
    if (earlier > 0)
        result.notes.append(
            QStringLiteral("%1 frame(s) carried a time before the first frame's and are "
                           "shown at the first frame's time.")
                .arg(earlier));
    result.ok = true;
    result.format = QStringLiteral("candump log");
    return result;
}
