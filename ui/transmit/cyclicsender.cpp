#include "cyclicsender.h"

#include "backend.h"
#include "caninterface.h"
#include "cyclicschedule.h"

#include <QDateTime>
#include <QTimer>

void CyclicSender::registerMetaTypes()
{
    CanMessage::registerMetaType();
    qRegisterMetaType<CyclicSender::Entry>("CyclicSender::Entry");
    qRegisterMetaType<QList<CyclicSender::Entry>>("QList<CyclicSender::Entry>");
}

CyclicSender::CyclicSender(QObject *parent)
    : QObject(parent)
    , backend(Backend::instance())
{
    registerMetaTypes();
}

void CyclicSender::setInterface(CanInterface *intf)
{
    channel = intf;
}

void CyclicSender::setSchedule(QList<CyclicSender::Entry> newEntries)
{
    CyclicSchedule::replace(entries, newEntries);
}

void CyclicSender::start()
{
    if (!timer) {
        timer = new QTimer(this);
        timer->setTimerType(Qt::PreciseTimer);
        connect(timer, &QTimer::timeout, this, &CyclicSender::onTick);
    }
    if (!timer->isActive())
        timer->start(kTickIntervalMs);
}

void CyclicSender::stop()
{
    if (timer)
        timer->stop();
}

void CyclicSender::onTick()
{
    // Checked before the clock is read so that an idle tick costs a few comparisons.
    if (!channel || entries.isEmpty() || !channel->isOpen())
        return;
    tickAt(QDateTime::currentMSecsSinceEpoch());
}

void CyclicSender::tickAt(qint64 nowMs)
{
    if (!channel || entries.isEmpty() || !channel->isOpen())
        return;
    CyclicSchedule::serve(entries, nowMs, [this](const Entry &entry) {
        CanMessage frame = entry.msg;
        frame.setTimestampUs(backend->currentTimestampUs());
        if (channel->sendMessage(frame))
            Q_EMIT frameSent(entry.msgId, frame);
        else
            Q_EMIT frameFailed(entry.msgId);
    });
}
