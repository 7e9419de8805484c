#pragma once

#include <QWidget>

class QLabel;
class QPushButton;
class QTimer;
class VirtualTrafficSource;

// The status-bar piece of --virtual-play: which file plays onto which bus and how far it is,
// with a button that stops it. The source must outlive the widget.
class PlaybackStatus : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kRefreshMs = 500;

    PlaybackStatus(VirtualTrafficSource &source, const QString &fileName, const QString &busName,
        QWidget *parent = nullptr);

    // "Playing trace.csv onto Virtual can1: pass 2, frame 40 of 120", or, once stopped,
    // "Stopped trace.csv on Virtual can1 after 160 frames", followed by ": <error>" when the
    // play ended because the file could not be read again.
    static QString text(const QString &fileName, const QString &busName, quint64 position,
        qsizetype frameCount, bool playing, const QString &error = QString());

    QLabel *label() const { return textLabel; }
    QPushButton *stopButton() const { return stop; }

public Q_SLOTS:
    void refresh();

private Q_SLOTS:
    void onStopClicked();

private:
    VirtualTrafficSource &source;
    const QString fileName;
    const QString busName;
    QLabel *textLabel;
    QPushButton *stop;
    QTimer *timer;
};
