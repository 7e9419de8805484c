/*
 * Qt Test suite that drives SignalPlotWidget through its public calls and through synthesized
 * mouse, wheel and leave events, then checks the painted picture pixel by pixel. init() builds a
 * fresh 600 x 300 widget for every test with a palette of distinct colours, so the colour
 * classifiers can tell curves, text, grid, legend outline and cursor apart. Tests add series and
 * points, call render(), which runs refresh() and then grabs the widget, and compare the pixels
 * with geometry recomputed by expectedArea() and expectedLegend(). The order matters: refresh()
 * prepares the range and legend corner from the points added so far, and a grab without it redraws
 * the last prepared state.
 */
#include "signalplotwidget.h"

#include <QFontMetrics>
#include <QImage>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>

namespace {

// Distinct palette colours so every pixel tells what drew it.
const QColor kBase(255, 255, 255);
// Black labels and text; isDark() is what finds them in emptyStateText.
const QColor kText(0, 0, 0);
// Mid grey is the legend outline that legendAvoidsCurves expects at the box corner; isDark() also
// counts it as dark.
const QColor kMid(128, 128, 128);
// Blue is the cursor line colour isBlue() looks for; separateAxesLanes reuses it as the colour of
// its hidden series.
const QColor kHighlight(0, 0, 255);
const QColor kRed(255, 0, 0);
// Green is 160, not 255, so isDark() rejects it (160 is not below 160) while isGreen() (green
// above 120) accepts it.
const QColor kGreen(0, 160, 0);
// Every geometry constant and every full-image scan below assumes init() resized the widget to
// exactly this size.
constexpr int kWidth = 600;
constexpr int kHeight = 300;
// Geometry of the plot area in a 600 x 300 widget, from its layout rules: 8 px above,
// 26 px below for the time labels, 12 px right, the value labels left.
constexpr int kAreaTop = 8;
// 300 - 8 above - 26 below = 266 px, so a 0 ... 266 value range maps one value unit to one pixel
// row.
constexpr int kAreaHeight = kHeight - 34;
constexpr int kAreaBottom = kAreaTop + kAreaHeight; // 274
constexpr int kRightMargin = 12;
// Lower bound of the left margin; expectedArea() only goes wider when the top value label needs
// more than this.
constexpr int kMinLeftMargin = 44;

// Strict test for a solid line pixel: kRed (255, 0, 0) passes, and a half blend with white (255,
// 128, 128) fails on green and blue.
bool isRed(const QColor &c)
{
    return c.red() > 200 && c.green() < 110 && c.blue() < 110;
}

// Any red tint, including the faint edges of smoothed lines.
bool isReddish(const QColor &c)
{
    // Red excess over the larger other channel: kRed gives 255, white base 0, the half blend (255,
    // 128, 128) gives 127, so antialiased edges count while grey and black never do.
    return c.red() - std::max(c.green(), c.blue()) > 60;
}

// Only the cursor colour kHighlight (0, 0, 255) passes; red, green, black, grey and white all
// fail.
bool isBlue(const QColor &c)
{
    return c.blue() > 200 && c.red() < 110 && c.green() < 110;
}

// All three channels below 160: kText (0) and kMid (128) pass, kRed fails on its 255 red and
// kGreen on its green of exactly 160.
bool isDark(const QColor &c)
{
    return c.red() < 160 && c.green() < 160 && c.blue() < 160;
}

// Hover move with no button held, sent straight to the widget; sendEvent delivers it
// synchronously, so the widget needs no visible window.
void sendMove(QWidget *widget, QPoint pos)
{
    QMouseEvent event(QEvent::MouseMove, QPointF(pos), widget->mapToGlobal(QPointF(pos)),
        Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &event);
}

// angleDelta is vertical only and pixelDelta is empty, so the widget sees the wheel in angle
// units, where 120 is one standard notch; a positive value turns away from the user.
void sendWheel(QWidget *widget, QPointF pos, int angleDelta)
{
    QWheelEvent event(pos, widget->mapToGlobal(pos), QPoint(), QPoint(0, angleDelta),
        Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(widget, &event);
}

void sendMouse(QWidget *widget, QEvent::Type type, QPointF pos, Qt::MouseButtons buttons)
{
    // Press and release report the left button as the one that changed; moves report none, and the
    // held state comes from the caller's buttons.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(
        type, pos, widget->mapToGlobal(pos), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &event);
}

// Drags with the left button from one point to another in a few moves.
void drag(QWidget *widget, QPointF from, QPointF to)
{
    sendMouse(widget, QEvent::MouseButtonPress, from, Qt::LeftButton);
    // Four evenly spaced moves, the last exactly on to: from x 100 to 200 moves hit 125, 150, 175
    // and 200 before the release.
    for (int step = 1; step <= 4; ++step)
        sendMouse(widget, QEvent::MouseMove, from + (to - from) * step / 4.0, Qt::LeftButton);
    // The release passes NoButton as held buttons, because the left button is no longer down after
    // it.
    sendMouse(widget, QEvent::MouseButtonRelease, to, Qt::NoButton);
}

bool isGreen(const QColor &c)
{
    // Accepts kGreen (0, 160, 0) and rejects red, blue, black, grey and white; blends of green
    // with white fail on red and blue.
    return c.green() > 120 && c.red() < 90 && c.blue() < 90;
}

} // namespace

// Each private slot is a test function run by QTest in declaration order; a slot ending in _data
// supplies the rows for the slot of the same name without it.
class TestSignalPlotWidget : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls init() before and cleanup() after every test function (and every data row), so
    // no test sees another's series, ids or zoom.
    void init();
    void cleanup();

    void construction();
    void seriesIds();
    void ringOverwritesOldest();
    void lastValueAndCount_data();
    void lastValueAndCount();
    void clearDataKeepsSeries();
    void steppingBackRestartsSeries();
    void gapIsNotBridged_data();
    void gapIsNotBridged();
    void latestTime_data();
    void latestTime();
    void setWindow_data();
    void setWindow();
    void setYRange_data();
    void setYRange();
    void seriesVisibility();
    void autoRangeOnPaint_data();
    void autoRangeOnPaint();
    void pauseFreezesTimeAxis();
    void pauseWithoutPoints();
    void plotAreaLeavesRoomForLabels();
    void constantCurveDrawnAtItsRow();
    void rampCurveFollowsItsLine_data();
    void rampCurveFollowsItsLine();
    void hiddenSeriesNotDrawn();
    void legendSwatches_data();
    void legendSwatches();
    void emptyStateText();
    void cursorMoved_data();
    void cursorMoved();
    void leaveResetsCursor();
    void hoverReadout_data();
    void hoverReadout();

    void wheelZoom_data();
    void wheelZoom();
    void wheelZoomWhilePausedKeepsThePointedTime();
    void fineWheelStepsAddUp();
    void paintOnlyDraws();
    void panWhilePaused_data();
    void panWhilePaused();
    void doubleClickReturnsLive();
    void separateAxesLanes();
    void separateAxesManualRange();
    void legendAvoidsCurves_data();
    void legendAvoidsCurves();

private:
    // A series of points every 0.1 s from 0 to seconds, value 1.
    int addHistory(double seconds);
    // Refreshes, then grabs; see the definition for why both steps are needed.
    QImage render() const;
    // Recomputes the plot rectangle from the layout rules for a given top value label.
    QRectF expectedArea(const QString &topLabel) const;
    // Recomputes the legend rectangle at its top-right place for the given names.
    QRect expectedLegend(const QRectF &area, const QStringList &names) const;
    // Returns the new series id after filling it with points of one value.
    int addConstant(const QString &name, const QColor &colour, float value, float until);

    // Owned here so cleanup() can destroy it explicitly; recreated by init() for every test.
    std::unique_ptr<SignalPlotWidget> widget;
};

void TestSignalPlotWidget::init()
{
    // The palette is set before any painting, so every role the widget draws with has one of the
    // colours above.
    widget = std::make_unique<SignalPlotWidget>();
    QPalette pal = widget->palette();
    pal.setColor(QPalette::Base, kBase);
    pal.setColor(QPalette::Text, kText);
    pal.setColor(QPalette::Mid, kMid);
    pal.setColor(QPalette::Highlight, kHighlight);
    widget->setPalette(pal);
    // Resizing without show() is enough: grab() renders the widget offscreen at this size.
    widget->resize(kWidth, kHeight);
}

