#pragma once

// A channel that is open or closed at the test's word and keeps every frame it was handed.
// sendMessage may run on the cyclic-sender thread while the test thread reads the record.

#include "stubinterface.h"

#include <QList>
#include <QMutex>
#include <QMutexLocker>

#include <atomic>

class RecordingChannel : public StubInterface
{
public:
    bool isOpen() const override { return open.load(); }
    bool confirmsSends() const override { return confirms.load(); }
    bool sendMessage(const CanMessage &msg) override
    {
        QMutexLocker lock(&sentLock);
        attempts.append(msg);
        return accept.load();
    }

    QList<CanMessage> sent() const
    {
        QMutexLocker lock(&sentLock);
        return attempts;
    }
    qsizetype sentCount() const
    {
        QMutexLocker lock(&sentLock);
        return attempts.size();
    }

    std::atomic<bool> open { true };
    std::atomic<bool> accept { true };
    // Like a gs_usb channel: sends count as sent only once their echo is reported.
    std::atomic<bool> confirms { false };

private:
    mutable QMutex sentLock;
    QList<CanMessage> attempts; // guarded by sentLock; every frame handed over, accepted or not
};
