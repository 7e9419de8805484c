#include "busloadhistorystrip.h"
#include "busloadmonitor.h"
#include "busloadwidget.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <memory>

namespace {

const QColor kBackground(0xFA, 0xFA, 0xFA);

CanMessage std8()
{
    CanMessage msg;
    msg.setId(0x100);
    msg.setLength(8);
    return msg;
}

bool isBackground(const QImage &img, int x, int y)
{
    return img.pixelColor(x, y) == kBackground;
}

// The translucent blue area over the light background: clearly bluish, still light.
bool isFilled(const QImage &img, int x, int y)
{
    const QColor c = img.pixelColor(x, y);
    return c != kBackground && c.blue() > c.red() + 10 && c.red() > 180;
}

} // namespace

class TestBusLoadWidget : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void initialTexts();
    void stateWords_data();
    void stateWords();
    void dataRateText_data();
    void dataRateText();
    void bitRateText_data();
    void bitRateText();
    void normalLoadShown();
    void barReadsStateFigure_data();
    void barReadsStateFigure();
    void saturatedLoadShown();
    void idleWithoutTraffic();
    void stoppedAfterDisconnect();
    void resetButton();
    void setMonitorReplacesConnection();
    void stripOneSampleShowsHint();
    void stripHalfHistoryOnRightHalf();
    void stripFullHistorySpansWidth();

private:
    void feedSecond(int frames);

    qint64 now = 0;
    std::unique_ptr<BusLoadMonitor> monitor;
    std::unique_ptr<BusLoadWidget> widget;
};

void TestBusLoadWidget::init()
{
    now = 0;
    monitor = std::make_unique<BusLoadMonitor>();
    monitor->setClockSource([this] { return now; });
    widget = std::make_unique<BusLoadWidget>();
}

void TestBusLoadWidget::feedSecond(int frames)
{
    monitor->start();
    // Spread evenly over the second from 1 s to 2 s after the start, then sample at its end.
    for (int i = 0; i < frames; ++i) {
        now = 1000 + qint64(i) * 1000 / frames;
        monitor->addFrame(std8());
    }
    now = 1999;
    QVERIFY(QMetaObject::invokeMethod(monitor.get(), "sample"));
}

void TestBusLoadWidget::initialTexts()
{
    QCOMPARE(widget->stateText()->text(), QStringLiteral("idle"));
    QCOMPARE(widget->rateText()->text(), QStringLiteral("0.0 msg/s"));
    QCOMPARE(widget->dataText()->text(), QStringLiteral("0 B/s"));
    QCOMPARE(widget->peakText()->text(), QStringLiteral("0.0 %"));
    QCOMPARE(widget->bitRateTextLabel()->text(), QStringLiteral("-"));
    QCOMPARE(widget->bar()->value(), 0);
    QCOMPARE(widget->bar()->maximum(), 100);
    widget->setMonitor(monitor.get());
    QCOMPARE(widget->bitRateTextLabel()->text(), QStringLiteral("500 kbit/s"));
    widget->setBitRates(500000, 2000000);
    QCOMPARE(widget->bitRateTextLabel()->text(), QStringLiteral("500 kbit/s / 2 Mbit/s"));
}

void TestBusLoadWidget::stateWords_data()
{
    QTest::addColumn<double>("load");
    QTest::addColumn<double>("rate");
    QTest::addColumn<bool>("stopped");
    QTest::addColumn<QString>("word");
    QTest::addColumn<QString>("colour");

    QTest::newRow("no frames") << 0.0 << 0.0 << false << "idle"
                               << "#757575";
    QTest::newRow("load without rate") << 50.0 << 0.0 << false << "idle"
                                       << "#757575";
    QTest::newRow("light") << 0.0 << 1.0 << false << "light"
                           << "#2e7d32";
    QTest::newRow("just below 30") << 29.99 << 1.0 << false << "light"
                                   << "#2e7d32";
    QTest::newRow("at 30") << 30.0 << 1.0 << false << "normal"
                           << "#2e7d32";
    QTest::newRow("at 70") << 70.0 << 1.0 << false << "heavy"
                           << "#ef6c00";
    QTest::newRow("just below 90") << 89.9 << 1.0 << false << "heavy"
                                   << "#ef6c00";
    QTest::newRow("at 90") << 90.0 << 1.0 << false << "saturated"
                           << "#c62828";
    QTest::newRow("stopped overrides") << 95.0 << 500.0 << true << "stopped"
                                       << "#757575";
}

