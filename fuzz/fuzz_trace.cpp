// The trace readers: any bytes through format detection, and through the CSV and the PCAN
// .trc reader directly, so every reader sees every input whatever the detection decides.

#include "fuzzcheck.h"
#include "tracereader.h"

#include <cstdint>

namespace {

// What any result must look like: a refused file has an error and no frames; a read file holds
// only frames a CAN bus can carry.
void checkResult(const TraceLoadResult &result)
{
    if (!result.ok) {
        FUZZ_CHECK(!result.error.isEmpty());
        FUZZ_CHECK(result.frames.isEmpty());
        return;
    }
    FUZZ_CHECK(!result.format.isEmpty());
    FUZZ_CHECK(result.unreadableLines >= 0 && result.nonFrameLines >= 0);
    FUZZ_CHECK((result.unreadableLines == 0) == result.firstUnreadable.isEmpty()
        || result.unreadableLines > 0);
    FUZZ_CHECK(result.nonFrameKinds.size() <= result.nonFrameLines);
    for (const TraceEntry &entry : result.frames) {
        FUZZ_CHECK(entry.length <= TraceEntry::kMaxLength);
        if (!entry.fd && !entry.error)
            FUZZ_CHECK(entry.length <= 8);
        FUZZ_CHECK(entry.id <= (entry.extended ? 0x1FFFFFFFu : 0x7FFu) || entry.error);
        FUZZ_CHECK(!entry.brs || entry.fd);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes
        = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    checkResult(parseTraceData(bytes, QStringLiteral("fuzz.trc")));
    checkResult(readCsvTrace(bytes));
    checkResult(readPcanTrace(bytes));
    return 0;
}