void TestSignalPlotWidget::cleanup()
{
    // Destroying the widget resets series ids too: seriesIds relies on the first id of a test
    // being 1.
    widget.reset();
}

// The points added since the last refresh are prepared, then the picture is drawn, as the Plot
// tab does after each batch.
QImage TestSignalPlotWidget::render() const
{
    // Without refresh() the grab would draw the picture prepared earlier, as paintOnlyDraws shows.
    widget->refresh();
    // RGB32 gives every grab the same format, so pixelColor() readings and whole-image QImage
    // comparisons are consistent.
    return widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

QRectF TestSignalPlotWidget::expectedArea(const QString &topLabel) const
{
    // The left margin fits the widest value label, taken as the top one, plus 12 px; if "1.0" were
    // 20 px wide, 32 < 44 would leave the margin at 44 and the width at 600 - 44 - 12 = 544.
    const int left
        = std::max(kMinLeftMargin, widget->fontMetrics().horizontalAdvance(topLabel) + 12);
    return QRectF(left, kAreaTop, kWidth - left - kRightMargin, kAreaHeight);
}

QRect TestSignalPlotWidget::expectedLegend(const QRectF &area, const QStringList &names) const
{
    const QFontMetrics fm = widget->fontMetrics();
    int w = 0;
    for (const QString &name : names)
        w = std::max(w, fm.horizontalAdvance(name));
    // The legend sits 6 px inside the area's right edge and is widest name + 40 px from it.
    const int right = int(area.right()) - 6;
    // A name wider than the area would push the left edge past the area, so it is clamped to the
    // area's left edge; legendSwatches checks that case.
    const int left = std::max(int(area.right()) - w - 40, int(area.left()));
    // The top is 6 px under the area top (row 14); each name adds one text height plus 3 px, and 8
    // px pad the box, so one name of height 16 ends at 14 + 19 + 8 = 41.
    return QRect(QPoint(left, kAreaTop + 6),
        QPoint(right, kAreaTop + 6 + int(names.size()) * (fm.height() + 3) + 8));
}

// Points every 0.1 s from 0.1 s up to until, all of the same value.
int TestSignalPlotWidget::addConstant(
    const QString &name, const QColor &colour, float value, float until)
{
    // An empty unit string, so read-outs show only the value.
    const int id = widget->addSeries(name, QString(), colour);
    // i * 0.1f is computed in float; the 1e-4 slack keeps the last point when rounding puts it a
    // hair above until, so until 20 gives exactly 200 points from 0.1 to 20 s.
    for (int i = 1; i * 0.1f <= until + 1e-4f; ++i)
        widget->addPoint(id, i * 0.1f, value);
    return id;
}

void TestSignalPlotWidget::construction()
{
    // Defaults every other test builds on: mouse tracking (hover without a button), no auto
    // background fill, a 10 s window, auto scale on, live, and range 0 ... 1.
    QCOMPARE(widget->minimumSize(), QSize(360, 180));
    QVERIFY(widget->hasMouseTracking());
    QVERIFY(!widget->autoFillBackground());
    QCOMPARE(widget->window(), 10.0);
    QVERIFY(widget->autoScale());
    QVERIFY(!widget->paused());
    QCOMPARE(widget->yMinimum(), 0.0);
    QCOMPARE(widget->yMaximum(), 1.0);
}

void TestSignalPlotWidget::seriesIds()
{
    // Ids start at 1 and each added series gets the next one.
    QCOMPARE(widget->addSeries("a", "V", kRed), 1);
    QCOMPARE(widget->addSeries("b", "", kGreen), 2);
    QVERIFY(widget->isSeriesVisible(1));
    widget->removeSeries(2);
    // Removing an unknown id changes nothing, so the count is 1 after removing only series 2.
    widget->removeSeries(99);
    QCOMPARE(widget->seriesCount(), 1);
    // Id 2 is not handed out again after its removal, and removeAllSeries() does not restart the
    // count either: the next series is 4.
    QCOMPARE(widget->addSeries("c", "", kGreen), 3);
    widget->removeAllSeries();
    QCOMPARE(widget->seriesCount(), 0);
    QCOMPARE(widget->addSeries("d", "", kGreen), 4);
}

void TestSignalPlotWidget::ringOverwritesOldest()
{
    const int id = widget->addSeries("ramp", "", kRed);
    // One point more than the ring holds, so exactly the oldest point must be overwritten.
    const int total = PlotSeries::kCapacity + 1;
    for (int i = 0; i < total; ++i)
        widget->addPoint(id, float(i), float(i) * 0.5f);
    // The count stays at capacity; the last value is that of i = 65536, 65536 * 0.5 = 32768.
    QCOMPARE(widget->pointCount(id), 65536);
    QCOMPARE(widget->lastValue(id), 65536 * 0.5);
    const PlotRing ring = widget->seriesRing(id);
    QCOMPARE(ring.count, 65536);
    // The point at 0 s was the first; the one at 1 s is now the oldest.
    QCOMPARE(ring.timeAt(0), 1.0f);
    QCOMPARE(ring.valueAt(0), 0.5f);
    QCOMPARE(ring.timeAt(ring.count - 1), 65536.0f);
    double latest = 0.0;
    QVERIFY(widget->latestTime(&latest));
    // latestTime() reports the newest time over the ring, here 65536 after the wrap.
    QCOMPARE(latest, 65536.0);
}

void TestSignalPlotWidget::lastValueAndCount_data()
{
    QTest::addColumn<int>("points");
    QTest::addColumn<bool>("knownId");
    QTest::addColumn<double>("last");

    // NaN in the last column means no last value is expected; the unknown row asks for an id no
    // series has.
    QTest::newRow("unknown series") << 0 << false << qQNaN();
    QTest::newRow("series without points") << 0 << true << qQNaN();
    QTest::newRow("three points") << 3 << true << 30.0;
}

void TestSignalPlotWidget::lastValueAndCount()
{
    QFETCH(int, points);
    QFETCH(bool, knownId);
    QFETCH(double, last);

    const int id = widget->addSeries("s", "", kRed);
    for (int i = 1; i <= points; ++i)
        widget->addPoint(id, float(i), float(i * 10));
    // Only one series exists, so id + 40 is never a valid id.
    const int asked = knownId ? id : id + 40;
    // Points sent to an unknown series go nowhere.
    widget->addPoint(id + 40, 99.0f, 1.0f);
    QCOMPARE(widget->pointCount(asked), points);
    // NaN never compares equal, so the NaN rows are checked with isnan instead of QCOMPARE.
    if (std::isnan(last))
        QVERIFY(std::isnan(widget->lastValue(asked)));
    else
        QCOMPARE(widget->lastValue(asked), last);
}

void TestSignalPlotWidget::clearDataKeepsSeries()
{
    const int a = addConstant("a", kRed, 1.0f, 5.0f);
    const int b = addConstant("b", kGreen, 2.0f, 3.0f);
    // Pausing first shows that clearData() also drops the frozen end: the time frame ends at 0
    // afterwards.
    widget->setPaused(true);
    widget->clearData();
    QCOMPARE(widget->seriesCount(), 2);
    QCOMPARE(widget->pointCount(a), 0);
    QCOMPARE(widget->pointCount(b), 0);
    QVERIFY(std::isnan(widget->lastValue(a)));
    // With no points at all, latestTime() reports false even when given a null pointer for the
    // result.
    QVERIFY(!widget->latestTime(nullptr));
    QCOMPARE(widget->timeFrame().end, 0.0);
    // The cleared series takes new points again under its old id.
    widget->addPoint(a, 1.5f, 7.0f);
    QCOMPARE(widget->pointCount(a), 1);
    QCOMPARE(widget->lastValue(a), 7.0);
}

void TestSignalPlotWidget::steppingBackRestartsSeries()
{
    // The paint searches need rising times: a point older than the newest starts the series
    // again; other series keep theirs.
    const int a = widget->addSeries("a", "", kRed);
    const int b = widget->addSeries("b", "", kGreen);
    for (int i = 1; i <= 3; ++i) {
        widget->addPoint(a, float(i), float(i));
        widget->addPoint(b, float(i), float(i));
    }
    // A time equal to the newest one is accepted and appended.
    widget->addPoint(a, 3.0f, 9.0f);   // the same time still rises far enough
    QCOMPARE(widget->pointCount(a), 4);
    // An earlier time drops the series' older points, leaving the new point as the only one.
    widget->addPoint(a, 2.5f, 7.0f);
    QCOMPARE(widget->pointCount(a), 1);
    QCOMPARE(widget->seriesRing(a).timeAt(0), 2.5f);
    QCOMPARE(widget->lastValue(a), 7.0);
    // Series b, fed the same earlier times, is untouched by a's restart.
    QCOMPARE(widget->pointCount(b), 3);
}

void TestSignalPlotWidget::gapIsNotBridged_data()
{
    QTest::addColumn<int>("pointsPerSecond");
    QTest::addColumn<int>("shape");
    QTest::newRow("polyline") << 10 << int(PlotScale::CurveShape::Polyline);
    // At 10 points per second the curve is built as a polyline; at 1000 per second buildCurve
    // switches to column bars, so the gap must hold in both shapes.
    QTest::newRow("column bars") << 1000 << int(PlotScale::CurveShape::Bars);
}

void TestSignalPlotWidget::gapIsNotBridged()
{
    // 100.5 (row 173, as in constantCurveDrawnAtItsRow) from 10 to 14 s, nothing received
    // until 16 s, then 100.5 again up to 20 s: the row stays empty between 14 and 16 s.
    QFETCH(int, pointsPerSecond);
    QFETCH(int, shape);
    // Manual range 0 ... 266 over the 266 px area: 100.5 lies at 274 - 100.5 = 173.5.
    widget->setYRange(0.0, 266.0);
    const int id = widget->addSeries("Level", "", kRed);
    // Before the gap: 4 * pointsPerSecond points ending at 14 s (40 points at 10 per second,
    // indices 0 ... 39).
    for (int i = 1; i <= 4 * pointsPerSecond; ++i)
        widget->addPoint(id, float(10.0 + double(i) / pointsPerSecond), 100.5f);
    // The gap mark attaches to the next point added, the one at 16 s.
    widget->addGap();
    // Starts at i = 0 so the first point after the gap lies exactly at 16 s.
    for (int i = 0; i <= 4 * pointsPerSecond; ++i)
        widget->addPoint(id, float(16.0 + double(i) / pointsPerSecond), 100.5f);
    const PlotRing ring = widget->seriesRing(id);
    // With 40 points before the gap, index 40 is the first after it and the only one flagged; its
    // neighbours are not.
    QVERIFY(ring.gapBefore(4 * pointsPerSecond));
    QVERIFY(!ring.gapBefore(4 * pointsPerSecond - 1));
    QVERIFY(!ring.gapBefore(4 * pointsPerSecond + 1));

    const QImage image = render();
    const QRectF area = expectedArea(QStringLiteral("266"));
    PlotScale::Curve curve;
    // Rebuilt with the same frame, range and area as the paint, to learn which shape the widget
    // drew.
    PlotScale::buildCurve(ring, widget->timeFrame(), { 0.0, 266.0 }, area, &curve);
    QCOMPARE(int(curve.shape), shape);
    // The newest point is at 20 s and the window is 10 s, so the frame is 10 ... 20 s; xAt(15)
    // lands mid-area.
    const auto xAt = [&](double t) { return int(area.left() + (t - 10.0) / 10.0 * area.width()); };
    constexpr int kRow = 173;
    QVERIFY(isRed(image.pixelColor(xAt(12.0), kRow)));
    QVERIFY(isRed(image.pixelColor(xAt(18.0), kRow)));
    // 3 px are left out at each end of the gap for the pen and antialiasing of the segment ends.
    for (int x = xAt(14.0) + 3; x <= xAt(16.0) - 3; ++x)
        QVERIFY2(!isReddish(image.pixelColor(x, kRow)), qPrintable(QStringLiteral("x %1").arg(x)));
}

void TestSignalPlotWidget::latestTime_data()
{
    // A negative time means the series gets no points.
    QTest::addColumn<QList<float>>("newestTimes"); // one series each; < 0: no points
    QTest::addColumn<QList<bool>>("visible");
    QTest::addColumn<bool>("found");
    QTest::addColumn<double>("latest");

    QTest::newRow("no series") << QList<float> {} << QList<bool> {} << false << 0.0;
    QTest::newRow("series without points")
        << QList<float> { -1 } << QList<bool> { true } << false << 0.0;
    QTest::newRow("largest newest time over series")
        << QList<float> { 5, 3 } << QList<bool> { true, true } << true << 5.0;
    // Hiding a series keeps its points in latestTime(): 9 wins over the visible 5.
    QTest::newRow("hidden series still count")
        << QList<float> { 5, 9 } << QList<bool> { true, false } << true << 9.0;
    // The series without points is skipped, not counted as time 0 or as a failure.
    QTest::newRow("empty series skipped")
        << QList<float> { -1, 2.5f } << QList<bool> { true, true } << true << 2.5;
}

void TestSignalPlotWidget::latestTime()
{
    QFETCH(QList<float>, newestTimes);
    QFETCH(QList<bool>, visible);
    QFETCH(bool, found);
    QFETCH(double, latest);

    for (qsizetype i = 0; i < newestTimes.size(); ++i) {
        const int id = widget->addSeries(QStringLiteral("s%1").arg(i), QString(), kRed);
        // Two rising points per series, the newest at the listed time.
        if (newestTimes.at(i) >= 0) {
            widget->addPoint(id, newestTimes.at(i) - 1.0f, 0.0f);
            widget->addPoint(id, newestTimes.at(i), 0.0f);
        }
        widget->setSeriesVisible(id, visible.at(i));
    }
    // Set to -1 so a result is visible; it is compared only when latestTime() reports true.
    double time = -1.0;
    QCOMPARE(widget->latestTime(&time), found);
    if (found)
        QCOMPARE(time, latest);
}

void TestSignalPlotWidget::setWindow_data()
{
    QTest::addColumn<double>("seconds");
    QTest::addColumn<double>("window");

    QTest::newRow("thirty seconds") << 30.0 << 30.0;
    QTest::newRow("fraction of a second") << 0.5 << 0.5;
    // Zero and negative windows are ignored, leaving the default 10 s.
    QTest::newRow("zero ignored") << 0.0 << 10.0;
    QTest::newRow("negative ignored") << -5.0 << 10.0;
}

void TestSignalPlotWidget::setWindow()
{
    QFETCH(double, seconds);
    QFETCH(double, window);

    // 240 points up to 24 s, so the frame ends at 24 s in every row.
    addConstant("s", kRed, 1.0f, 24.0f);
    widget->setWindow(seconds);
    QCOMPARE(widget->window(), window);
    const PlotScale::TimeFrame frame = widget->timeFrame();
    // The newest time is 240 * 0.1f, a float near 24, hence the tolerance.
    QVERIFY(std::abs(frame.end - 24.0) < 1e-5);
    // The start is end minus the window, to within double rounding.
    QVERIFY(std::abs(frame.end - frame.start - window) < 1e-9);
}

void TestSignalPlotWidget::setYRange_data()
{
    QTest::addColumn<double>("lower");
    QTest::addColumn<double>("upper");
    QTest::addColumn<bool>("applied");

    QTest::newRow("valid range") << -5.0 << 5.0 << true;
    // Equal or inverted limits are ignored whole: auto scale stays on and the range stays at 0 ...
    // 1.
    QTest::newRow("equal limits ignored") << 3.0 << 3.0 << false;
    QTest::newRow("inverted limits ignored") << 5.0 << -5.0 << false;
}

void TestSignalPlotWidget::setYRange()
{
    QFETCH(double, lower);
    QFETCH(double, upper);
    QFETCH(bool, applied);

    addConstant("s", kRed, 100.0f, 20.0f);
    widget->setYRange(lower, upper);
    QCOMPARE(widget->autoScale(), !applied);
    QCOMPARE(widget->yMinimum(), applied ? lower : 0.0);
    QCOMPARE(widget->yMaximum(), applied ? upper : 1.0);

    // A manual range stays when painted; otherwise the constant 100 gets 90 ... 110.
    render();
    // After a paint a rejected range is replaced by the auto range, 100 ± 10 % = 90 ... 110.
    QCOMPARE(widget->yMinimum(), applied ? lower : 90.0);
    QCOMPARE(widget->yMaximum(), applied ? upper : 110.0);

    // Turning auto scale back on drops a manual range at the next refresh.
    widget->setAutoScale(true);
    render();
    QCOMPARE(widget->yMinimum(), 90.0);
    QCOMPARE(widget->yMaximum(), 110.0);
}

void TestSignalPlotWidget::seriesVisibility()
{
    const int id = widget->addSeries("s", "", kRed);
    QVERIFY(widget->isSeriesVisible(id));
    widget->setSeriesVisible(id, false);
    QVERIFY(!widget->isSeriesVisible(id));
    widget->setSeriesVisible(id, true);
    QVERIFY(widget->isSeriesVisible(id));
    // An unknown id reports not visible, and setting its visibility creates nothing.
    widget->setSeriesVisible(id + 1, false);
    QVERIFY(!widget->isSeriesVisible(id + 1));
}

void TestSignalPlotWidget::autoRangeOnPaint_data()
{
    QTest::addColumn<float>("value");
    QTest::addColumn<float>("hiddenValue"); // NaN: no hidden series
    QTest::addColumn<float>("oldValue"); // NaN: no points before the window
    QTest::addColumn<bool>("shown");
    QTest::addColumn<double>("lower");
    QTest::addColumn<double>("upper");

    const float none = qQNaN();
    // A constant c gets c ± 10 %: 12 gives 10.8 ... 13.2.
    QTest::newRow("constant 12") << 12.0f << none << none << true << 10.8 << 13.2;
    // A constant 0 has no 10 % span, so it gets ± 0.5.
    QTest::newRow("constant 0") << 0.0f << none << none << true << -0.5 << 0.5;
    QTest::newRow("hidden series take no part") << 12.0f << 1000.0f << none << true << 10.8 << 13.2;
    QTest::newRow("points before the window take no part")
        << 12.0f << none << 1000.0f << true << 10.8 << 13.2;
    // With the only series hidden there are no values, and the default 0 ... 1 stays.
    QTest::newRow("nothing visible keeps the range")
        << 12.0f << none << none << false << 0.0 << 1.0;
}

void TestSignalPlotWidget::autoRangeOnPaint()
{
    QFETCH(float, value);
    QFETCH(float, hiddenValue);
    QFETCH(float, oldValue);
    QFETCH(bool, shown);
    QFETCH(double, lower);
    QFETCH(double, upper);

    // Window 10 s, newest point at 20 s: the points from 10 s on are in view.
    const int id = widget->addSeries("s", "", kRed);
    for (int i = 1; i <= 200; ++i) {
        const float t = i * 0.1f;
        // Points before 9.5 s, all outside the 10 ... 20 s window, carry oldValue when a row sets
        // one; the rest carry value.
        widget->addPoint(id, t, t < 9.5f && !std::isnan(oldValue) ? oldValue : value);
    }
    widget->setSeriesVisible(id, shown);
    if (!std::isnan(hiddenValue)) {
        // Hidden series with a far-off value, which must not widen the range.
        const int hidden = addConstant("h", kGreen, hiddenValue, 20.0f);
        widget->setSeriesVisible(hidden, false);
    }
    const QImage image = render();
    QVERIFY2(std::abs(widget->yMinimum() - lower) < 1e-5,
        qPrintable(QString::number(widget->yMinimum())));
    QVERIFY2(std::abs(widget->yMaximum() - upper) < 1e-5,
        qPrintable(QString::number(widget->yMaximum())));
    if (!shown)
        return;
    // The range is symmetric around the constant: the curve runs at mid-height.
    const int row = kAreaBottom - kAreaHeight / 2;
    // plotRect() here gives the left edge for the current label width without hard-coding a label.
    const QRectF area = widget->plotRect();
    for (int x = int(area.left()) + 5; x < int(area.left()) + 200; x += 13) {
        // The line centre can fall between rows 140 and 141, so either row may hold the reddish
        // pixels; columns are sampled every 13 px over the first 200 px.
        QVERIFY2(isReddish(image.pixelColor(x, row)) || isReddish(image.pixelColor(x, row - 1)),
            qPrintable(QStringLiteral("x %1").arg(x)));
    }
}

void TestSignalPlotWidget::pauseFreezesTimeAxis()
{
    const int id = addConstant("s", kRed, 5.0f, 10.0f);
    widget->setPaused(true);
    QVERIFY(widget->paused());
    // Pausing freezes the frame end at the newest time then held, about 10 s.
    QVERIFY(std::abs(widget->timeFrame().end - 10.0) < 1e-5);
    const QImage frozen = render();

    for (int i = 101; i <= 200; ++i)
        widget->addPoint(id, i * 0.1f, 50.0f);
    QCOMPARE(widget->pointCount(id), 200);
    // The frozen end does not follow the new newest time of 20 s.
    QVERIFY(std::abs(widget->timeFrame().end - 10.0) < 1e-5);
    // Neither the axis nor the range moved: the picture is the same.
    QCOMPARE(render(), frozen);

    // Pausing again keeps the first frozen end.
    widget->setPaused(true);
    QVERIFY(std::abs(widget->timeFrame().end - 10.0) < 1e-5);

    widget->setPaused(false);
    QVERIFY(!widget->paused());
    QVERIFY(std::abs(widget->timeFrame().end - 20.0) < 1e-5);
    // Going live moves the end to the newest point, 20 s, and the picture changes.
    QVERIFY(render() != frozen);
}

void TestSignalPlotWidget::pauseWithoutPoints()
{
    const int id = widget->addSeries("s", "", kRed);
    widget->setPaused(true);
    widget->addPoint(id, 30.0f, 1.0f);
    // With no points when paused, the end freezes at 0 and the start at 0 - 10 s, and a later
    // point does not move it.
    QCOMPARE(widget->timeFrame().end, 0.0);
    QCOMPARE(widget->timeFrame().start, -10.0);
    widget->setPaused(false);
    // Going live jumps to the point received meanwhile.
    QCOMPARE(widget->timeFrame().end, 30.0);
}

void TestSignalPlotWidget::plotAreaLeavesRoomForLabels()
{
    // Default range 0 ... 1 (step 0.2): the top label is "1.0".
    QCOMPARE(widget->plotRect(), expectedArea(QStringLiteral("1.0")));
    // A wide top label widens the left margin.
    widget->setYRange(0.0, 123456789.0);
    // The wide label needs far more than 44 - 12 px, so the area starts further right.
    const QRectF wide = expectedArea(QStringLiteral("123456789"));
    QVERIFY(wide.left() > kMinLeftMargin);
    QCOMPARE(widget->plotRect(), wide);
}

void TestSignalPlotWidget::constantCurveDrawnAtItsRow()
{
    // Range 0 ... 266 over the 266 px tall area: value v lies at y = 274 - v. 100.5 puts the
    // line's centre mid-pixel at 173.5, so row 173 is fully covered.
    widget->setYRange(0.0, 266.0);
    addConstant("Speed", kRed, 100.5f, 20.0f);
    const QImage image = render();
    const QRectF area = expectedArea(QStringLiteral("266"));
    QCOMPARE(widget->plotRect(), area);
    // The legend holds a red swatch; it and a 1 px border are left out of the stray scan.
    const QRect legend = expectedLegend(area, { "Speed" }).adjusted(-1, -1, 1, 1);

    constexpr int kRow = 173;
    // Every column of the area, except 3 px at each end for the pen's ends, is solid red on row
    // 173.
    for (int x = int(area.left()) + 3; x <= int(area.right()) - 3; ++x)
        QVERIFY2(isRed(image.pixelColor(x, kRow)), qPrintable(QStringLiteral("x %1").arg(x)));
    int stray = 0;
    for (int y = 0; y < kHeight; ++y) {
        // Rows within 2 of 173 are the line's own pen and antialiasing, so they are not counted as
        // stray.
        if (std::abs(y - kRow) <= 2)
            continue;
        for (int x = 0; x < kWidth; ++x) {
            if (!legend.contains(x, y) && isReddish(image.pixelColor(x, y)))
                ++stray;
        }
    }
    QCOMPARE(stray, 0);
    // The curve stays inside the area: nothing left of it or right of it.
    QVERIFY(!isReddish(image.pixelColor(int(area.left()) - 2, kRow)));
    QVERIFY(!isReddish(image.pixelColor(int(area.right()) + 2, kRow)));
}

void TestSignalPlotWidget::rampCurveFollowsItsLine_data()
{
    // Points are spread evenly over 0 ... 20 s, so 200 points come every 0.1 s and 20000 every 1
    // ms.
    QTest::addColumn<int>("points"); // over 0 ... 20 s; half of them in the window
    QTest::addColumn<int>("shape");

    // 100 points in the window stay a polyline; 10000 become column bars.
    QTest::newRow("200 points drawn as a polyline") << 200 << int(PlotScale::CurveShape::Polyline);
    QTest::newRow("20000 points drawn as column bars") << 20000 << int(PlotScale::CurveShape::Bars);
}

void TestSignalPlotWidget::rampCurveFollowsItsLine()
{
    QFETCH(int, points);
    QFETCH(int, shape);

    // Value rises 26.6 per second from 10 s: 0 at the left edge, 266 at the right edge of the
    // window 10 ... 20 s, so the curve is the area's diagonal.
    widget->setYRange(0.0, 266.0);
    const int id = widget->addSeries("Ramp", "", kRed);
    for (int i = 1; i <= points; ++i) {
        // t runs from 20 / points up to 20 s; values before 10 s are negative and fall outside the
        // range.
        const double t = 20.0 * i / points;
        widget->addPoint(id, float(t), float((t - 10.0) * 26.6));
    }
    const QImage image = render();
    const QRectF area = expectedArea(QStringLiteral("266"));
    QCOMPARE(widget->plotRect(), area);

    PlotScale::Curve curve;
    PlotScale::buildCurve(
        widget->seriesRing(id), widget->timeFrame(), { 0.0, 266.0 }, area, &curve);
    QCOMPARE(int(curve.shape), shape);

    // The diagonal ends under the legend's usual top-right place: the legend goes to the top
    // left corner, which the curve does not reach, and the curve is followed to the right edge.
    QCOMPARE(widget->legendCorner(), PlotScale::Corner::TopLeft);
    const QRect topRight = expectedLegend(area, { "Ramp" });
    // Same size as the top-right legend, moved so its left edge is 6 px inside the area's left
    // edge.
    const QRect legend = topRight.translated(
        int(area.left()) + 6 - topRight.left(), 0);
    for (int x = int(area.left()) + 4; x < int(area.right()) - 4; x += 7) {
        const double fraction = (x - area.left()) / area.width();
        // Expected row of the diagonal: a quarter across gives 274 - 0.25 * 266 = 207.5.
        const double y = kAreaBottom - fraction * kAreaHeight;
        bool near = false;
        int farAway = 0;
        // Rows 10 ... 272, skipping the area's first two and last two rows.
        for (int row = kAreaTop + 2; row < kAreaBottom - 1; ++row) {
            if (legend.adjusted(-1, -1, 1, 1).contains(x, row))
                continue;
            const QColor c = image.pixelColor(x, row);
            // A solid red within 2.5 rows counts as the curve; reddish pixels more than 4.5 rows
            // off count as stray; the band between is left to antialiasing.
            if (std::abs(row - y) <= 2.5)
                near = near || isRed(c);
            else if (std::abs(row - y) > 4.5 && isReddish(c))
                ++farAway;
        }
        QVERIFY2(near, qPrintable(QStringLiteral("no curve at x %1 near y %2").arg(x).arg(y)));
        QVERIFY2(farAway == 0, qPrintable(QStringLiteral("stray red at x %1").arg(x)));
    }
}

void TestSignalPlotWidget::hiddenSeriesNotDrawn()
{
    const int id = addConstant("Speed", kRed, 3.0f, 20.0f);
    int red = 0;
    const QImage shown = render();
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            red += isRed(shown.pixelColor(x, y)) ? 1 : 0;
    // More than 100 solid red pixels show the constant line was drawn before hiding.
    QVERIFY(red > 100);

    widget->setSeriesVisible(id, false);
    const QImage hidden = render();
    red = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            red += isReddish(hidden.pixelColor(x, y)) ? 1 : 0;
    QCOMPARE(red, 0);
}

void TestSignalPlotWidget::legendSwatches_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QList<bool>>("visible");

    QTest::newRow("one series") << QStringList { "Speed" } << QList<bool> { true };
    QTest::newRow("two series in rows")
        << QStringList { "Speed", "Torque" } << QList<bool> { true, true };
    QTest::newRow("hidden series left out")
        << QStringList { "Speed", "Torque" } << QList<bool> { false, true };
    // Five repeats make the name wider than the area, so the legend is clamped to the area's left
    // edge.
    QTest::newRow("long name pushes the legend to the left edge")
        << QStringList { QString("Very long signal name ").repeated(5) } << QList<bool> { true };
}

