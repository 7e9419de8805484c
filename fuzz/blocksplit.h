#pragma once

// The block-split check of the text readers: the first two input bytes choose a block size
// (1 to 512), the rest is the file; read whole and in blocks of that size, the results agree.

#include "fuzzcheck.h"
#include "tracereader.h"

#include <cstdint>

struct BlockSplitInput
{
    qsizetype blockBytes = 0;
    QByteArray bytes; // refers to the fuzzer's data
};

// False when the input is too short to choose a block size.
inline bool takeBlockSplitInput(const std::uint8_t *data, std::size_t size, BlockSplitInput &input)
{
    if (size < 2)
        return false;
    input.blockBytes = 1 + ((qsizetype(data[0]) << 8) | data[1]) % 512;
    input.bytes
        = QByteArray::fromRawData(reinterpret_cast<const char *>(data + 2), qsizetype(size - 2));
    return true;
}

inline void checkSameRead(const TraceLoadResult &whole, const TraceLoadResult &split)
{
    FUZZ_CHECK(whole.ok == split.ok);
    FUZZ_CHECK(whole.error == split.error);
    FUZZ_CHECK(whole.format == split.format);
    FUZZ_CHECK(whole.frames == split.frames);
    FUZZ_CHECK(whole.nonFrameLines == split.nonFrameLines);
    FUZZ_CHECK(whole.nonFrameKinds == split.nonFrameKinds);
    FUZZ_CHECK(whole.unreadableLines == split.unreadableLines);
    FUZZ_CHECK(whole.firstUnreadable == split.firstUnreadable);
    FUZZ_CHECK(whole.startUs == split.startUs);
}
