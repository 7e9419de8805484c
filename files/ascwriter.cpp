// Vector ASC, as version 7 and later tools write it: hexadecimal, absolute times (seconds from
// the measurement start), classic lines, CANFD lines for CAN FD frames, ErrorFrame lines.

#include "tracefilewriter.h"

#include "ascdate.h"
#include "textwriting.h"
#include "tracetext.h"

using namespace textwriting;

namespace {

constexpr quint64 kUsPerSecond = 1000000;
constexpr quint64 kUsPerMs = 1000;
// CANFD line flags matching the reader: EDL marks an FD frame, and BRS and ESI are set beside it.
constexpr quint32 kFlagEdl = 0x1000;
constexpr quint32 kFlagBrs = 0x2000;
constexpr quint32 kFlagEsi = 0x4000;

class AscTraceWriter : public TraceFileWriter
{
public:
    using TraceFileWriter::TraceFileWriter;
    bool wantsTextMode() const override { return true; }

protected:
    void header(QByteArray &out) override
    {
        // The header date has millisecond precision: the times below count from it.
        const QByteArray date = ascDateText(options.startUs);
        // The date line and the triggerblock get the same text, so a reader takes the same start
        // from either.
        out.append("date ").append(date).append('\n');
        out.append("base hex  timestamps absolute\n");
        out.append("internal events logged\n");
        out.append("// version 7.0.0\n");
        out.append("Begin Triggerblock ").append(date).append('\n');
        out.append("   0.000000 Start of measurement\n");
    }

    void appendTime(LineBuilder &line, quint64 us)
    {
        // Times count from the header date, which is cut to milliseconds, so the start's
        // sub-millisecond part is added back: a start ending in 456 us plus a frame at 1000 us is
        // written as 0.001456.
        us += options.startUs % kUsPerMs;
        const int start = line.mark();
        line.decimal(us / kUsPerSecond);
        line.put('.');
        line.decimal(us % kUsPerSecond, 6);
        // Right-aligns the time in 11 characters, like "   0.000000" in the header.
        line.alignRight(start, 11);
        line.put(' ');
    }

    static void appendId(LineBuilder &line, const TraceEntry &entry)
    {
        line.hex(entry.id, 1);
        if (entry.extended)
            line.put('x');
    }

    bool append(const TraceEntry &entry, QByteArray &out) override
    {
        LineBuilder line;
        appendTime(line, entry.time);
        if (entry.error) {
            // Channels are written 1-based, so bus 0 is written as channel 1.
            line.decimal(quint64(entry.bus) + 1);
            line.put("  ErrorFrame\n");
        } else if (entry.fd) {
            line.put("CANFD ");
            line.decimalWidth(quint64(entry.bus) + 1, 3);
            line.put(entry.isTx ? " Tx   " : " Rx   ", 6);
            const int idStart = line.mark();
            appendId(line, entry);
            line.padTo(idStart, 8);
            line.put(entry.brs ? "  1 " : "  0 ", 4);
            line.put(entry.esi ? "1 " : "0 ", 2);
            // The DLC column is one hex digit derived from the length, so 64 bytes give f, and the
            // reader reads this column as hex.
            line.hex(tracetext::dlcOfLength(entry.length), 1);
            line.put(' ');
            line.decimalWidth(entry.length, 2);
            line.put(' ');
            line.bytes(entry.data.data(), entry.length, ' ');
            // duration, bit count, flags, CRC, bit timings
            const quint32 flags = kFlagEdl | (entry.brs ? kFlagBrs : 0) | (entry.esi ? kFlagEsi : 0);
            // Duration and bit count are written as 0; the reader only needs them present in order
            // to reach the flags.
            line.put("        0    0 ");
            line.hex(flags, 8);
            line.put("        0        0        0        0        0\n");
        } else {
            line.decimal(quint64(entry.bus) + 1);
            line.put("  ");
            const int idStart = line.mark();
            appendId(line, entry);
            line.padTo(idStart, 15);
            line.put(entry.isTx ? " Tx   " : " Rx   ", 6);
            if (entry.rtr) {
                // A remote line has a DLC taken from the length and no data bytes.
                line.put("r ");
                line.hex(tracetext::dlcOfLength(entry.length), 1);
            } else {
                line.put("d ");
                // The DLC comes from wireDlcOf(entry); when reading, DLCs above kMaxClassicLength
                // are kept in entry.dlc.
                line.hex(tracetext::wireDlcOf(entry), 1);
                // No space follows the DLC when there are no bytes, so an empty frame's line ends
                // "d 0".
                if (entry.length > 0)
                    line.put(' ');
                line.bytes(entry.data.data(), entry.length, ' ');
            }
            line.put('\n');
        }
        line.appendTo(out);
        return true;
    }

    bool holdsNotes() const override { return true; }
    // A comment line: ASC readers skip "//" lines wherever they stand.
    void appendNote(quint64, const QByteArray &text, QByteArray &out) override
    {
        // oneLine keeps the note on a single line, so all of it stays inside the comment.
        out.append("// ").append(oneLine(text)).append('\n');
    }

    // Closes the block that the header's Begin Triggerblock opened.
    void trailer(QByteArray &out) override { out.append("End TriggerBlock\n"); }
};

} // namespace

std::unique_ptr<TraceFileWriter> makeAscTraceWriter(const TraceFileOptions &options)
{
    return std::make_unique<AscTraceWriter>(options);
}
