// Vector ASC logs. The header says how numbers are written ("base hex" or "base dec") and how
// times count ("timestamps absolute": from the measurement start; "relative": from the event
// before). Frames are classic lines ("<t> <ch> <id>[x] Rx|Tx d <dlc> <bytes>", "r [<dlc>]"),
// CANFD lines and ErrorFrame lines; everything else is an event that is not a frame.

#include "tracereader.h"

#include "ascdate.h"
#include "tracecollector.h"
#include "tracetext.h"

using namespace tracetext;

namespace {

constexpr int kMaxChannel = 256;
// CANFD line flags.
constexpr quint32 kAscFlagRemote = 0x10;
constexpr quint32 kAscFlagEdl = 0x1000;

enum class Outcome { Frame, NonFrame, Skip, Unreadable };

struct AscState
{
    bool hex = true;
    bool relative = false;
    quint64 lastUs = 0;
};

bool parseNumber(QStringView word, bool hex, quint64 &value)
{
    if (!hex)
        return parseUnsigned(word, value);
    quint32 v = 0;
    if (word.size() > 8 || !parseHex32(word, v))
        return false;
    value = v;
    return true;
}

bool parseId(QStringView word, bool hex, TraceEntry &entry)
{
    entry.extended = word.endsWith(u'x') || word.endsWith(u'X');
    if (entry.extended)
        word.chop(1);
    quint64 id = 0;
    if (!parseNumber(word, hex, id) || id > kMaxExtendedId)
        return false;
    entry.id = quint32(id);
    return identifierFits(entry.id, entry.extended);
}

bool parseChannel(QStringView word, TraceEntry &entry)
{
    quint64 channel = 0;
    if (!parseUnsigned(word, channel) || channel < 1 || channel > kMaxChannel)
        return false;
    entry.bus = quint8(channel - 1);
    return true;
}

bool parseDirection(QStringView word, TraceEntry &entry)
{
    if (!is(word, u"Rx") && !is(word, u"Tx"))
        return false;
    entry.isTx = is(word, u"Tx");
    return true;
}

// count data bytes from the cursor, each one or two digits of the file's base.
bool parseData(WordCursor &words, bool hex, int count, TraceEntry &entry)
{
    QStringView word;
    for (int i = 0; i < count; ++i) {
        quint64 byte = 0;
        // Hexadecimal bytes are always two digits: one digit is a byte cut short.
        if (!words.next(word) || (hex ? word.size() != 2 : word.size() > 3)
            || !parseNumber(word, hex, byte) || byte > 0xFF)
            return false;
        entry.data[i] = quint8(byte);
    }
    entry.length = quint8(count);
    return true;
}

// "<ch> <id> <dir> d|r ..." after the time; the channel is already read.
Outcome readClassic(WordCursor &words, QStringView idWord, const AscState &state, TraceEntry &entry)
{
    QStringView word;
    if (!parseId(idWord, state.hex, entry) || !words.next(word))
        return Outcome::Unreadable;
    if (is(word, u"TxRq"))
        return Outcome::NonFrame;
    if (!parseDirection(word, entry) || !words.next(word))
        return Outcome::Unreadable;
    const bool remote = is(word, u"r") || is(word, u"R");
    if (!remote && !is(word, u"d") && !is(word, u"D"))
        return Outcome::Unreadable;
    quint64 dlc = 0;
    QStringView dlcWord;
    const bool haveDlc = words.next(dlcWord);
    // A remote line may end at "r" or go on with the frame's timing fields instead of a DLC.
    if (haveDlc && !parseNumber(dlcWord, state.hex, dlc)) {
        if (!remote)
            return Outcome::Unreadable;
        dlc = 0;
    }
    if ((!haveDlc && !remote) || dlc > kMaxDlc)
        return Outcome::Unreadable;
    if (dlc > quint64(kMaxClassicLength))
        entry.dlc = quint8(dlc);
    if (remote) {
        entry.rtr = true;
        entry.length = quint8(dlcLength(dlc, false));
        return Outcome::Frame;
    }
    return parseData(words, state.hex, dlcLength(dlc, false), entry) ? Outcome::Frame
                                                                     : Outcome::Unreadable;
}

// "CANFD <ch> <dir> <id> [<name>] <brs> <esi> <dlc> <length> <bytes> <duration> <bits> <flags> ..."
Outcome readCanFd(WordCursor &words, const AscState &state, TraceEntry &entry)
{
    QStringView word;
    if (!words.next(word) || !parseChannel(word, entry) || !words.next(word)
        || !parseDirection(word, entry) || !words.next(word))
        return Outcome::Unreadable;
    if (is(word, u"ErrorFrame")) {
        entry.error = true;
        entry.fd = true;
        return Outcome::Frame;
    }
    if (!parseId(word, state.hex, entry) || !words.next(word))
        return Outcome::Unreadable;
    // A symbolic name may stand between the identifier and the BRS bit.
    if (!is(word, u"0") && !is(word, u"1") && !words.next(word))
        return Outcome::Unreadable;
    if (!is(word, u"0") && !is(word, u"1"))
        return Outcome::Unreadable;
    entry.brs = is(word, u"1");
    if (!words.next(word) || (!is(word, u"0") && !is(word, u"1")))
        return Outcome::Unreadable;
    entry.esi = is(word, u"1");
    quint64 dlc = 0;
    quint64 length = 0;
    if (!words.next(word) || !parseNumber(word, true, dlc) || dlc > kMaxDlc || !words.next(word)
        || !parseUnsigned(word, length) || length > quint64(TraceEntry::kMaxLength))
        return Outcome::Unreadable;
    if (!parseData(words, state.hex, int(length), entry))
        return Outcome::Unreadable;
    // The flags (after the frame's duration and bit count) tell FD from classic and carry RTR;
    // a line without them is an FD frame.
    quint64 flags = kAscFlagEdl;
    QStringView duration, bits, flagWord;
    if (words.next(duration) && words.next(bits) && words.next(flagWord)) {
        quint32 value = 0;
        if (!parseHex32(flagWord, value))
            return Outcome::Unreadable;
        flags = value;
    }
    entry.fd = flags & kAscFlagEdl;
    if (entry.fd) {
        if (!isFdLength(qint64(length)) || dlcLength(dlc, true) != int(length))
            return Outcome::Unreadable;
        return Outcome::Frame;
    }
    entry.brs = entry.esi = false;
    entry.rtr = flags & kAscFlagRemote;
    if (entry.rtr) {
        entry.length = quint8(dlcLength(dlc, false));
    } else if (int(length) != dlcLength(dlc, false)) {
        return Outcome::Unreadable;
    }
    if (dlc > quint64(kMaxClassicLength))
        entry.dlc = quint8(dlc);
    return Outcome::Frame;
}

} // namespace

