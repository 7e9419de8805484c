// Vector ASC logs. The header says how numbers are written ("base hex" or "base dec") and how
// times count ("timestamps absolute": from the measurement start; "relative": from the event
// before). Frames are classic lines ("<t> <ch> <id>[x] Rx|Tx d <dlc> <bytes>", "r [<dlc>]"),
// CANFD lines and ErrorFrame lines; everything else is an event that is not a frame.

#include "tracereader.h"

#include "ascdate.h"
#include "tracesource.h"
#include "tracetext.h"

using namespace tracetext;

namespace {

// Channels are written 1-based, so parseChannel maps 1 to 256 onto bus 0 to 255.
constexpr int kMaxChannel = 256;
// CANFD line flags.
constexpr quint32 kAscFlagRemote = 0x10;
constexpr quint32 kAscFlagEdl = 0x1000;

// How a timed line ends: a frame to keep, an event counted as a non-frame, a line ignored without
// counting, or a line counted as unreadable.
enum class Outcome { Frame, NonFrame, Skip, Unreadable };

// Settings from the "base" header line plus the running total for relative times; the defaults are
// hex and absolute until a base line changes them.
struct AscState
{
    bool hex = true;
    bool relative = false;
    quint64 lastUs = 0;
};

// In hex, more than 8 digits is refused before parseHex32, so the value fits 32 bits; decimal
// words go to parseUnsigned.
bool parseNumber(QByteArrayView word, bool hex, quint64 &value)
{
    if (!hex)
        return parseUnsigned(word, value);
    quint32 v = 0;
    if (word.size() > 8 || !parseHex32(word, v))
        return false;
    value = v;
    return true;
}

bool parseId(QByteArrayView word, bool hex, TraceEntry &entry)
{
    // A trailing x or X marks an extended identifier, so "18FF00x" is extended 0x18FF00.
    entry.extended = word.endsWith('x') || word.endsWith('X');
    if (entry.extended)
        word.chop(1);
    quint64 id = 0;
    if (!parseNumber(word, hex, id) || id > kMaxExtendedId)
        return false;
    entry.id = quint32(id);
    // The value and the extended flag must also agree under identifierFits.
    return identifierFits(entry.id, entry.extended);
}

bool parseChannel(QByteArrayView word, TraceEntry &entry)
{
    quint64 channel = 0;
    if (!parseUnsigned(word, channel) || channel < 1 || channel > kMaxChannel)
        return false;
    entry.bus = quint8(channel - 1);
    return true;
}

bool parseDirection(QByteArrayView word, TraceEntry &entry)
{
    if (!is(word, "Rx") && !is(word, "Tx"))
        return false;
    entry.isTx = is(word, "Tx");
    return true;
}

// count data bytes from the cursor, each one or two digits of the file's base.
bool parseData(ByteWords &words, bool hex, int count, TraceEntry &entry)
{
    QByteArrayView word;
    for (int i = 0; i < count; ++i) {
        quint64 byte = 0;
        // Hexadecimal bytes are always two digits: one digit is a byte cut short.
        if (!words.next(word) || (hex ? word.size() != 2 : word.size() > 3)
            || !parseNumber(word, hex, byte) || byte > 0xFF)
            return false;
        entry.data[i] = quint8(byte);
    }
    // The length is set only once every byte has parsed; on failure the line is counted
    // unreadable.
    entry.length = quint8(count);
    return true;
}

// "<ch> <id> <dir> d|r ..." after the time; the channel is already read.
Outcome readClassic(ByteWords &words, QByteArrayView idWord, const AscState &state, TraceEntry &entry)
{
    QByteArrayView word;
    if (!parseId(idWord, state.hex, entry) || !words.next(word))
        return Outcome::Unreadable;
    // TxRq lines are transmit requests, counted as events and not as frames.
    if (is(word, "TxRq"))
        return Outcome::NonFrame;
    if (!parseDirection(word, entry) || !words.next(word))
        return Outcome::Unreadable;
    const bool remote = is(word, "r") || is(word, "R");
    if (!remote && !is(word, "d") && !is(word, "D"))
        return Outcome::Unreadable;
    quint64 dlc = 0;
    QByteArrayView dlcWord;
    const bool haveDlc = words.next(dlcWord);
    // A remote line may end at "r" or go on with the frame's timing fields instead of a DLC.
    if (haveDlc && !parseNumber(dlcWord, state.hex, dlc)) {
        if (!remote)
            return Outcome::Unreadable;
        dlc = 0;
    }
    // A data line with no DLC is unreadable, while a remote line that ends at "r" has DLC 0.
    if ((!haveDlc && !remote) || dlc > kMaxDlc)
        return Outcome::Unreadable;
    // entry.dlc is set only for DLCs above kMaxClassicLength; dlcLength(dlc, false) gives the
    // number of bytes actually carried.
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
Outcome readCanFd(ByteWords &words, const AscState &state, TraceEntry &entry)
{
    QByteArrayView word;
    if (!words.next(word) || !parseChannel(word, entry) || !words.next(word)
        || !parseDirection(word, entry) || !words.next(word))
        return Outcome::Unreadable;
    // An FD ErrorFrame line has no identifier or data after the direction.
    if (is(word, "ErrorFrame")) {
        entry.error = true;
        entry.fd = true;
        return Outcome::Frame;
    }
    if (!parseId(word, state.hex, entry) || !words.next(word))
        return Outcome::Unreadable;
    // A symbolic name may stand between the identifier and the BRS bit.
    if (!is(word, "0") && !is(word, "1") && !words.next(word))
        return Outcome::Unreadable;
    if (!is(word, "0") && !is(word, "1"))
        return Outcome::Unreadable;
    entry.brs = is(word, "1");
    if (!words.next(word) || (!is(word, "0") && !is(word, "1")))
        return Outcome::Unreadable;
    entry.esi = is(word, "1");
    quint64 dlc = 0;
    quint64 length = 0;
    // The DLC column is always read as hexadecimal ("f" for 15), whatever the file's base, while
    // the length column is decimal.
    if (!words.next(word) || !parseNumber(word, true, dlc) || dlc > kMaxDlc || !words.next(word)
        || !parseUnsigned(word, length) || length > quint64(TraceEntry::kMaxLength))
        return Outcome::Unreadable;
    if (!parseData(words, state.hex, int(length), entry))
        return Outcome::Unreadable;
    // The flags (after the frame's duration and bit count) tell FD from classic and carry RTR;
    // a line without them is an FD frame.
    quint64 flags = kAscFlagEdl;
    QByteArrayView duration, bits, flagWord;
    // The flags count only when all three trailing fields are present; a line that stops earlier
    // keeps EDL and stays FD.
    if (words.next(duration) && words.next(bits) && words.next(flagWord)) {
        quint32 value = 0;
        if (!parseHex32(flagWord, value))
            return Outcome::Unreadable;
        flags = value;
    }
    entry.fd = flags & kAscFlagEdl;
    if (entry.fd) {
        // An FD frame needs a valid FD length that matches its DLC, such as DLC 13 with length 32.
        if (!isFdLength(qint64(length)) || dlcLength(dlc, true) != int(length))
            return Outcome::Unreadable;
        return Outcome::Frame;
    }
    // A classic frame inside a CANFD line cannot have BRS or ESI, so both are cleared.
    entry.brs = entry.esi = false;
    entry.rtr = flags & kAscFlagRemote;
    if (entry.rtr) {
        // A remote frame takes its length from the DLC, while a data frame's byte count must equal
        // the DLC's length.
        entry.length = quint8(dlcLength(dlc, false));
    } else if (int(length) != dlcLength(dlc, false)) {
        return Outcome::Unreadable;
    }
    if (dlc > quint64(kMaxClassicLength))
        entry.dlc = quint8(dlc);
    return Outcome::Frame;
}

} // namespace

namespace {

// Reads an ASC file one line at a time through TextTraceSource. Header lines set the base, the
// time mode and the start time; timed lines become frames or counted events; finish decides
// whether the file is accepted.
class AscSource : public TextTraceSource
{
public:
    using TextTraceSource::TextTraceSource;

private:
    void unreadable(QByteArrayView trimmedLine, QByteArrayView line)
    {
        // Only the first unreadable line is kept, quoted with its line number; later ones are only
        // counted.
        if (result.unreadableLines == 0)
            result.firstUnreadable = QStringLiteral("line %1: %2").arg(lineNumber).arg(quoted(trimmedLine, line));
        ++result.unreadableLines;
    }

