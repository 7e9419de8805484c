/*
 * Tests for the bus-load display: the text labels, the progress bar and the history strip of
 * BusLoadWidget, plus BusLoadHistoryStrip drawn on its own. Each test gets a fresh BusLoadMonitor
 * whose clock reads the member now, so a test sets the time by assigning now. feedSecond starts
 * the monitor, adds frames across one simulated second and then calls the monitor's sample slot by
 * name. The widget follows whichever monitor setMonitor last connected, so the label checks come
 * after sample has run. The strip tests grab the painted image and check pixel colours at
 * fractions of plotArea().
 */
#include "busloadhistorystrip.h"
#include "busloadmonitor.h"
#include "busloadwidget.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <memory>

namespace {

// Matches the strip's empty background exactly, so isBackground fails on any anti-aliased or
// translucent pixel.
const QColor kBackground(0xFA, 0xFA, 0xFA);

// A standard 11-bit frame with eight data bytes; the load tables assume 260 us of bus time for
// each of these.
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
    // The red bound keeps the solid curve line and the outline out: both are darker than the
    // translucent fill.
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
    void loadShown_data();
    void loadShown();
    void barReadsStateFigure_data();
    void barReadsStateFigure();
    void stoppedAfterDisconnect();
    void resetButton();
    void setMonitorReplacesConnection();
    void stripOneSampleShowsHint();
    void stripHalfHistoryOnRightHalf();
    void stripFullHistorySpansWidth();
    void stripAxisLabels();

private:
    void feedSecond(int frames);

    // Milliseconds as returned by the monitor's clock; init sets it to 0 before each test.
    qint64 now = 0;
    std::unique_ptr<BusLoadMonitor> monitor;
    std::unique_ptr<BusLoadWidget> widget;
};

void TestBusLoadWidget::init()
{
    now = 0;
    monitor = std::make_unique<BusLoadMonitor>();
    // The lambda reads now on every call, so later assignments to now move the monitor's time
    // without any further setup.
    monitor->setClockSource([this] { return now; });
    // The widget starts with no monitor; each test connects one itself, which is what initialTexts
    // checks before and after.
    widget = std::make_unique<BusLoadWidget>();
}

void TestBusLoadWidget::feedSecond(int frames)
{
    // start() runs at the current now, which init has left at 0.
    monitor->start();
    // Spread evenly over the second from 1 s to 2 s after the start, then sample at its end.
    for (int i = 0; i < frames; ++i) {
        // Spreads the frames evenly; with 2000 frames they fall 0.5 ms apart, from 1000 to 1999.5
        // ms. With 0 frames the loop never runs, so the division never sees a zero.
        now = 1000 + qint64(i) * 1000 / frames;
        monitor->addFrame(std8());
    }
    now = 1999;
    // invokeMethod finds sample only if it is a slot or invokable, and returns false otherwise,
    // which fails the test here rather than later.
    QVERIFY(QMetaObject::invokeMethod(monitor.get(), "sample"));
}

void TestBusLoadWidget::initialTexts()
{
    QCOMPARE(widget->stateText()->text(), QStringLiteral("idle"));
    QCOMPARE(widget->rateText()->text(), QStringLiteral("0.0 msg/s"));
    QCOMPARE(widget->dataText()->text(), QStringLiteral("0 B/s"));
    QCOMPARE(widget->peakText()->text(), QStringLiteral("0.0 %"));
    // Before any monitor is set there is no bit rate to show, so the label reads a dash.
    QCOMPARE(widget->bitRateTextLabel()->text(), QStringLiteral("-"));
    QCOMPARE(widget->bar()->value(), 0);
    QCOMPARE(widget->bar()->maximum(), 100);
    widget->setMonitor(monitor.get());
    // A fresh monitor's own rates show as soon as it is connected.
    QCOMPARE(widget->bitRateTextLabel()->text(), QStringLiteral("500 kbit/s"));
    // Setting the rates on the widget directly also updates the label.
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

    // Rows mark each threshold edge: with a rate of zero the state is idle whatever the load.
    // Otherwise below 30 % is light, from 30 % normal, from 70 % heavy and from 90 % saturated.
    // The stopped flag wins over everything else.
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
    // Compared as QColor, so the case of the hex string does not matter.
    QCOMPARE(state.colour, QColor(colour));
}

