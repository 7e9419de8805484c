#pragma once

#include <QColor>
#include <QPointer>
#include <QString>
#include <QWidget>

class BusLoadHistoryStrip;
class BusLoadMonitor;
class QLabel;
class QProgressBar;
class QPushButton;

// The "Bus Load" tab: the monitor's latest load as a bar and a state word, the frame and data
// rates, the peak, the bit rates and a strip chart of the recent load.
class BusLoadWidget : public QWidget
{
    Q_OBJECT

public:
    // Load thresholds (percent) of the state words.
    static constexpr double kLightBelowPercent = 30;
    static constexpr double kNormalBelowPercent = 70;
    static constexpr double kHeavyBelowPercent = 90;

    struct State
    {
        QString word;
        QColor colour;
    };

    explicit BusLoadWidget(QWidget *parent = nullptr);

    void setMonitor(BusLoadMonitor *monitor);
    void setBitRates(int nominal, int data);

    // The state word and its colour; "stopped" overrides everything when not sampling.
    static State stateFor(double loadPercent, double msgRate, bool stopped);
    // The bar's colour for a load: one colour for the whole bar, green while the bus has room,
    // amber when heavy, red when saturated (the thresholds of the state words).
    static QColor barColourFor(double loadPercent);
    // "512 B/s", "1.0 KB/s", "2.00 MB/s".
    static QString dataRateText(double bytesPerSecond);
    // "-" for 0, "2 Mbit/s", "500 kbit/s", "83333 bit/s".
    static QString bitRateText(int bitsPerSecond);
    // The nominal rate alone, or "nominal / data" when a data rate is set.
    static QString bitRatesText(int nominal, int data);

    QProgressBar *bar() const { return loadBar; }
    QLabel *stateText() const { return stateLabel; }
    QLabel *rateText() const { return rateLabel; }
    QLabel *dataText() const { return dataLabel; }
    QLabel *peakText() const { return peakLabel; }
    QLabel *bitRateTextLabel() const { return bitRateLabel; }
    QPushButton *reset() const { return resetButton; }
    BusLoadHistoryStrip *strip() const { return historyStrip; }

public Q_SLOTS:
    void onLoadUpdated(double loadPercent, double msgRate, double dataRate);

private Q_SLOTS:
    void resetStatistics();

private:
    void setBarColour(const QColor &colour);

    QPointer<BusLoadMonitor> monitor;
    QColor barColour;
    QProgressBar *loadBar;
    QLabel *stateLabel;
    QLabel *rateLabel;
    QLabel *dataLabel;
    QLabel *peakLabel;
    QLabel *bitRateLabel;
    QPushButton *resetButton;
    BusLoadHistoryStrip *historyStrip;
};