void TestSignalPlotWidget::legendSwatches()
{
    QFETCH(QStringList, names);
    QFETCH(QList<bool>, visible);

    // Two colours cover every row, since no row has more than two series.
    const QColor colours[] = { kRed, kGreen };
    QStringList shownNames;
    QList<QColor> shownColours;
    for (qsizetype i = 0; i < names.size(); ++i) {
        const int id = widget->addSeries(names.at(i), QString(), colours[i]);
        widget->setSeriesVisible(id, visible.at(i));
        if (visible.at(i)) {
            shownNames.append(names.at(i));
            shownColours.append(colours[i]);
        }
    }
    const QImage image = render();
    const QFontMetrics fm = widget->fontMetrics();
    const QRectF area = expectedArea(QStringLiteral("1.0"));
    const QRect legend = expectedLegend(area, shownNames);
    // Holds only in the long-name row, where expectedLegend clamps to the area's left edge.
    if (fm.horizontalAdvance(names.first()) > area.width())
        QCOMPARE(legend.left(), int(area.left()));
    const int h = fm.height();

    for (qsizetype row = 0; row < shownNames.size(); ++row) {
        // Swatch of each legend row: 6 px in from the legend's left, 4 px under its top plus 3,
        // one row every text height + 3 px, 14 px wide and text height - 6 px tall.
        const QRect swatch(legend.left() + 6, legend.top() + 4 + int(row) * (h + 3) + 3, 14, h - 6);
        const QColor colour = shownColours.at(row);
        const QPoint centre = swatch.center();
        // Exact colour at the centre and at both corners, so the swatch is a solid fill, not a
        // blended one.
        QCOMPARE(image.pixelColor(centre), colour);
        QCOMPARE(image.pixelColor(swatch.topLeft()), colour);
        QCOMPARE(image.pixelColor(swatch.bottomRight()), colour);
        // Legend background on both sides of the swatch.
        QVERIFY(image.pixelColor(swatch.left() - 3, centre.y()) != colour);
        QVERIFY(image.pixelColor(swatch.right() + 3, centre.y()) != colour);
        QVERIFY(image.pixelColor(centre.x(), swatch.bottom() + 4) != colour);
    }
    // Colours of hidden series appear nowhere.
    for (qsizetype i = 0; i < names.size(); ++i) {
        if (visible.at(i))
            continue;
        // Exact-colour search over the whole image for the hidden series' colour.
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                QVERIFY(image.pixelColor(x, y) != colours[i]);
    }
}

