#pragma once

#include <QList>
#include <QWidget>

// A small area chart of the last load samples (percent), newest at the right edge. It grows
// leftwards until a full history spans the width. The load axis is labelled at the left, the
// time axis (seconds before the newest sample) below.
class BusLoadHistoryStrip : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kMinimumHeight = 90;
    // Samples that span the whole width.
    static constexpr int kFullHistory = 100;
    // Time between two samples, for the time axis.
    static constexpr int kSampleIntervalMs = 200;
    // Seconds between two time labels.
    static constexpr int kTimeLabelStepS = 5;

    explicit BusLoadHistoryStrip(QWidget *parent = nullptr);

    void setSamples(const QList<double> &values);
    const QList<double> &sampleValues() const { return samples; }

    // Where the chart is drawn: the widget less the room of the axis labels.
    QRect plotArea() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QList<double> samples;
};
