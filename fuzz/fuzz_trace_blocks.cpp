// The trace readers decode a file a block at a time; where the blocks end must not change what
// is read. The first two input bytes choose a block size, the rest is the file.

#include "blocksplit.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    BlockSplitInput input;
    if (!takeBlockSplitInput(data, size, input))
        return 0;
    checkSameRead(parseTraceData(input.bytes, kTraceBlockBytes),
                  parseTraceData(input.bytes, input.blockBytes));
    return 0;
}