void TestSignalPlotWidget::emptyStateText()
{
    const QString text
        = QStringLiteral("No signals plotted.\nPick signals on the DBC tab and add them here.");
    const QRectF area = expectedArea(QStringLiteral("1.0"));
    // Bounding box of the two-line text centred in the area; it must fit inside the area for the
    // check to mean anything.
    const QRect box = widget->fontMetrics().boundingRect(area.toRect(), Qt::AlignCenter, text);
    QVERIFY(area.contains(box));
    const auto darkPixelsIn = [](const QImage &image, const QRect &r) {
        int n = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                n += isDark(image.pixelColor(x, y)) ? 1 : 0;
        return n;
    };
    // One text line starting 4 px under the area bottom, row 278, where the time labels are.
    const QRect labels(0, kAreaBottom + 4, kWidth, widget->fontMetrics().height());

    const QImage empty = render();
    // With no series at all, the centred text puts more than 50 dark pixels in the box.
    QVERIFY(darkPixelsIn(empty, box) > 50);
    // Time labels under the area are shown in both cases.
    QVERIFY(darkPixelsIn(empty, labels) > 20);

    // With a series, even one not shown, the text is gone; grid and scales stay.
    const int id = widget->addSeries("s", "", kRed);
    // A hidden series is enough to remove the text: the test is whether any series exists, not
    // whether one is shown.
    widget->setSeriesVisible(id, false);
    const QImage withSeries = render();
    QCOMPARE(darkPixelsIn(withSeries, box), 0);
    QVERIFY(darkPixelsIn(withSeries, labels) > 20);
}