TraceLoadResult readAscTrace(QIODevice &device, const TraceReadOptions &options)
{
    TraceLoadResult result;
    FrameCollector frames(result, options);
    AscState state;
    bool sawHeader = false;
    bool haveStart = false;
    qint64 lineNumber = 0;
    LineReader lines(device, options.blockBytes, frames.blockEnd());
    QStringView line;
    auto nonFrame = [&](const QString &kind) {
        ++result.nonFrameLines;
        if (!result.nonFrameKinds.contains(kind))
            result.nonFrameKinds.append(kind);
    };
    auto unreadable = [&](QStringView trimmed) {
        if (result.unreadableLines == 0)
            result.firstUnreadable
                = QStringLiteral("line %1: %2").arg(lineNumber).arg(quotedLine(trimmed));
        ++result.unreadableLines;
    };
    while (lines.next(line)) {
        ++lineNumber;
        const QStringView trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(u"//"))
            continue;
        WordCursor words(trimmed);
        QStringView first;
        words.next(first);
        if (is(first, u"date")) {
            sawHeader = true;
            quint64 us = 0;
            if (!haveStart && parseAscDate(trimmed.sliced(4), us))
                result.startUs = us;
            continue;
        }
        if (is(first, u"base")) {
            sawHeader = true;
            QStringView word;
            while (words.next(word)) {
                if (is(word, u"hex") || is(word, u"dec"))
                    state.hex = is(word, u"hex");
                else if (is(word, u"absolute") || is(word, u"relative"))
                    state.relative = is(word, u"relative");
            }
            continue;
        }
        if (is(first, u"internal") || is(first, u"no") || is(first, u"End")) {
            sawHeader = true;
            continue;
        }
        if (is(first, u"Begin")) {
            sawHeader = true;
            QStringView block;
            quint64 us = 0;
            // "Begin Triggerblock <date>": the first block's start is the times' zero.
            if (words.next(block) && block.compare(u"Triggerblock", Qt::CaseInsensitive) == 0
                && !haveStart) {
                const qsizetype at = trimmed.indexOf(block) + block.size();
                if (parseAscDate(trimmed.sliced(at), us)) {
                    result.startUs = us;
                    haveStart = true;
                }
            }
            continue;
        }

        double seconds = 0;
        quint64 us = 0;
        if (!parseDouble(first, seconds) || !roundMicroseconds(seconds * 1e6, us)) {
            unreadable(trimmed);
            continue;
        }
        if (state.relative) {
            us += state.lastUs;
            state.lastUs = us;
        }
        TraceEntry entry;
        entry.time = us;
        QStringView second;
        if (!words.next(second)) {
            unreadable(trimmed);
            continue;
        }
        Outcome outcome = Outcome::Unreadable;
        QString kind;
        if (is(second, u"CANFD")) {
            outcome = readCanFd(words, state, entry);
            kind = QStringLiteral("CAN FD transmit requests");
        } else if (is(second, u"Start")) {
            outcome = Outcome::Skip; // "Start of measurement"
        } else if (second.front().isDigit()) {
            QStringView third;
            if (!parseChannel(second, entry) || !words.next(third)) {
                outcome = Outcome::Unreadable;
            } else if (is(third, u"ErrorFrame")) {
                entry.error = true;
                outcome = Outcome::Frame;
            } else if (third.endsWith(u':') || is(third, u"CAN") || is(third, u"Statistic")) {
                // "Statistic: ...", "Status: ...", "CAN 1 Status: ...", "SV: ..."
                outcome = Outcome::NonFrame;
                kind = QStringLiteral("bus statistics and status events");
            } else {
                outcome = readClassic(words, third, state, entry);
                kind = QStringLiteral("transmit requests");
            }
        } else {
            outcome = Outcome::NonFrame;
            kind = QStringLiteral("%1 events").arg(second.toString());
        }
        // A last line without its line break may be cut short and read as a shorter frame.
        if (outcome == Outcome::Frame && !lines.lineTerminated())
            outcome = Outcome::Unreadable;
        switch (outcome) {
        case Outcome::Frame:
            frames.add(entry);
            break;
        case Outcome::NonFrame:
            nonFrame(kind);
            break;
        case Outcome::Skip:
            break;
        case Outcome::Unreadable:
            unreadable(trimmed);
            break;
        }
    }
    if (lines.wasStopped()) {
        result.cancelled = true;
        return result;
    }
    if (result.frameCount == 0
        && (!sawHeader || (result.unreadableLines == 0 && result.nonFrameLines == 0))) {
        TraceLoadResult refused;
        refused.error = sawHeader
            ? QStringLiteral("The file has a Vector ASC header but no frames in it.")
            : QStringLiteral("No Vector ASC header (\"date\", \"base hex\") and no frames found.");
        return refused;
    }
    if (lines.readFailed())
        result.notes.append(
            QStringLiteral("Reading stopped at a read error; the frames before it are kept."));
    result.ok = true;
    result.format = QStringLiteral("Vector ASC");
    return result;
}
