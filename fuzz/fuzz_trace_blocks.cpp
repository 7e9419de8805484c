// The trace readers decode a file a block at a time; where the blocks end must not change what
// is read. The first two input bytes choose a block size, the rest is the file.

#include "fuzzcheck.h"
#include "tracereader.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 2)
        return 0;
    const qsizetype blockBytes = 1 + ((qsizetype(data[0]) << 8) | data[1]) % 512;
    const QByteArray bytes
        = QByteArray::fromRawData(reinterpret_cast<const char *>(data + 2), qsizetype(size - 2));

    const TraceLoadResult whole = parseTraceData(bytes, kTraceBlockBytes);
    const TraceLoadResult split = parseTraceData(bytes, blockBytes);
    FUZZ_CHECK(whole.ok == split.ok);
    FUZZ_CHECK(whole.error == split.error);
    FUZZ_CHECK(whole.format == split.format);
    FUZZ_CHECK(whole.frames == split.frames);
    FUZZ_CHECK(whole.nonFrameLines == split.nonFrameLines);
    FUZZ_CHECK(whole.nonFrameKinds == split.nonFrameKinds);
    FUZZ_CHECK(whole.unreadableLines == split.unreadableLines);
    FUZZ_CHECK(whole.firstUnreadable == split.firstUnreadable);
    return 0;
}