void TestSignalPlotWidget::cursorMoved_data()
{
    QTest::addColumn<double>("fractionX"); // of the area width, from its left edge
    QTest::addColumn<int>("offsetY"); // from the area's vertical middle
    QTest::addColumn<double>("relative"); // seconds from the right edge, 10 s window
    QTest::addColumn<bool>("inside");

    // 0.8 across a 10 s window ending at the newest point is 2 s before it: -2.
    QTest::newRow("2 s left of the newest point") << 0.8 << 0 << -2.0 << true;
    QTest::newRow("on the right edge") << 1.0 << 0 << 0.0 << true;
    QTest::newRow("on the left edge") << 0.0 << 0 << -10.0 << true;
    // 140 px below the middle is beyond the half height of 133 px: still a time, but outside.
    QTest::newRow("below the area") << 0.5 << 140 << -5.0 << false;
    // 5 % left of the area is half a second before the left edge: -10.5, outside.
    QTest::newRow("left of the area") << -0.05 << 0 << -10.5 << false;
}

void TestSignalPlotWidget::cursorMoved()
{
    QFETCH(double, fractionX);
    QFETCH(int, offsetY);
    QFETCH(double, relative);
    QFETCH(bool, inside);

    addConstant("s", kRed, 1.0f, 24.0f);
    const QRectF area = expectedArea(QStringLiteral("1.0"));
    QCOMPARE(widget->plotRect(), area);
    // Rounded to the nearest pixel, so the reported time can differ by up to one pixel's worth.
    const QPoint pos(
        int(std::lround(area.left() + fractionX * area.width())), int(area.center().y()) + offsetY);
    QSignalSpy spy(widget.get(), &SignalPlotWidget::cursorMoved);
    sendMove(widget.get(), pos);
    QCOMPARE(spy.count(), 1);
    // Argument 0 is the time relative to the newest point, argument 1 whether the pointer is
    // inside the area.
    const double t = spy.at(0).at(0).toDouble();
    // Within one pixel's worth of time.
    QVERIFY2(std::abs(t - relative) <= 10.0 / area.width(), qPrintable(QString::number(t)));
    QCOMPARE(spy.at(0).at(1).toBool(), inside);
}

