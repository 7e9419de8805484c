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
        out.append("date ").append(date).append('\n');
        out.append("base hex  timestamps absolute\n");
        out.append("internal events logged\n");
        out.append("// version 7.0.0\n");
        out.append("Begin Triggerblock ").append(date).append('\n');
        out.append("   0.000000 Start of measurement\n");
    }

    void appendTime(QByteArray &out, quint64 us)
    {
        us += options.startUs % kUsPerMs;
        const qsizetype start = out.size();
        appendDecimal(out, us / kUsPerSecond);
        out.append('.');
        appendDecimal(out, us % kUsPerSecond, 6);
        const qsizetype width = out.size() - start;
        if (width < 11)
            out.insert(start, 11 - width, ' ');
        out.append(' ');
    }

    static void appendId(QByteArray &out, const TraceEntry &entry)
    {
        appendHex(out, entry.id, 1);
        if (entry.extended)
            out.append('x');
    }

    bool append(const TraceEntry &entry, QByteArray &out) override
    {
        appendTime(out, entry.time);
        if (entry.error) {
            appendDecimal(out, quint64(entry.bus) + 1);
            out.append("  ErrorFrame\n");
            return true;
        }
        if (entry.fd) {
            out.append("CANFD ");
            appendDecimalWidth(out, quint64(entry.bus) + 1, 3);
            out.append(entry.isTx ? " Tx   " : " Rx   ");
            const qsizetype idStart = out.size();
            appendId(out, entry);
            padTo(out, idStart, 8);
            out.append(entry.brs ? "  1 " : "  0 ");
            out.append(entry.esi ? "1 " : "0 ");
            appendHex(out, tracetext::dlcOfLength(entry.length), 1);
            out.append(' ');
            appendDecimalWidth(out, entry.length, 2);
            out.append(' ');
            appendBytes(out, entry.data.data(), entry.length, ' ');
            // duration, bit count, flags, CRC, bit timings
            const quint32 flags
                = kFlagEdl | (entry.brs ? kFlagBrs : 0) | (entry.esi ? kFlagEsi : 0);
            out.append("        0    0 ");
            appendHex(out, flags, 8);
            out.append("        0        0        0        0        0\n");
            return true;
        }
        appendDecimal(out, quint64(entry.bus) + 1);
        out.append("  ");
        const qsizetype idStart = out.size();
        appendId(out, entry);
        padTo(out, idStart, 15);
        out.append(entry.isTx ? " Tx   " : " Rx   ");
        if (entry.rtr) {
            out.append("r ");
            appendHex(out, tracetext::dlcOfLength(entry.length), 1);
            out.append('\n');
            return true;
        }
        out.append("d ");
        appendHex(out, tracetext::wireDlcOf(entry), 1);
        if (entry.length > 0)
            out.append(' ');
        appendBytes(out, entry.data.data(), entry.length, ' ');
        out.append('\n');
        return true;
    }

    void trailer(QByteArray &out) override { out.append("End TriggerBlock\n"); }
};

} // namespace

std::unique_ptr<TraceFileWriter> makeAscTraceWriter(const TraceFileOptions &options)
{
    return std::make_unique<AscTraceWriter>(options);
}