void TestBusLoadWidget::dataRateText_data()
{
    QTest::addColumn<double>("rate");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << 0.0 << "0 B/s";
    // The unit is picked from the unrounded value: 1023.9 is still under 1024, so it stays in
    // bytes and rounds to 1024 B/s.
    QTest::newRow("rounds to 1024 bytes") << 1023.9 << "1024 B/s";
    QTest::newRow("one KB") << 1024.0 << "1.0 KB/s";
    // 16000 / 1024 = 15.625, shown with one decimal as 15.6.
    QTest::newRow("16000 bytes") << 16000.0 << "15.6 KB/s";
    // 1048575 / 1024 = 1023.999 KB, still below one MB, so it rounds to 1024.0 KB/s instead of
    // switching to MB.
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
    // A rate that is not a whole number of kbit/s is shown in plain bit/s.
    QTest::newRow("odd rate") << 83333 << 0 << "83333 bit/s";
    QTest::newRow("none") << 0 << 0 << "-";
    QTest::newRow("with data rate") << 500000 << 2000000 << "500 kbit/s / 2 Mbit/s";
    QTest::newRow("fd 5 Mbit data") << 1000000 << 5000000 << "1 Mbit/s / 5 Mbit/s";
    // 2.5 Mbit/s is not a whole Mbit, so it falls back to kbit/s.
    QTest::newRow("data 2.5 Mbit") << 500000 << 2500000 << "500 kbit/s / 2500 kbit/s";
}

void TestBusLoadWidget::bitRateText()
{
    QFETCH(int, nominal);
    QFETCH(int, data);
    QFETCH(QString, text);
    // Checks both the static formatter and the label that setBitRates fills, so the two must
    // agree.
    QCOMPARE(BusLoadWidget::bitRatesText(nominal, data), text);
    widget->setBitRates(nominal, data);
    QCOMPARE(widget->bitRateTextLabel()->text(), text);
}

void TestBusLoadWidget::loadShown_data()
{
    QTest::addColumn<int>("frames"); // 8-byte frames of 260 us, spread over one second
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("colour");
    QTest::addColumn<int>("barValue");
    QTest::addColumn<QString>("rate");
    QTest::addColumn<QString>("data");
    QTest::addColumn<QString>("peak");
    QTest::addColumn<QString>("barColour");
    QTest::addColumn<double>("sample"); // the strip's one sample
    // Load figures come from frames x 260 us per second: 400 frames give 104 ms, that is 10.4 %.
    // Likewise 2000 give 52 %, 3000 give 78 % and 5000 give 130 %, capped at 100 %. The data
    // column is frames x 8 bytes: 400 give 3200 B, about 3.1 KB/s.
    QTest::newRow("idle without traffic") << 0 << "0.0 %  (idle)"
                                          << "#757575" << 0 << "0.0 msg/s"
                                          << "0 B/s"
                                          << "0.0 %"
                                          << "#4CAF50" << 0.0;
    QTest::newRow("light") << 400 << "10.4 %  (light)"
                           << "#2E7D32" << 10 << "400.0 msg/s"
                           << "3.1 KB/s"
                           << "10.4 %"
                           << "#4CAF50" << 10.4;
    QTest::newRow("normal") << 2000 << "52.0 %  (normal)"
                            << "#2E7D32" << 52 << "2000.0 msg/s"
                            << "15.6 KB/s"
                            << "52.0 %"
                            << "#4CAF50" << 52.0;
    QTest::newRow("heavy") << 3000 << "78.0 %  (heavy)"
                           << "#EF6C00" << 78 << "3000.0 msg/s"
                           << "23.4 KB/s"
                           << "78.0 %"
                           << "#FFC107" << 78.0;
    // 5000 x 8 = 40000 B, 39.06 KB, shown as 39.1 KB/s. The peak and the strip sample are capped
    // at 100 like the state.
    QTest::newRow("saturated, 130 % computed") << 5000 << "100.0 %  (saturated)"
                                               << "#C62828" << 100 << "5000.0 msg/s"
                                               << "39.1 KB/s"
                                               << "100.0 %"
                                               << "#F44336" << 100.0;
}

