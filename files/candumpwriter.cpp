// candump logs: "(seconds.micros) canN id#data" with exactly six decimals; "T" marks a frame this
// program sent, "R" one received, as newer can-utils write them.

#include "tracefilewriter.h"

#include "textwriting.h"

using namespace textwriting;

namespace {

constexpr quint64 kUsPerSecond = 1000000;
// CAN_ERR_FLAG | CAN_ERR_BUSERROR: an error frame whose class the source does not tell.
constexpr quint32 kErrorWord = 0x20000080;

class CandumpTraceWriter : public TraceFileWriter
{
public:
    using TraceFileWriter::TraceFileWriter;

protected:
    // Candump logs have no header, so nothing is written before the first frame.
    void header(QByteArray &) override { }

    bool append(const TraceEntry &entry, QByteArray &out) override
    {
        // The absolute time in microseconds splits into whole seconds and a six-digit remainder:
        // 1234567890 becomes (1234.567890).
        const quint64 us = options.startUs + entry.time;
        out.append('(');
        appendDecimal(out, us / kUsPerSecond);
        out.append('.');
        appendDecimal(out, us % kUsPerSecond, 6);
        out.append(") can");
        appendDecimal(out, entry.bus);
        out.append(' ');
        // An error frame prints the fixed error word as its identifier, at most 8 data bytes, and
        // no T or R mark.
        if (entry.error) {
            appendHex(out, kErrorWord, 8);
            out.append('#');
            appendBytes(out, entry.data.data(), qMin<int>(entry.length, 8), 0);
            out.append('\n');
            return true;
        }
        // Extended identifiers take 8 hex digits, standard ones 3.
        appendHex(out, entry.id, entry.extended ? 8 : 3);
        out.append('#');
        if (entry.fd) {
            out.append('#');
            // The flags digit after ## is 1 for BRS plus 2 for ESI, so both give 3.
            out.append(kHexUpper[(entry.brs ? 1 : 0) | (entry.esi ? 2 : 0)]);
            appendBytes(out, entry.data.data(), entry.length, 0);
        } else if (entry.rtr) {
            // A remote request shows its length digit only when that length is not zero.
            out.append('R');
            if (entry.length > 0)
                out.append(kHexUpper[qMin<int>(entry.length, 8)]);
        } else {
            appendBytes(out, entry.data.data(), entry.length, 0);
            // A classic 8-byte frame sent with a DLC of 9 to 15 adds _ and that DLC, as _C for 12.
            if (entry.length == 8 && entry.dlc > 8) {
                out.append('_');
                out.append(kHexUpper[entry.dlc & 0xF]);
            }
        }
        out.append(entry.isTx ? " T\n" : " R\n");
        return true;
    }
};

} // namespace

std::unique_ptr<TraceFileWriter> makeCandumpTraceWriter(const TraceFileOptions &options)
{
    return std::make_unique<CandumpTraceWriter>(options);
}
