/*
 * Shows a playing recording's progress in a label beside a stop button. A timer polls the
 * VirtualTrafficSource every kRefreshMs and stops itself once the play has ended. The static
 * text() builds the label from plain values and needs no source.
 */
#include "playbackstatus.h"

#include "virtualtrafficsource.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

PlaybackStatus::PlaybackStatus(
    VirtualTrafficSource &source, const QString &fileName, const QString &busName, QWidget *parent)
    : QWidget(parent)
    , source(source)
    , fileName(fileName)
    , busName(busName)
    , textLabel(new QLabel(this))
    , stop(new QPushButton(tr("Stop Playing"), this))
    , timer(new QTimer(this))
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(textLabel);
    layout->addWidget(stop);
    stop->setToolTip(tr("Stop sending %1 onto %2").arg(fileName, busName));
    connect(stop, &QPushButton::clicked, this, &PlaybackStatus::onStopClicked);
    connect(timer, &QTimer::timeout, this, &PlaybackStatus::refresh);
    timer->start(kRefreshMs);
    // The first refresh fills the label at once instead of after the first interval.
    refresh();
}

QString PlaybackStatus::text(const QString &fileName, const QString &busName, quint64 position,
    qsizetype frameCount, bool playing, const QString &error)
{
    if (!playing && !error.isEmpty())
        return tr("Stopped %1 on %2 after %3 frames: %4")
            .arg(fileName, busName)
            .arg(position)
            .arg(error);
    if (!playing)
        return tr("Stopped %1 on %2 after %3 frames").arg(fileName, busName).arg(position);
    if (frameCount <= 0)
        return tr("Playing %1 onto %2").arg(fileName, busName);
    // position counts frames over every pass: with 120 frames per loop, position 160 gives pass
    // 160/120+1 = 2 and frame 160%120 = 40. A frameCount of zero or below is handled above, so
    // this division never divides by zero.
    const quint64 count = quint64(frameCount);
    return tr("Playing %1 onto %2: pass %3, frame %4 of %5")
        .arg(fileName, busName)
        .arg(position / count + 1)
        .arg(position % count)
        .arg(count);
}

void PlaybackStatus::refresh()
{
    const bool playing = source.isPlaying();
    textLabel->setText(
        text(fileName, busName, source.position(), source.frameCount(), playing, source.error()));
    stop->setEnabled(playing);
    // Once playing has ended the text can no longer change, so the timer stops and the label keeps
    // the final text.
    if (!playing)
        timer->stop();
}

void PlaybackStatus::onStopClicked()
{
    // Refreshing right after stopping shows the stopped text and disables the button without
    // waiting for the timer.
    source.stop();
    refresh();
}