void TestBusLoadWidget::loadShown()
{
    QFETCH(int, frames);
    QFETCH(QString, colour);
    QFETCH(int, barValue);
    QFETCH(QString, barColour);
    QFETCH(double, sample);
    // The monitor must be connected before feedSecond so that the sample's update reaches the
    // widget.
    widget->setMonitor(monitor.get());
    feedSecond(frames);
    QTEST(widget->stateText()->text(), "state");
    QCOMPARE(widget->stateText()->styleSheet(),
             QStringLiteral("color: %1; font-weight: bold;").arg(colour));
    QCOMPARE(widget->bar()->value(), barValue);
    QTEST(widget->rateText()->text(), "rate");
    QTEST(widget->dataText()->text(), "data");
    QTEST(widget->peakText()->text(), "peak");
    // One sample call gives exactly one strip value.
    QCOMPARE(widget->strip()->sampleValues().size(), 1);
    QCOMPARE(widget->strip()->sampleValues().first(), sample);

    // The filled part of the bar has one colour, the load's, up to its end.
    QProgressBar *bar = widget->bar();
    bar->resize(200, 24);
    const QImage img = bar->grab().toImage();
    // Pixel x where the filled chunk ends in a 200 px bar, for example 52 % gives 104.
    const int chunkEnd = 200 * barValue / 100;
    // Idle (0 px) is skipped because it has no chunk wide enough to probe 5 px inside its end; the
    // light row (20 px) is still checked.
    if (chunkEnd > 8) {
        const QColor end = img.pixelColor(chunkEnd - 5, 5);
        const QColor expected(barColour);
        // The end colour must be within 24 of the expected colour in each channel.
        QVERIFY2(qAbs(end.red() - expected.red()) < 24 && qAbs(end.green() - expected.green()) < 24
                     && qAbs(end.blue() - expected.blue()) < 24,
                 qPrintable(end.name()));
        // The pixel near the start must equal the one near the end, so the chunk is one flat
        // colour and not a gradient.
        QCOMPARE(img.pixelColor(4, 5), end);
    }
}

void TestBusLoadWidget::barReadsStateFigure_data()
{
    QTest::addColumn<int>("frames");
    QTest::addColumn<QString>("figure");
    // 260 us per frame in one second.
    QTest::newRow("rounded up by the bar's value") << 869 << "22.6 %"; // 22.594 %
    // 1171 x 260 us = 304.46 ms, 30.446 % of a second; the bar must show the one-decimal figure,
    // not a whole percent taken from its integer value.
    QTest::newRow("rounded down by the bar's value") << 1171 << "30.4 %"; // 30.446 %
    QTest::newRow("saturated") << 5000 << "100.0 %";
}

void TestBusLoadWidget::barReadsStateFigure()
{
    QFETCH(int, frames);
    QFETCH(QString, figure);
    widget->setMonitor(monitor.get());
    feedSecond(frames);
    // The state label begins with the same figure, followed by two spaces and the bracketed state
    // word.
    QVERIFY(widget->stateText()->text().startsWith(figure + QLatin1String("  (")));
    QCOMPARE(widget->bar()->text(), figure);
}

void TestBusLoadWidget::stoppedAfterDisconnect()
{
    widget->setMonitor(monitor.get());
    // 2000 frames give 52 %, a normal load, so the stopped colour can only come from stop().
    feedSecond(2000);
    now = 2100;
    // Stopping the monitor after a sample is enough to turn the label to the stopped state; no
    // further sample is taken.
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
    // Reset clears the peak, the strip and the monitor's stored samples and peak together.
    widget->reset()->click();
    QCOMPARE(widget->peakText()->text(), QStringLiteral("0.0 %"));
    QVERIFY(widget->strip()->sampleValues().isEmpty());
    QVERIFY(monitor->loadSamples().isEmpty());
    QCOMPARE(monitor->peakLoad(), 0.0);
    // The rate label is not cleared by reset; it keeps its last text until a new sample arrives.
    QCOMPARE(widget->rateText()->text(), rateBefore); // until the next sample
}