void TestBusLoadWidget::stateWords()
{
    QFETCH(double, load);
    QFETCH(double, rate);
    QFETCH(bool, stopped);
    QFETCH(QString, word);
    QFETCH(QString, colour);
    const BusLoadWidget::State state = BusLoadWidget::stateFor(load, rate, stopped);
    QCOMPARE(state.word, word);
    QCOMPARE(state.colour, QColor(colour));
}

void TestBusLoadWidget::dataRateText_data()
{
    QTest::addColumn<double>("rate");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << 0.0 << "0 B/s";
    QTest::newRow("rounds to 1024 bytes") << 1023.9 << "1024 B/s";
    QTest::newRow("one KB") << 1024.0 << "1.0 KB/s";
    QTest::newRow("16000 bytes") << 16000.0 << "15.6 KB/s";
    QTest::newRow("just below one MB") << 1048575.0 << "1024.0 KB/s";
    QTest::newRow("one MB") << 1048576.0 << "1.00 MB/s";
    QTest::newRow("2.5 MB") << 2621440.0 << "2.50 MB/s";
}

void TestBusLoadWidget::dataRateText()
{
    QFETCH(double, rate);
    QFETCH(QString, text);
    QCOMPARE(BusLoadWidget::dataRateText(rate), text);
}

void TestBusLoadWidget::bitRateText_data()
{
    QTest::addColumn<int>("nominal");
    QTest::addColumn<int>("data");
    QTest::addColumn<QString>("text");
    QTest::newRow("500 kbit") << 500000 << 0 << "500 kbit/s";
    QTest::newRow("1 Mbit") << 1000000 << 0 << "1 Mbit/s";
    QTest::newRow("odd rate") << 83333 << 0 << "83333 bit/s";
    QTest::newRow("none") << 0 << 0 << "-";
    QTest::newRow("with data rate") << 500000 << 2000000 << "500 kbit/s / 2 Mbit/s";
    QTest::newRow("fd 5 Mbit data") << 1000000 << 5000000 << "1 Mbit/s / 5 Mbit/s";
    QTest::newRow("data 2.5 Mbit") << 500000 << 2500000 << "500 kbit/s / 2500 kbit/s";
}

void TestBusLoadWidget::bitRateText()
{
    QFETCH(int, nominal);
    QFETCH(int, data);
    QFETCH(QString, text);
    QCOMPARE(BusLoadWidget::bitRatesText(nominal, data), text);
    widget->setBitRates(nominal, data);
    QCOMPARE(widget->bitRateTextLabel()->text(), text);
}

void TestBusLoadWidget::normalLoadShown()
{
    widget->setMonitor(monitor.get());
    feedSecond(2000); // 2000 x 260 us in one second = 52 %
    QCOMPARE(widget->stateText()->text(), QStringLiteral("52.0 %  (normal)"));
    QCOMPARE(
        widget->stateText()->styleSheet(), QStringLiteral("color: #2E7D32; font-weight: bold;"));
    QCOMPARE(widget->bar()->value(), 52);
    QCOMPARE(widget->rateText()->text(), QStringLiteral("2000.0 msg/s"));
    QCOMPARE(widget->dataText()->text(), QStringLiteral("15.6 KB/s"));
    QCOMPARE(widget->peakText()->text(), QStringLiteral("52.0 %"));
    QCOMPARE(widget->strip()->sampleValues(), QList<double> { 52.0 });
}

void TestBusLoadWidget::barReadsStateFigure_data()
{
    QTest::addColumn<int>("frames");
    QTest::addColumn<QString>("figure");
    // 260 us per frame in one second.
    QTest::newRow("rounded up by the bar's value") << 869 << "22.6 %"; // 22.594 %
    QTest::newRow("rounded down by the bar's value") << 1171 << "30.4 %"; // 30.446 %
    QTest::newRow("saturated") << 5000 << "100.0 %";
}

void TestBusLoadWidget::barReadsStateFigure()
{
    QFETCH(int, frames);
    QFETCH(QString, figure);
    widget->setMonitor(monitor.get());
    feedSecond(frames);
    QVERIFY(widget->stateText()->text().startsWith(figure + QLatin1String("  (")));
    QCOMPARE(widget->bar()->text(), figure);
}

void TestBusLoadWidget::saturatedLoadShown()
{
    widget->setMonitor(monitor.get());
    feedSecond(5000); // 130 % computed
    QCOMPARE(widget->stateText()->text(), QStringLiteral("100.0 %  (saturated)"));
    QCOMPARE(
        widget->stateText()->styleSheet(), QStringLiteral("color: #C62828; font-weight: bold;"));
    QCOMPARE(widget->bar()->value(), 100);
    QCOMPARE(widget->peakText()->text(), QStringLiteral("100.0 %"));
}

