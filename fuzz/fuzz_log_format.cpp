// One log format's reader on arbitrary bytes (the format is fixed per target by
// RARO_FUZZ_FORMAT). Every frame it reports must be a possible CAN frame; for the text formats
// the result must not depend on where the blocks end (the first two bytes choose a block size).

#include "blocksplit.h"

#include <QBuffer>

#include <cstdint>

namespace {

TraceLoadResult readAs(const QByteArray &bytes, qsizetype blockBytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    TraceReadOptions options;
    options.blockBytes = blockBytes;
    return readTraceFormat(buffer, TraceFormat::RARO_FUZZ_FORMAT, options);
}

bool possible(const TraceEntry &e)
{
    if (e.length > TraceEntry::kMaxLength || e.id > (e.extended ? 0x1FFFFFFFu : 0x7FFu))
        return false;
    if (e.fd && !e.error)
        return e.length <= 8 || e.length == 12 || e.length == 16 || e.length == 20 || e.length == 24
            || e.length == 32 || e.length == 48 || e.length == 64;
    if (!e.error && e.length > 8)
        return false;
    return e.dlc == 0 || (e.dlc >= 9 && e.dlc <= 15 && e.length == 8 && !e.fd);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    BlockSplitInput input;
    if (!takeBlockSplitInput(data, size, input))
        return 0;
    const TraceLoadResult whole = readAs(input.bytes, kTraceBlockBytes);
    FUZZ_CHECK(whole.ok || !whole.error.isEmpty());
    for (const TraceEntry &e : whole.frames)
        FUZZ_CHECK(possible(e));
    const TraceFormat format = TraceFormat::RARO_FUZZ_FORMAT;
    if (format == TraceFormat::Asc || format == TraceFormat::Candump
        || format == TraceFormat::PcanTrc) {
        checkSameRead(whole, readAs(input.bytes, input.blockBytes));
    }
    return 0;
}