void TestSignalPlotWidget::leaveResetsCursor()
{
    widget->setYRange(0.0, 266.0);
    addConstant("v", kRed, 100.5f, 24.0f);
    const QRectF area = widget->plotRect();
    const int x = int(area.left() + 0.5 * area.width());
    // Counts cursor pixels in one column, leaving out the area's top and bottom border rows.
    const auto bluePixelsInColumn = [&](const QImage &image) {
        int n = 0;
        for (int y = int(area.top()) + 1; y < int(area.bottom()); ++y)
            n += isBlue(image.pixelColor(x, y)) ? 1 : 0;
        return n;
    };

    sendMove(widget.get(), QPoint(x, int(area.center().y())));
    // The dashed cursor line covers about half of the column.
    QVERIFY(bluePixelsInColumn(render()) > kAreaHeight / 4);

    QSignalSpy spy(widget.get(), &SignalPlotWidget::cursorMoved);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(widget.get(), &leave);
    QCOMPARE(spy.count(), 1);
    // Leaving reports time 0 and outside, and the next picture has no cursor line.
    QCOMPARE(spy.at(0).at(0).toDouble(), 0.0);
    QCOMPARE(spy.at(0).at(1).toBool(), false);
    QCOMPARE(bluePixelsInColumn(render()), 0);
}

void TestSignalPlotWidget::hoverReadout_data()
{
    QTest::addColumn<double>("relative"); // cursor position, seconds from the right edge
    QTest::addColumn<bool>("textOnRight");

    QTest::newRow("cursor in the middle") << -5.0 << true;
    // At 0.1 s from the right edge the read-out would not fit on the right, so it moves left of
    // the cursor.
    QTest::newRow("cursor near the right edge") << -0.1 << false;
}

void TestSignalPlotWidget::hoverReadout()
{
    QFETCH(double, relative);
    QFETCH(bool, textOnRight);

    // Constant 100.5 on the 0 ... 266 range: the curve's centre is at y = 173.5.
    widget->setYRange(0.0, 266.0);
    const QRectF area = expectedArea(QStringLiteral("266"));
    // Cursor column: right edge plus a fraction of the width; -5 s lands in the middle.
    const int hoverX = int(std::lround(area.right() + relative / 10.0 * area.width()));
    const QRect legend = expectedLegend(area, { "v" });

    const QFontMetrics fm = widget->fontMetrics();
    // The read-out shows the value with the unit given in addSeries below.
    const int textWidth = fm.horizontalAdvance(QStringLiteral("100.5 km/h"));
    const int baseline = kAreaTop + fm.height();
    // On the right, the box starts 6 px after the cursor; on the left, it ends 12 px before it,
    // counting the text width.
    const int boxX = textOnRight ? hoverX + 6 : hoverX - textWidth - 12;
    // Text starts 3 px inside the box; its top is the baseline, one text height under the area
    // top, minus the ascent.
    const QRect textRect(boxX + 3, baseline - fm.ascent(), textWidth, fm.height());
    // The same text size on the other side of the cursor, where nothing may be drawn.
    const QRect mirrored = textOnRight
        ? QRect(hoverX - textWidth - 9, textRect.top(), textWidth, fm.height())
        : QRect(hoverX + 9, textRect.top(), textWidth, fm.height());
    // The legend is drawn over the read-outs; only what lies left of it is checked.
    const auto redIn = [&](const QImage &image, const QRect &wanted) {
        // Clipped to the image so a box partly outside it reads no pixels there.
        const QRect r = wanted.intersected(image.rect());
        int n = 0;
        for (int y = r.top(); y <= r.bottom(); ++y) {
            for (int x = r.left(); x <= r.right(); ++x) {
                // The legend, with its red swatch and 1 px border, is left out of every count.
                if (!legend.adjusted(-1, -1, 1, 1).contains(x, y))
                    n += isReddish(image.pixelColor(x, y)) ? 1 : 0;
            }
        }
        return n;
    };
    // The dot of radius 3 reaches two rows above the curve's pen.
    const QRect dotRect(hoverX - 4, 170, 9, 2);

    // The series is added after the rectangles are worked out; the legend name "v" matches the one
    // used there.
    const int id = widget->addSeries("v", "km/h", kRed);
    for (int i = 1; i <= 240; ++i)
        widget->addPoint(id, i * 0.1f, 100.5f);

    const QImage before = render();
    // Before any hover, neither the read-out nor the dot has any red in its place.
    QCOMPARE(redIn(before, textRect), 0);
    QCOMPARE(redIn(before, dotRect), 0);

    sendMove(widget.get(), QPoint(hoverX, int(area.center().y())));
    const QImage hovered = render();
    QVERIFY(redIn(hovered, textRect) > 10);
    QVERIFY(redIn(hovered, dotRect) > 0);
    // The read-out is on one side only: nothing red lands where the mirrored box would be.
    QCOMPARE(redIn(hovered, mirrored), 0);
}