void TestBusLoadWidget::idleWithoutTraffic()
{
    widget->setMonitor(monitor.get());
    feedSecond(0);
    QCOMPARE(widget->stateText()->text(), QStringLiteral("0.0 %  (idle)"));
    QCOMPARE(
        widget->stateText()->styleSheet(), QStringLiteral("color: #757575; font-weight: bold;"));
}

void TestBusLoadWidget::stoppedAfterDisconnect()
{
    widget->setMonitor(monitor.get());
    feedSecond(2000);
    now = 2100;
    monitor->stop();
    QCOMPARE(widget->stateText()->text().endsWith(QStringLiteral("(stopped)")), true);
    QCOMPARE(
        widget->stateText()->styleSheet(), QStringLiteral("color: #757575; font-weight: bold;"));
}

void TestBusLoadWidget::resetButton()
{
    widget->setMonitor(monitor.get());
    feedSecond(2000);
    QCOMPARE(widget->strip()->sampleValues().size(), 1);
    const QString rateBefore = widget->rateText()->text();
    widget->reset()->click();
    QCOMPARE(widget->peakText()->text(), QStringLiteral("0.0 %"));
    QVERIFY(widget->strip()->sampleValues().isEmpty());
    QVERIFY(monitor->loadSamples().isEmpty());
    QCOMPARE(monitor->peakLoad(), 0.0);
    QCOMPARE(widget->rateText()->text(), rateBefore); // until the next sample
}

void TestBusLoadWidget::setMonitorReplacesConnection()
{
    BusLoadMonitor other;
    other.setBitRates(250000, 0);
    widget->setMonitor(monitor.get());
    widget->setMonitor(&other);
    QCOMPARE(widget->bitRateTextLabel()->text(), QStringLiteral("250 kbit/s"));
    feedSecond(2000); // on the first monitor, no longer shown
    QCOMPARE(widget->rateText()->text(), QStringLiteral("0.0 msg/s"));
    Q_EMIT other.loadUpdated(10.0, 20.0, 30.0);
    QCOMPARE(widget->rateText()->text(), QStringLiteral("20.0 msg/s"));
}

void TestBusLoadWidget::stripOneSampleShowsHint()
{
    BusLoadHistoryStrip strip;
    strip.resize(400, 100);
    strip.setSamples({ 40.0 });
    const QImage img = strip.grab().toImage();
    QVERIFY(isBackground(img, 300, 70));
    QVERIFY(isBackground(img, 100, 70));
    // The hint text is drawn in grey around the centre.
    int grey = 0;
    for (int y = 40; y < 60; ++y) {
        for (int x = 100; x < 300; ++x) {
            const QColor c = img.pixelColor(x, y);
            grey += (c.red() < 200 && qAbs(c.red() - c.blue()) < 8) ? 1 : 0;
        }
    }
    QVERIFY2(grey > 20, qPrintable(QString::number(grey)));
}

void TestBusLoadWidget::stripHalfHistoryOnRightHalf()
{
    BusLoadHistoryStrip strip;
    strip.resize(400, 100);
    QCOMPARE(strip.minimumHeight(), 90);
    strip.setSamples(QList<double>(50, 40.0)); // curve at y = 100 - 40 = 60
    const QImage img = strip.grab().toImage();
    QCOMPARE(img.size(), QSize(400, 100));
    // The first of 50 samples sits at 400 - 49 * 400 / 99, just right of the middle.
    QVERIFY(isFilled(img, 300, 70));
    QVERIFY(isFilled(img, 210, 70));
    QVERIFY(isBackground(img, 190, 70));
    QVERIFY(isBackground(img, 100, 70));
    QVERIFY(isBackground(img, 300, 40)); // above the curve
    const QColor curve = img.pixelColor(300, 60);
    QVERIFY2(curve.blue() > curve.red() + 60, qPrintable(curve.name()));
    QCOMPARE(img.pixelColor(0, 40), QColor(0xBD, 0xBD, 0xBD)); // outline
    QCOMPARE(img.pixelColor(100, 99), QColor(0xBD, 0xBD, 0xBD));
}

void TestBusLoadWidget::stripFullHistorySpansWidth()
{
    BusLoadHistoryStrip strip;
    strip.resize(400, 100);
    QList<double> values(120, 40.0);
    values[0] = 500; // clamped to 100; the first drawn sample is at the left edge
    strip.setSamples(values);
    const QImage img = strip.grab().toImage();
    QVERIFY(isFilled(img, 10, 70));
    QVERIFY(isFilled(img, 390, 70));
    QVERIFY(isBackground(img, 200, 40));
}

QTEST_MAIN(TestBusLoadWidget)
#include "tst_busloadwidget.moc"
