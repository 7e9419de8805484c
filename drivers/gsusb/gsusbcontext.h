#pragma once

// The library context behind gsusb_context (one per gs_usb driver): the libusb context and
// the event thread that services it.

#include "gsusb.h"
#include "threadsafety.h"

#include <atomic>
#include <condition_variable>
#include <thread>

struct libusb_context;

struct gsusb_context
{
    libusb_context *usb = nullptr;
    std::thread eventThread;
    // 1 while the event thread must keep running; cleared by gsusb_exit.
    std::atomic<int> running { 0 };
    // The event thread exists and must be joined (only touched by init and exit).
    bool threadStarted = false;

    // The event thread reports its end here, so that exit can bound its wait.
    Mutex finishLock;
    std::condition_variable finishedCondition;
    bool finished GUARDED_BY(finishLock) = false;
};