void TestBusLoadWidget::setMonitorReplacesConnection()
{
    BusLoadMonitor other;
    // The second monitor gets its own bit rate, so the label change proves the switch took effect.
    other.setBitRates(250000, 0);
    widget->setMonitor(monitor.get());
    widget->setMonitor(&other);
    QCOMPARE(widget->bitRateTextLabel()->text(), QStringLiteral("250 kbit/s"));
    // feedSecond drives the member monitor, the one disconnected by the second setMonitor call.
    feedSecond(2000); // on the first monitor, no longer shown
    QCOMPARE(widget->rateText()->text(), QStringLiteral("0.0 msg/s"));
    // The signal is emitted by hand; the second argument is the one that ends up as the msg/s
    // text.
    Q_EMIT other.loadUpdated(10.0, 20.0, 30.0);
    QCOMPARE(widget->rateText()->text(), QStringLiteral("20.0 msg/s"));
}

void TestBusLoadWidget::stripOneSampleShowsHint()
{
    BusLoadHistoryStrip strip;
    strip.resize(400, 100);
    // A single sample has no width to plot, so the strip shows a hint text instead of a curve.
    strip.setSamples({ 40.0 });
    const QImage img = strip.grab().toImage();
    const QRect a = strip.plotArea();
    // Points a fifth of the height up, in the right and left quarters, must stay bare background.
    QVERIFY(isBackground(img, a.left() + a.width() * 3 / 4, a.bottom() - a.height() / 5));
    QVERIFY(isBackground(img, a.left() + a.width() / 4, a.bottom() - a.height() / 5));
    // The hint text is drawn in grey around the centre.
    int grey = 0;
    for (int y = a.center().y() - 10; y < a.center().y() + 10; ++y) {
        for (int x = a.left() + a.width() / 4; x < a.right() - a.width() / 4; ++x) {
            const QColor c = img.pixelColor(x, y);
            // Counts grey pixels: darker than the background and with red and blue within 8 of
            // each other.
            grey += (c.red() < 200 && qAbs(c.red() - c.blue()) < 8) ? 1 : 0;
        }
    }
    QVERIFY2(grey > 20, qPrintable(QString::number(grey)));
}

void TestBusLoadWidget::stripHalfHistoryOnRightHalf()
{
    BusLoadHistoryStrip strip;
    strip.resize(400, 120);
    // The strip keeps a fixed minimum height regardless of the resize.
    QCOMPARE(strip.minimumHeight(), 90);
    // 50 samples fill half of the strip's history, so the curve covers only the right half.
    strip.setSamples(QList<double>(50, 40.0)); // curve at 40 % of the height
    const QImage img = strip.grab().toImage();
    QCOMPARE(img.size(), QSize(400, 120));
    const QRect a = strip.plotArea();
    const auto xAt = [&](double fraction) { return a.left() + int(a.width() * fraction); };
    const int below = a.bottom() - a.height() * 3 / 10; // under the curve
    const int above = a.bottom() - a.height() * 6 / 10;
    // The first of 50 samples sits 49/99 of the width left of the right edge, just right of the
    // middle.
    QVERIFY(isFilled(img, xAt(0.75), below));
    // 0.53 lies just right of the first sample at about 0.505 of the width, and 0.47 just left of
    // it.
    QVERIFY(isFilled(img, xAt(0.53), below));
    QVERIFY(isBackground(img, xAt(0.47), below));
    QVERIFY(isBackground(img, xAt(0.25), below));
    // Above the 40 % curve nothing is filled.
    QVERIFY(isBackground(img, xAt(0.75), above));
    const QColor curve = img.pixelColor(xAt(0.75), a.bottom() - int(a.height() * 0.4));
    // On the curve line itself the pixel is strongly blue, more than the translucent fill below
    // it.
    QVERIFY2(curve.blue() > curve.red() + 60, qPrintable(curve.name()));
    // The plot outline has its own flat colour on the left edge and on the bottom.
    QCOMPARE(img.pixelColor(a.left(), a.center().y() + 3), QColor(0xBD, 0xBD, 0xBD)); // outline
    QCOMPARE(img.pixelColor(xAt(0.25), a.bottom()), QColor(0xBD, 0xBD, 0xBD));
}

