#pragma once

#include "canmessage.h"

#include <QList>
#include <QString>

#include <memory>

class PlaySource;
class QtCanBusDriver;
class QtCanBusInterface;
class TracePlayer;
struct TraceEntry;

// A traffic source on the virtual bus: a channel of its own on the bus (another client, as a
// second program would be) and a player sending a recording onto it in a loop.
class VirtualTrafficSource
{
public:
    VirtualTrafficSource(const QtCanBusDriver &driver, const QString &interfaceName);
    // Stops the player, then closes the channel.
    ~VirtualTrafficSource();

    // Opens the channel and starts playing; false with error when the channel does not open or
    // there is nothing to play.
    bool start(const QList<CanMessage> &frames, const QList<quint64> &timesUs, QString *error);
    // The same for a recording read as it plays (a log file).
    bool start(std::unique_ptr<PlaySource> recording, QString *error);
    quint64 framesSent() const;
    // Frames of the play done, over every pass; the recording's length; whether it still plays.
    quint64 position() const;
    qsizetype frameCount() const;
    bool isPlaying() const;
    // Why the play ended by itself (the file could not be read again); empty otherwise.
    QString error() const;
    // Ends the play and leaves the bus (the channel closes); the counts stay readable.
    void stop();
    QtCanBusInterface *channel() const { return source.get(); }

private:
    std::unique_ptr<QtCanBusInterface> source;
    std::unique_ptr<TracePlayer> player;
};

// The frames of a loaded trace as a recording to play: error frames are left out (the virtual
// bus carries none), times stay as recorded. Appends to frames and timesUs.
void recordingFromTrace(const QList<TraceEntry> &entries, QList<CanMessage> &frames,
                        QList<quint64> &timesUs);
