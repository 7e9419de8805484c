/*
 * Owns one extra channel on the virtual bus, created unlisted by the driver, and a TracePlayer
 * that sends a PlaySource onto that channel. start() checks the recording, opens the channel with
 * FD set and hands both to a new player. The status queries forward to the player and answer zero
 * or empty before any start. stop() and the destructor end the player before the channel closes.
 */
#include "virtualtrafficsource.h"

#include "fileplaysource.h"
#include "qtcanbusdriver.h"
#include "qtcanbusinterface.h"
#include "traceentry.h"
#include "traceplayer.h"
#include "tracestore.h"

#include <QCoreApplication>

VirtualTrafficSource::VirtualTrafficSource(const QtCanBusDriver &driver,
                                           const QString &interfaceName)
    : source(driver.createUnlistedChannel(interfaceName))
{
}

VirtualTrafficSource::~VirtualTrafficSource()
{
    // The player is destroyed before the channel closes, because it was given the channel's raw
    // pointer.
    player.reset();
    source->close();
}

bool VirtualTrafficSource::start(const QList<CanMessage> &frames, const QList<quint64> &timesUs,
                                 QString *error)
{
    // Frames and times held in memory are wrapped in a MemoryPlaySource, then take the same path
    // as a file.
    return start(std::make_unique<MemoryPlaySource>(frames, timesUs), error);
}

bool VirtualTrafficSource::start(std::unique_ptr<PlaySource> recording, QString *error)
{
    // An empty recording is refused before the channel opens, so this failure leaves the bus
    // untouched.
    if (!recording || recording->span().frameCount == 0) {
        if (error)
            *error = QCoreApplication::translate("VirtualTrafficSource", "no frames to play");
        return false;
    }
    ChannelSettings settings;
    // The channel is set up for FD whatever the recording holds.
    settings.fd = true;
    source->applySettings(settings);
    source->open();
    // open() returns nothing, so success is read back from isOpen().
    if (!source->isOpen()) {
        if (error)
            *error = QCoreApplication::translate("VirtualTrafficSource",
                                                 "%1 did not open (see the log)")
                         .arg(source->name());
        return false;
    }
    player = std::make_unique<TracePlayer>(source.get(), std::move(recording));
    player->start();
    return true;
}

quint64 VirtualTrafficSource::framesSent() const
{
    return player ? player->framesSent() : 0;
}

quint64 VirtualTrafficSource::position() const
{
    return player ? player->position() : 0;
}

qsizetype VirtualTrafficSource::frameCount() const
{
    return player ? player->frameCount() : 0;
}

bool VirtualTrafficSource::isPlaying() const
{
    return player && player->isPlaying();
}

QString VirtualTrafficSource::error() const
{
    return player ? player->error() : QString();
}

void VirtualTrafficSource::stop()
{
    if (player)
        player->stop();
    // The channel closes even when no player was started; the player object stays, so its counts
    // remain readable.
    source->close();
}

void recordingFromTrace(const QList<TraceEntry> &entries, QList<CanMessage> &frames,
                        QList<quint64> &timesUs)
{
    for (const TraceEntry &entry : entries) {
        // Error entries are skipped together with their times, so frames and timesUs grow in step.
        if (entry.error)
            continue;
        frames.append(TraceStore::messageFromEntry(entry));
        timesUs.append(entry.time);
    }
}