    // "Begin Triggerblock <date>": the first block's start is the times' zero.
    void beginBlock(ByteWords &words)
    {
        QByteArrayView block;
        // Once a triggerblock date has been taken, later Begin lines are ignored; that date
        // overrides one from an earlier date line.
        if (haveStart || !words.next(block))
            return;
        // ASCII words are compared as bytes, and any other word is first decoded from UTF-8.
        const bool ascii = isAscii(block.data(), block.size());
        const bool trigger = ascii ? block.size() == 12 && QByteArrayView("triggerblock").compare(block, Qt::CaseInsensitive) == 0
                                   : decodeUtf8(block).compare(u"Triggerblock", Qt::CaseInsensitive) == 0;
        quint64 us = 0;
        if (trigger && parseAscDate(decodeUtf8(words.rest()), us)) {
            result.startUs = us;
            haveStart = true;
        }
    }

    bool readLine(QByteArrayView line, QList<TraceEntry> &frames) override
    {
        ++lineNumber;
        const QByteArrayView trimmedLine = trimmed(line);
        // Blank lines and // comments are skipped without being counted.
        if (trimmedLine.isEmpty() || startsWith(trimmedLine, "//"))
            return true;
        ByteWords words(trimmedLine);
        QByteArrayView first;
        words.next(first);
        if (is(first, "date")) {
            sawHeader = true;
            quint64 us = 0;
            // The date line gives the start only while no triggerblock date has been seen;
            // sliced(4) drops "date" and keeps the rest.
            if (!haveStart && parseAscDate(decodeUtf8(trimmedLine.sliced(4)), us))
                result.startUs = us;
            return true;
        }
        if (is(first, "base")) {
            sawHeader = true;
            QByteArrayView word;
            // Each word may set either the base or the time mode, so "base hex  timestamps
            // absolute" sets both, and unknown words are ignored.
            while (words.next(word)) {
                if (is(word, "hex") || is(word, "dec"))
                    state.hex = is(word, "hex");
                else if (is(word, "absolute") || is(word, "relative"))
                    state.relative = is(word, "relative");
            }
            return true;
        }
        if (is(first, "internal") || is(first, "no") || is(first, "End")) {
            sawHeader = true;
            return true;
        }
        if (is(first, "Begin")) {
            sawHeader = true;
            beginBlock(words);
            return true;
        }

        double seconds = 0;
        quint64 us = 0;
        // parsePlainTimeUs is tried first; otherwise the time is read as a double, scaled by 1e6
        // and rounded, and a failure makes the line unreadable.
        if (!parsePlainTimeUs(first, 6, us)
            && (!parseDouble(first, seconds) || !roundMicroseconds(seconds * 1e6, us))) {
            unreadable(trimmedLine, line);
            return true;
        }
        // Relative times add to the previous timed line, whatever kind of line it was: 0.1
        // followed by 0.2 gives 100000 and then 300000 us.
        if (state.relative) {
            us += state.lastUs;
            state.lastUs = us;
        }
        TraceEntry entry;
        entry.time = us;
        QByteArrayView second;
        if (!words.next(second)) {
            unreadable(trimmedLine, line);
            return true;
        }
        Outcome outcome = Outcome::Unreadable;
        const char *kind = nullptr;
        QString otherKind;
        if (is(second, "CANFD")) {
            outcome = readCanFd(words, state, entry);
            kind = "CAN FD transmit requests";
        } else if (is(second, "Start")) {
            outcome = Outcome::Skip; // "Start of measurement"
        } else if (startsWithDigit(second)) {
            QByteArrayView third;
            if (!parseChannel(second, entry) || !words.next(third)) {
                outcome = Outcome::Unreadable;
            } else if (is(third, "ErrorFrame")) {
                entry.error = true;
                outcome = Outcome::Frame;
            } else if (third.endsWith(':') || is(third, "CAN") || is(third, "Statistic")) {
                // "Statistic: ...", "Status: ...", "CAN 1 Status: ...", "SV: ..."
                outcome = Outcome::NonFrame;
                kind = "bus statistics and status events";
            } else {
                outcome = readClassic(words, third, state, entry);
                kind = "transmit requests";
            }
        } else {
            // Any other second word names an event type, counted under that name.
            outcome = Outcome::NonFrame;
            otherKind = QStringLiteral("%1 events").arg(decodeUtf8(second));
        }
        // A last line without its line break may be cut short and read as a shorter frame.
        if (outcome == Outcome::Frame && !lines.lineTerminated())
            outcome = Outcome::Unreadable;
        switch (outcome) {
        case Outcome::Frame:
            frames.append(entry);
            break;
        case Outcome::NonFrame:
            nonFrame(kind ? QString::fromLatin1(kind) : otherKind);
            break;
        case Outcome::Skip:
            break;
        case Outcome::Unreadable:
            unreadable(trimmedLine, line);
            break;
        }
        return true;
    }

    void finish() override
    {
        // A file with no frames is refused unless a header was seen and some lines were events or
        // unreadable; in that case it loads with zero frames and its counts.
        if (result.frameCount == 0
            && (!sawHeader || (result.unreadableLines == 0 && result.nonFrameLines == 0))) {
            refuse(sawHeader ? QStringLiteral("The file has a Vector ASC header but no frames in it.")
                             : QStringLiteral("No Vector ASC header (\"date\", \"base hex\") and no frames found."));
            return;
        }
        // A read error does not refuse the file; the frames read before it are kept and a note is
        // added.
        if (lines.readFailed())
            result.notes.append(QStringLiteral("Reading stopped at a read error; the frames before it are kept."));
        result.ok = true;
        result.format = QStringLiteral("Vector ASC");
    }

    AscState state;
    bool sawHeader = false;
    bool haveStart = false;
    // Counts every line, blank and comment lines included, so messages refer to the file's own
    // line numbers.
    qint64 lineNumber = 0;
};

} // namespace

std::unique_ptr<TraceSource> makeAscSource(QIODevice &device, qsizetype blockBytes, TraceLoadResult &result)
{
    return std::make_unique<AscSource>(device, blockBytes, result);
}
