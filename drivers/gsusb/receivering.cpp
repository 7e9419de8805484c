/*
 * Allocates the ring's storage without throwing, then moves events through it; when the write
 * index would meet the read index, push overwrites the oldest unread record.
 */
#include "receivering.h"

#include <new>

std::unique_ptr<ReceiveRing> ReceiveRing::create()
{
    std::unique_ptr<gsusb_event[]> records(new (std::nothrow) gsusb_event[kRecords]());
    if (!records)
        return nullptr;
    return std::unique_ptr<ReceiveRing>(new (std::nothrow) ReceiveRing(std::move(records)));
}

ReceiveRing::ReceiveRing(std::unique_ptr<gsusb_event[]> records)
    : records(std::move(records))
{ }

bool ReceiveRing::push(const gsusb_event &event)
{
    const std::size_t next = (writeIndex + 1) % kRecords;
    const bool dropped = next == readIndex;
    // For example, with kRecords 4, read 0 and write 3, next is 0, so record 0 is lost and read
    // moves to 1.
    if (dropped) {
        readIndex = (readIndex + 1) % kRecords;
        ++overflows;
    }
    records[writeIndex] = event;
    writeIndex = next;
    return dropped;
}

bool ReceiveRing::pop(gsusb_event &out)
{
    if (empty())
        return false;
    out = records[readIndex];
    readIndex = (readIndex + 1) % kRecords;
    return true;
}
