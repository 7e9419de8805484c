#pragma once

#include "gsusb.h"

#include <cstddef>
#include <cstdint>
#include <memory>

// The receive queue of one channel: kRecords event records, of which at most kUsable hold
// unread events (one slot stays free to tell full from empty). A full ring drops its oldest record and
// counts it, so reception never stops for a slow reader. Not synchronised by itself: the
// device lock guards every call.
class ReceiveRing
{
public:
    static constexpr std::size_t kRecords = GSUSB_RING_RECORDS;
    static constexpr std::size_t kUsable = kRecords - 1;

    // Null when the records cannot be allocated.
    static std::unique_ptr<ReceiveRing> create();

    // Stores a copy of the event; returns true when the oldest unread record had to go.
    bool push(const gsusb_event &event);
    // Copies out and removes the oldest record; false when empty.
    bool pop(gsusb_event &out);

    bool empty() const { return readIndex == writeIndex; }
    std::size_t size() const { return (writeIndex + kRecords - readIndex) % kRecords; }
    std::uint64_t overflowCount() const { return overflows; }

private:
    explicit ReceiveRing(std::unique_ptr<gsusb_event[]> records);

    std::unique_ptr<gsusb_event[]> records;
    std::size_t writeIndex = 0;
    std::size_t readIndex = 0;
    std::uint64_t overflows = 0;
};
