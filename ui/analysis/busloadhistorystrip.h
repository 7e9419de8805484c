#pragma once

#include <QList>
#include <QWidget>

// A small area chart of the last load samples (percent), newest at the right edge. It grows
// leftwards until a full history spans the width.
class BusLoadHistoryStrip : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kMinimumHeight = 90;
    // Samples that span the whole width.
    static constexpr int kFullHistory = 100;

    explicit BusLoadHistoryStrip(QWidget *parent = nullptr);

    void setSamples(const QList<double> &values);
    const QList<double> &sampleValues() const { return samples; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QList<double> samples;
};