void TestBusLoadWidget::stripFullHistorySpansWidth()
{
    BusLoadHistoryStrip strip;
    strip.resize(400, 120);
    // More samples than the strip shows, so the curve must run over the whole width.
    QList<double> values(120, 40.0);
    values[0] = 500; // clamped to 100; the first drawn sample is at the left edge
    strip.setSamples(values);
    const QImage img = strip.grab().toImage();
    const QRect a = strip.plotArea();
    const int below = a.bottom() - a.height() * 3 / 10;
    // Fill is checked 6 px in from each edge, under the 40 % level.
    QVERIFY(isFilled(img, a.left() + 6, below));
    QVERIFY(isFilled(img, a.right() - 6, below));
    // The centre above the 40 % level is empty, so the out-of-range first value leaves no trace
    // there.
    QVERIFY(isBackground(img, a.center().x(), a.bottom() - a.height() * 6 / 10));
}

// The load axis reads 0, 50 and 100 % at the left; the time axis counts seconds back from the
// newest sample below the chart.
void TestBusLoadWidget::stripAxisLabels()
{
    BusLoadHistoryStrip strip;
    strip.resize(400, 120);
    strip.setSamples(QList<double>(100, 40.0));
    const QImage img = strip.grab().toImage();
    const QRect a = strip.plotArea();
    // The plot area is inset on the left and the bottom to leave room for the axis labels.
    QVERIFY(a.left() > 10);
    QVERIFY(a.bottom() < 120 - 10);
    // Counts dark pixels (red below 160) in a box clipped to the image; this counts as label ink.
    const auto inkIn = [&](const QRect &box) {
        int ink = 0;
        for (int y = qMax(0, box.top()); y <= qMin(img.height() - 1, box.bottom()); ++y)
            for (int x = qMax(0, box.left()); x <= qMin(img.width() - 1, box.right()); ++x)
                ink += img.pixelColor(x, y).red() < 160 ? 1 : 0;
        return ink;
    };
    const int h = strip.fontMetrics().height();
    // A band two thirds of a text line high, centred on the given height, between the left edge
    // and 2 px left of the plot.
    const auto leftLabelAt = [&](double fraction) {
        const int y = a.bottom() - int(a.height() * fraction);
        return QRect(0, y - h / 3, a.left() - 2, 2 * h / 3);
    };
    QVERIFY(inkIn(leftLabelAt(0.0)) > 5);
    QVERIFY(inkIn(leftLabelAt(0.5)) > 5);
    QVERIFY(inkIn(leftLabelAt(1.0)) > 5);
    // The 25 % grid line has no label, so its band must have no ink at all.
    QCOMPARE(inkIn(leftLabelAt(0.25)), 0); // unlabelled grid line
    // Below the chart: a label at the right end ("0 s") and one a quarter of the way in
    // (-5 s of the 19.8 s shown).
    const QRect timeRow(a.left(), a.bottom() + 2, a.width(), 120 - a.bottom() - 2);
    // The newest-sample label sits under the right end of the plot.
    QVERIFY(inkIn(QRect(a.right() - 20, timeRow.top(), 20, timeRow.height())) > 5);
    // 100 samples span 99 gaps over 19.8 s, so 5 s back is 25/99 of the width left of the right
    // edge.
    const int fiveSeconds = a.right() - int(a.width() * 25.0 / 99);
    QVERIFY(inkIn(QRect(fiveSeconds - 8, timeRow.top(), 16, timeRow.height())) > 5);
    // A box 30 px right of the 5 s label, toward the right end, must be empty, so there is no
    // label between those two.
    QCOMPARE(inkIn(QRect(fiveSeconds + 30, timeRow.top(), 20, timeRow.height())), 0);
}

QTEST_MAIN(TestBusLoadWidget)
#include "tst_busloadwidget.moc"