int TestSignalPlotWidget::addHistory(double seconds)
{
    const int id = widget->addSeries("History", "", kRed);
    // seconds * 10 + 1 points from 0 s to seconds, every 0.1 s, all of value 1; the time is
    // computed in double, then converted.
    for (int i = 0; i <= int(std::lround(seconds * 10)); ++i)
        widget->addPoint(id, float(i / 10.0), 1.0f);
    return id;
}

void TestSignalPlotWidget::wheelZoom_data()
{
    QTest::addColumn<int>("notches"); // positive: away from the user, zoom in
    // The history held is the upper bound for zooming out.
    QTest::addColumn<double>("held");
    QTest::addColumn<double>("expected");
    // The window starts at 10 s; a notch moves it one round step (about 1.25 times).
    QTest::newRow("one notch in") << 1 << 100.0 << 8.0;
    QTest::newRow("two notches in") << 2 << 100.0 << 6.0;
    QTest::newRow("two notches out") << -2 << 100.0 << 16.0;
    QTest::newRow("in stops at a tenth of a second") << 40 << 100.0 << 0.1;
    QTest::newRow("out stops at the history held") << -10 << 30.0 << 30.0;
    // The bound is the smaller of the history held and 600 s.
    QTest::newRow("out stops at ten minutes") << -40 << 2000.0 << 600.0;
}

void TestSignalPlotWidget::wheelZoom()
{
    QFETCH(int, notches);
    QFETCH(double, held);
    QFETCH(double, expected);
    addHistory(held);
    QSignalSpy zoomed(widget.get(), &SignalPlotWidget::windowZoomed);
    const QPointF centre = widget->plotRect().center();
    // One event per notch, 120 units each; the sign picks zoom in or out.
    for (int i = 0; i < std::abs(notches); ++i)
        sendWheel(widget.get(), centre, notches > 0 ? 120 : -120);
    QVERIFY(std::abs(widget->window() - expected) < 1e-9);
    QVERIFY(!zoomed.isEmpty());
    // The last windowZoomed signal carries the final window.
    QVERIFY(std::abs(zoomed.last().at(0).toDouble() - expected) < 1e-9);
    // Live, the right edge stays on the newest point.
    QCOMPARE(widget->timeFrame().end, held);
    QVERIFY(std::abs(widget->timeFrame().start - (held - expected)) < 1e-9);
}

// Drawing changes nothing: the range and the legend's corner come from refresh(), which the
// owner calls after adding points; a paint in between draws the prepared picture again.
void TestSignalPlotWidget::paintOnlyDraws()
{
    // 101 points from 0 to 10 s of value 100, giving the auto range 90 ... 110.
    const int id = widget->addSeries(QStringLiteral("s"), QString(), kRed);
    for (int i = 0; i <= 100; ++i)
        widget->addPoint(id, float(i) / 10.0f, 100.0f);
    const QImage prepared = render();
    QCOMPARE(widget->yMinimum(), 90.0);
    QCOMPARE(widget->yMaximum(), 110.0);
    // Corner prepared by the refresh in render(), compared after the unprepared points below.
    const PlotScale::Corner corner = widget->legendCorner();

    // Points far outside the range, not yet prepared: a paint shows the prepared picture.
    for (int i = 101; i <= 110; ++i)
        widget->addPoint(id, float(i) / 10.0f, -500.0f);
    // A grab without refresh(), so only paintEvent runs.
    const QImage painted = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(painted, prepared);
    QCOMPARE(widget->yMinimum(), 90.0);
    QCOMPARE(widget->yMaximum(), 110.0);
    QCOMPARE(widget->legendCorner(), corner);

    widget->refresh();
    // After refresh() the -500 points are in the auto range, with a margin below them.
    QVERIFY(widget->yMinimum() < -500.0);
    QCOMPARE(widget->yMaximum() > 100.0, true);
    QVERIFY(render() != prepared);
}

// A touchpad or fine wheel turns in parts of a notch: they add up to whole steps, so the
// window stays on round values.
void TestSignalPlotWidget::fineWheelStepsAddUp()
{
    // 100 s held keeps the zoom-out bound far above the 10 s window.
    addHistory(100.0);
    const QPointF centre = widget->plotRect().center();
    QSignalSpy zoomed(widget.get(), &SignalPlotWidget::windowZoomed);
    for (int i = 0; i < 3; ++i)
        sendWheel(widget.get(), centre, 30);
    QCOMPARE(widget->window(), 10.0);
    QVERIFY(zoomed.isEmpty());
    // The fourth brings the sum to 120: one step in, 10 to 8, and one signal.
    sendWheel(widget.get(), centre, 30);
    QCOMPARE(widget->window(), 8.0);
    QCOMPARE(zoomed.size(), 1);
    for (int i = 0; i < 8; ++i)
        sendWheel(widget.get(), centre, -15);
    QCOMPARE(widget->window(), 10.0);
    QCOMPARE(zoomed.size(), 2);
}

void TestSignalPlotWidget::wheelZoomWhilePausedKeepsThePointedTime()
{
    addHistory(100.0);
    // Paused with 100 s held, the frame is 90 ... 100 s.
    widget->setPaused(true);
    const QRectF area = widget->plotRect();
    // A quarter across the 90 ... 100 s window: 92.5 s stays a quarter across.
    const QPointF pointer(area.left() + area.width() / 4, area.center().y());
    sendWheel(widget.get(), pointer, 120);
    QCOMPARE(widget->window(), 8.0);
    // 92.5 s stays a quarter across: the start is 92.5 - 0.25 * 8 = 90.5 and the end 90.5 + 8 =
    // 98.5.
    QVERIFY(std::abs(widget->timeFrame().start - 90.5) < 1e-6);
    QVERIFY(std::abs(widget->timeFrame().end - 98.5) < 1e-6);
}

void TestSignalPlotWidget::panWhilePaused_data()
{
    QTest::addColumn<bool>("paused");
    QTest::addColumn<double>("areas"); // drag distance in plot-area widths, right positive
    QTest::addColumn<double>("end");
    // 100 s held, a 10 s window: one area width is 10 s.
    QTest::newRow("half an area right goes 5 s back") << true << 0.5 << 95.0;
    QTest::newRow("two areas right go 20 s back") << true << 2.0 << 80.0;
    // The start cannot go before the oldest point at 0 s, so the end stops at 0 + 10.
    QTest::newRow("far right stops at the oldest point") << true << 30.0 << 10.0;
    // Dragging left cannot pass the newest point: the end stays at 100.
    QTest::newRow("left stops at the newest point") << true << -0.5 << 100.0;
    QTest::newRow("live, dragging does not pan") << false << 0.5 << 100.0;
}

void TestSignalPlotWidget::panWhilePaused()
{
    QFETCH(bool, paused);
    QFETCH(double, areas);
    QFETCH(double, end);
    addHistory(100.0);
    widget->setPaused(paused);
    const QRectF area = widget->plotRect();
    // Dragging far beyond the area is done in several drags that each start inside it.
    double left = areas;
    while (std::abs(left) > 1e-9) {
        // Each drag covers at most half a width; 2.0 widths take four drags of 0.5.
        const double part = std::clamp(left, -0.5, 0.5);
        // The drag is centred on the area's middle, so start and end both lie inside the area.
        const QPointF from(area.center().x() - part * area.width() / 2, area.center().y());
        drag(widget.get(), from, from + QPointF(part * area.width(), 0));
        left -= part;
    }
    QVERIFY2(std::abs(widget->timeFrame().end - end) < 1e-6,
        qPrintable(QString::number(widget->timeFrame().end)));
    // Panning moves the frame only; the window stays 10 s.
    QCOMPARE(widget->window(), 10.0);

    // The cursor counts from the newest point held, so a panned picture reads how far back
    // it is.
    QSignalSpy cursor(widget.get(), &SignalPlotWidget::cursorMoved);
    sendMove(widget.get(), QPoint(int(area.right()), int(area.center().y())));
    QCOMPARE(cursor.count(), 1);
    // At the right edge the cursor reads end - 100: -5 s for an end of 95.
    QVERIFY(std::abs(cursor.last().at(0).toDouble() - (end - 100.0)) < 0.05);
}

