#pragma once

#include "candriver.h"
#include "pcanbasicapi.h"

#include <QMap>

class PcanInterface;

// The PEAK PCAN adapter family, reached through the PCAN-Basic library when it is installed.
// Without the library the driver exists but finds no channels.
class PcanDriver : public CanDriver
{
    Q_OBJECT

public:
    explicit PcanDriver(Backend *backend);
    // Deletes the channels (closing open ones) before the library is released.
    ~PcanDriver() override;

    QString name() const override;
    // False when the library is not loaded. Channels once found stay listed.
    bool rescan() override;

    // Channel name for a handle: "PCAN-USB1" to "PCAN-USB8" for the first eight USB
    // handles, "PCAN-<handle in hex>" for the others.
    static QString channelName(pcanbasic::Handle handle);

private:
    bool channelPresent(pcanbasic::Handle handle) const;

    QMap<pcanbasic::Handle, PcanInterface *> channels;
};
