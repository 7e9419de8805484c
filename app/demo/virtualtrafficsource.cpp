#include "virtualtrafficsource.h"

#include "qtcanbusdriver.h"
#include "qtcanbusinterface.h"
#include "traceentry.h"
#include "tracefilereader.h"
#include "traceplayer.h"

#include <QCoreApplication>

VirtualTrafficSource::VirtualTrafficSource(const QtCanBusDriver &driver,
                                           const QString &interfaceName)
    : source(driver.createUnlistedChannel(interfaceName))
{
}

VirtualTrafficSource::~VirtualTrafficSource()
{
    player.reset();
    source->close();
}

bool VirtualTrafficSource::start(const QList<CanMessage> &frames, const QList<quint64> &timesUs,
                                 QString *error)
{
    if (frames.isEmpty() || frames.size() != timesUs.size()) {
        if (error)
            *error = QCoreApplication::translate("VirtualTrafficSource", "no frames to play");
        return false;
    }
    ChannelSettings settings;
    settings.fd = true;
    source->applySettings(settings);
    source->open();
    if (!source->isOpen()) {
        if (error)
            *error = QCoreApplication::translate("VirtualTrafficSource",
                                                 "%1 did not open (see the log)")
                         .arg(source->name());
        return false;
    }
    player = std::make_unique<TracePlayer>(source.get(), frames, timesUs);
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

void VirtualTrafficSource::stop()
{
    if (player)
        player->stop();
    source->close();
}

void recordingFromTrace(const QList<TraceEntry> &entries, QList<CanMessage> &frames,
                        QList<quint64> &timesUs)
{
    for (const TraceEntry &entry : entries) {
        if (entry.error)
            continue;
        CanMessage msg;
        msg.setExtended(entry.extended);
        msg.setId(entry.id);
        msg.setRemote(entry.rtr);
        msg.setFd(entry.fd);
        msg.setBrs(entry.fd && entry.brs);
        msg.setEsi(entry.fd && entry.esi);
        msg.setBus(entry.bus);
        msg.setLength(entry.length);
        if (entry.dlc != 0)
            msg.setDlc(entry.dlc);
        for (int i = 0; i < entry.length && i < CanMessage::kMaxLength; ++i)
            msg.setByteAt(quint8(i), entry.data[size_t(i)]);
        frames.append(msg);
        timesUs.append(entry.time);
    }
}

bool recordingFromFile(const QString &path, QList<CanMessage> &frames, QList<quint64> &timesUs,
                       QString *error)
{
    frames.clear();
    timesUs.clear();
    TraceFileReader reader;
    QList<TraceEntry> block;
    if (reader.open(path)) {
        while (reader.nextBlock(block))
            recordingFromTrace(block, frames, timesUs);
    }
    if (!reader.result().ok) {
        frames.clear();
        timesUs.clear();
        if (error)
            *error = reader.result().error;
        return false;
    }
    return true;
}