void TestSignalPlotWidget::doubleClickReturnsLive()
{
    const int id = addHistory(100.0);
    widget->setPaused(true);
    const QRectF area = widget->plotRect();
    // One full width to the right: 10 s back, end 90.
    drag(widget.get(), area.center(), area.center() + QPointF(area.width(), 0));
    QVERIFY(std::abs(widget->timeFrame().end - 90.0) < 1e-6);
    // Points arrive meanwhile; the live picture ends at the newest of them.
    widget->addPoint(id, 101.0f, 2.0f);

    QSignalSpy live(widget.get(), &SignalPlotWidget::liveRequested);
    // A double click anywhere in the area emits liveRequested once, resumes live, and shows the
    // newest point, 101.
    QTest::mouseDClick(widget.get(), Qt::LeftButton, Qt::NoModifier, area.center().toPoint());
    QCOMPARE(live.count(), 1);
    QVERIFY(!widget->paused());
    QCOMPARE(widget->timeFrame().end, 101.0);
}

void TestSignalPlotWidget::separateAxesLanes()
{
    // RPM ramps 0 ... 6000, Flag toggles 0 / 1, a hidden series gets no lane.
    const int rpm = widget->addSeries("RPM", "1/min", kRed);
    const int flag = widget->addSeries("Flag", "", kGreen);
    const int hidden = widget->addSeries("Hidden", "", kHighlight);
    for (int i = 0; i <= 100; ++i) {
        const float t = float(i / 10.0);
        // RPM climbs 60 per step, 0 ... 6000; Flag switches between 0 and 1 every second; Hidden
        // holds 1e6.
        widget->addPoint(rpm, t, float(60 * i));
        widget->addPoint(flag, t, float((i / 10) % 2));
        widget->addPoint(hidden, t, 1e6f);
    }
    widget->setSeriesVisible(hidden, false);
    // With separate axes off there are no lanes.
    QVERIFY(widget->lanes().isEmpty());

    // On a shared axis the flag is a flat line: its 0 ... 1 is under 3 px of 6000.
    const auto greenRows = [&](const QRectF &within, const QRect &except = QRect()) {
        const QImage image = render();
        int top = INT_MAX;
        int bottom = -1;
        for (int y = int(within.top()) + 1; y < int(within.bottom()); ++y) {
            for (int x = int(within.left()) + 1; x < int(within.right()); ++x) {
                if (!except.contains(x, y) && isGreen(image.pixelColor(x, y))) {
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
            }
        }
        return bottom < 0 ? -1 : bottom - top;
    };
    // (Not counting the legend with its green swatch.)
    const QRectF shared = widget->plotRect();
    const QFontMetrics fm = widget->fontMetrics();
    // The legend lists the two visible names: widest name + 34 px wide, two rows of text height +
    // 3 plus 8 px tall.
    const QSize legendSize(std::max(fm.horizontalAdvance(QStringLiteral("Flag")),
                               fm.horizontalAdvance(QStringLiteral("RPM")))
            + 34,
        2 * (fm.height() + 3) + 8);
    // The corner is read from the prepared state, so refresh() has to run first.
    render();
    const QRect legend = PlotScale::legendBox(widget->legendCorner(), legendSize, shared);
    // On the shared 0 ... 6000 scale the flag's 0 ... 1 covers at most 3 rows.
    QVERIFY(greenRows(shared, legend.adjusted(-1, -1, 1, 1)) <= 3);

    widget->setSeparateAxes(true);
    const QList<SignalPlotWidget::Lane> lanes = widget->lanes();
    // Only the two visible series get lanes, in the order they were added.
    QCOMPARE(int(lanes.size()), 2);
    QCOMPARE(lanes.at(0).seriesId, rpm);
    QCOMPARE(lanes.at(1).seriesId, flag);
    // Stacked top to bottom, apart, of equal height, across the whole plot height.
    const QRectF &upper = lanes.at(0).rect;
    const QRectF &lower = lanes.at(1).rect;
    QCOMPARE(upper.top(), double(kAreaTop));
    QCOMPARE(lower.bottom(), double(kAreaBottom));
    QVERIFY(upper.bottom() < lower.top());
    QVERIFY(std::abs(upper.height() - lower.height()) <= 1.0);
    QCOMPARE(upper.left(), lower.left());
    QCOMPARE(upper.width(), lower.width());
    // Each lane's range is its own signal's, with 8 % of its span as margin.
    QVERIFY(std::abs(lanes.at(0).range.lower - -480.0) < 1e-6);
    QVERIFY(std::abs(lanes.at(0).range.upper - 6480.0) < 1e-6);
    // Flag spans 1: 0.08 on each side, -0.08 ... 1.08.
    QVERIFY(std::abs(lanes.at(1).range.lower - -0.08) < 1e-6);
    QVERIFY(std::abs(lanes.at(1).range.upper - 1.08) < 1e-6);
    // Drawn in its lane, the flag spans most of the lane's height. (Right half: each lane names
    // its signal top left, in the signal's colour.)
    QVERIFY(greenRows(lower.adjusted(lower.width() / 2, 0, 0, 0)) > 0.8 * lower.height());
    // The upper lane holds only the red RPM curve, so no green is found there.
    QCOMPARE(greenRows(upper.adjusted(upper.width() / 2, 0, 0, 0)), -1);

    widget->setSeparateAxes(false);
    // Turning separate axes off removes the lanes again.
    QVERIFY(widget->lanes().isEmpty());
}

void TestSignalPlotWidget::separateAxesManualRange()
{
    const int a = widget->addSeries("A", "", kRed);
    const int b = widget->addSeries("B", "", kGreen);
    widget->addPoint(a, 1.0f, 500.0f);
    widget->addPoint(b, 1.0f, 0.5f);
    widget->setSeparateAxes(true);
    // The manual range is set after the lanes exist.
    widget->setYRange(0.0, 10.0);
    // Each lane takes the manual range, not its own signal's 500 or 0.5.
    for (const SignalPlotWidget::Lane &lane : widget->lanes()) {
        QCOMPARE(lane.range.lower, 0.0);
        QCOMPARE(lane.range.upper, 10.0);
    }
}

void TestSignalPlotWidget::legendAvoidsCurves_data()
{
    QTest::addColumn<double>("value"); // of a constant curve across the window, range 0 ... 100
    QTest::addColumn<int>("corner");
    // A curve along the bottom leaves the top right free.
    QTest::newRow("curve along the bottom: top right") << 5.0 << int(PlotScale::Corner::TopRight);
    // A curve along the top moves the legend down to the bottom right.
    QTest::newRow("curve along the top: bottom right") << 95.0 << int(PlotScale::Corner::BottomRight);
    QTest::newRow("curve through the middle: top right") << 50.0 << int(PlotScale::Corner::TopRight);
}

void TestSignalPlotWidget::legendAvoidsCurves()
{
    QFETCH(double, value);
    QFETCH(int, corner);
    widget->setYRange(0.0, 100.0);
    addConstant("Level", kRed, float(value), 20.0f);
    const QImage image = render();
    QCOMPARE(int(widget->legendCorner()), corner);
    // The legend box (filled with the base colour, outlined in mid grey) holds no curve pixel.
    const QFontMetrics fm = widget->fontMetrics();
    // Size for the single legend name: name width + 34, one row of text height + 3 plus 8 px.
    const QSize size(fm.horizontalAdvance(QStringLiteral("Level")) + 34, fm.height() + 3 + 8);
    const QRect box = PlotScale::legendBox(PlotScale::Corner(corner), size, widget->plotRect());
    // The outline corner is exactly mid grey, which shows the computed box lines up with the drawn
    // one.
    QCOMPARE(image.pixelColor(box.topLeft()), kMid);
    for (int y = box.top() + 1; y < box.bottom(); ++y) {
        // Only the first four columns inside the outline are checked; they are legend background,
        // left of where the swatch starts.
        for (int x = box.left() + 1; x < box.left() + 5; ++x)
            QVERIFY(!isReddish(image.pixelColor(x, y)));
    }
}

// QTEST_MAIN supplies main(), which creates the application object and runs every test slot; the
// moc include is needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TestSignalPlotWidget)
#include "tst_signalplotwidget.moc"
