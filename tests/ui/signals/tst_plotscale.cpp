/*
 * Unit tests for the PlotScale helpers, which turn time frames and value ranges into pixel
 * positions, grid lines with labels, zoom and pan limits, lane and legend layout, and drawable
 * curves. A local RingFixture writes sample times and values into a circular buffer starting at a
 * chosen slot. It hands a PlotRing view of that buffer to the search, extent and curve-building
 * functions, so they are checked with the oldest point away from slot 0. Most checks are
 * data-driven: each *_data slot adds named columns and rows, and the slot of the same name fetches
 * them by name and compares them with the function's result.
 */
#include "plotscale.h"

#include <QTest>

#include <cmath>
#include <limits>
#include <vector>

using namespace PlotScale;

namespace {

// A ring of points owned by the test. wrap moves the oldest point away from position 0 so the
// searches are checked across the wrap of the ring.
struct RingFixture
{
    // Parallel arrays of capacity length; slots never written keep 0.0f, and entry i of times
    // belongs with entry i of values.
    std::vector<float> times;
    std::vector<float> values;
    // After construction head is the slot the next write would use; when the ring is full it is
    // also the slot holding the oldest point.
    int head = 0;
    // Number of valid points, capped at capacity, so writing more points than capacity overwrites
    // the oldest ones while count stays at capacity.
    int count = 0;

    // capacity must be at least one because it is used as a modulus. pointValues is either empty,
    // giving every point the value 0, or at least as long as pointTimes.
    RingFixture(
        const QList<float> &pointTimes, const QList<float> &pointValues, int capacity, int wrap)
        : times(std::size_t(capacity), 0.0f)
        , values(std::size_t(capacity), 0.0f)
    {
        // Example: wrap 5 with capacity 8 puts points 1 ... 8 into slots 5, 6, 7, 0, 1, 2, 3, 4,
        // and head ends back at 5, the slot of the oldest point.
        head = wrap % capacity;
        for (qsizetype i = 0; i < pointTimes.size(); ++i) {
            times[std::size_t(head)] = pointTimes.at(i);
            // Tests of the index searches only need times, so they pass an empty value list.
            values[std::size_t(head)] = pointValues.isEmpty() ? 0.0f : pointValues.at(i);
            head = (head + 1) % capacity;
            count = std::min(count + 1, capacity);
        }
    }

    // The view holds raw pointers into the two vectors, so it is only usable while the fixture
    // lives and its vectors keep their size. The braced list passes times, values, capacity, head
    // and count in that order.
    PlotRing ring() const
    {
        return { times.data(), values.data(), int(times.size()), head, count };
    }
};

// n points evenly spread over the frame (start, end], values from valueOf(i).
template <typename F> RingFixture spread(int n, const TimeFrame &frame, F valueOf)
{
    // Point i sits at start + span * (i + 1) / n, so the last point lands exactly on the frame end
    // and none lands on the start. Example: frame 14 ... 24 with n = 5000 gives 14.002 ... 24.0.
    QList<float> t;
    QList<float> v;
    for (int i = 0; i < n; ++i) {
        t.append(float(frame.start + (frame.end - frame.start) * (i + 1) / n));
        v.append(float(valueOf(i)));
    }
    // std::max keeps the capacity at one when n is zero, so the modulus in the constructor never
    // divides by zero; a wrap of 0 leaves the oldest point in slot 0.
    return RingFixture(t, v, std::max(n, 1), 0);
}

// Decimated curves draw each column's bar as a vertical segment, while a join runs between two
// neighbouring columns and so has different x ends; the tests use this to sort the lines.
bool isVertical(const QLine &line)
{
    return line.x1() == line.x2();
}

} // namespace

// QtTest runs each private slot as a test function, and a slot ending in _data supplies the rows
// for the slot with the same name without that suffix.
class TestPlotScale : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void zoomedWindow_data();
    void zoomedWindow();
    void zoomAboutKeepsTheAnchor();
    void clampedEnd_data();
    void clampedEnd();
    void laneRects_data();
    void laneRects();
    void timeLabelsCountFromTheReference();
    void legendBox_data();
    void legendBox();
    void chooseLegendCorner_data();
    void chooseLegendCorner();
    void niceStep_data();
    void niceStep();
    void valueDecimals_data();
    void valueDecimals();
    void valueLabel_data();
    void valueLabel();
    void timeGridLabels_data();
    void timeGridLabels();
    void valueGridLabels_data();
    void valueGridLabels();
    void autoRange_data();
    void autoRange();
    void fixedRange_data();
    void fixedRange();
    void plotArea_data();
    void plotArea();
    void mapping();
    void firstIndexNotBefore_data();
    void firstIndexNotBefore();
    void lastIndexNotAfter_data();
    void lastIndexNotAfter();
    void nearestIndex_data();
    void nearestIndex();
    void valueExtent_data();
    void valueExtent();
    void curveShape_data();
    void curveShape();
    void decimatedBars_data();
    void decimatedBars();
    void decimationCoversEveryColumnOnce();
    void polylineAtExactPositions();
    void curveOutsideFrameOrFlatRange_data();
    void curveOutsideFrameOrFlatRange();
};

// The expected steps are all 1, 2 or 5 times a power of ten. Each one is the nice step picked for
// the span at the given number of parts, as row 124 shows, where the step is rounded up to 2.
void TestPlotScale::niceStep_data()
{
    QTest::addColumn<double>("span");
    QTest::addColumn<int>("parts");
    QTest::addColumn<double>("step");

    QTest::newRow("value span 0.2") << 0.2 << kValueParts << 0.05;
    QTest::newRow("value span 0.3") << 0.3 << kValueParts << 0.1;
    QTest::newRow("value span 100") << 100.0 << kValueParts << 20.0;
    QTest::newRow("value span 1") << 1.0 << kValueParts << 0.2;
    QTest::newRow("value span 7 rounds up to 2") << 7.0 << kValueParts << 2.0;
    QTest::newRow("value span 2500") << 2500.0 << kValueParts << 500.0;
    QTest::newRow("value span 0.004") << 0.004 << kValueParts << 0.001;
    QTest::newRow("time span 1 s") << 1.0 << kTimeParts << 0.2;
    QTest::newRow("time span 2 s") << 2.0 << kTimeParts << 0.5;
    QTest::newRow("time span 5 s") << 5.0 << kTimeParts << 1.0;
    QTest::newRow("time span 10 s") << 10.0 << kTimeParts << 2.0;
    QTest::newRow("time span 30 s") << 30.0 << kTimeParts << 5.0;
    QTest::newRow("time span 60 s") << 60.0 << kTimeParts << 10.0;
    // An empty or negative span expects the fallback step 1, so callers never get a zero or
    // negative step.
    QTest::newRow("empty span") << 0.0 << kValueParts << 1.0;
    QTest::newRow("negative span") << -3.0 << kValueParts << 1.0;
}

void TestPlotScale::niceStep()
{
    QFETCH(double, span);
    QFETCH(int, parts);
    QFETCH(double, step);
    // qFuzzyCompare is relative, which fits here because no expected step is zero. The failure
    // message prints the step actually returned.
    QVERIFY2(qFuzzyCompare(PlotScale::niceStep(span, parts), step),
        qPrintable(QString::number(PlotScale::niceStep(span, parts))));
}

void TestPlotScale::valueDecimals_data()
{
    // The rows expect the number of decimals needed to show one step: 0.05 needs 2, steps from 0.1
    // to 0.5 need 1, and steps of 1 or more need none.
    QTest::addColumn<double>("step");
    QTest::addColumn<int>("decimals");

    QTest::newRow("step 0.05") << 0.05 << 2;
    QTest::newRow("step 0.1") << 0.1 << 1;
    QTest::newRow("step 0.2") << 0.2 << 1;
    QTest::newRow("step 0.5") << 0.5 << 1;
    QTest::newRow("step 0.001") << 0.001 << 3;
    // These rows take the step from niceStep itself, so a step held inexactly in binary must still
    // give the same decimal count as the exact value.
    QTest::newRow("step computed for span 0.3") << PlotScale::niceStep(0.3, kValueParts) << 1;
    QTest::newRow("step computed for span 0.004") << PlotScale::niceStep(0.004, kValueParts) << 3;
    // A step of 1e-9 would need nine decimals but is expected to be limited to six; a zero step
    // expects none.
    QTest::newRow("tiny step capped at six") << 1e-9 << 6;
    QTest::newRow("step 1") << 1.0 << 0;
    QTest::newRow("step 20") << 20.0 << 0;
    QTest::newRow("no step") << 0.0 << 0;
}

void TestPlotScale::valueDecimals()
{
    QFETCH(double, step);
    QFETCH(int, decimals);
    QCOMPARE(PlotScale::valueDecimals(step), decimals);
}

void TestPlotScale::valueLabel_data()
{
    // Each label is expected to use as many decimals as valueDecimals gives for the step, so 0.3
    // with step 0.1 prints one decimal.
    QTest::addColumn<double>("value");
    QTest::addColumn<double>("step");
    QTest::addColumn<QString>("label");

    QTest::newRow("two decimals") << 0.15 << 0.05 << "0.15";
    QTest::newRow("one decimal") << 0.3 << 0.1 << "0.3";
    QTest::newRow("no decimals") << 40.0 << 20.0 << "40";
    QTest::newRow("negative") << -0.5 << 0.5 << "-0.5";
    // A value that is only floating-point rounding noise around zero is expected to print as zero
    // with the step's decimals and no minus sign.
    QTest::newRow("rounding noise prints as zero") << 1e-17 << 0.1 << "0.0";
    QTest::newRow("negative rounding noise has no sign") << -2.7e-17 << 0.05 << "0.00";
    // 123456 with a step of 20000 must print all six digits in fixed notation, not in exponent
    // form.
    QTest::newRow("large value keeps digits") << 123456.0 << 20000.0 << "123456";
}

void TestPlotScale::valueLabel()
{
    QFETCH(double, value);
    QFETCH(double, step);
    QFETCH(QString, label);
    QCOMPARE(PlotScale::valueLabel(value, step), label);
}

void TestPlotScale::timeGridLabels_data()
{
    // Rows give the newest time and the window length. The expected lines fall on multiples of the
    // time step, and their labels are their seconds relative to the newest time.
    QTest::addColumn<double>("newest");
    QTest::addColumn<double>("window");
    QTest::addColumn<QStringList>("labels");
    QTest::addColumn<QList<int>>("columns");

    // Area 500 px wide from x = 50: one second of a 10 s window is 50 px.
    QTest::newRow("newest at 24 s")
        << 24.0 << 10.0 << QStringList { "-10s", "-8s", "-6s", "-4s", "-2s", "0s" }
        << QList<int> { 50, 150, 250, 350, 450, 550 };
    // Frame 15 ... 25 with a 2 s step: the multiples 16 ... 24 lie 9 ... 1 s before the edge, at x
    // = 50 + (t - 15) * 50 = 100 ... 500.
    QTest::newRow("newest at 25 s")
        << 25.0 << 10.0 << QStringList { "-9s", "-7s", "-5s", "-3s", "-1s" }
        << QList<int> { 100, 200, 300, 400, 500 };
    // With nothing received, the rows expect the same six lines and columns as the row for newest
    // 24 s.
    QTest::newRow("nothing received yet")
        << 0.0 << 10.0 << QStringList { "-10s", "-8s", "-6s", "-4s", "-2s", "0s" }
        << QList<int> { 50, 150, 250, 350, 450, 550 };
    // Step 0.2 s: the multiples 2.4 ... 3.2 lie 0.9 ... 0.1 s before the edge, 500 px per s.
    QTest::newRow("one second window")
        << 3.3 << 1.0 << QStringList { "-0.9s", "-0.7s", "-0.5s", "-0.3s", "-0.1s" }
        << QList<int> { 100, 200, 300, 400, 500 };
    // The last line lies 0.3 s before the edge and rounds to zero seconds, without a sign.
    QTest::newRow("line just before the edge")
        << 24.3 << 10.0 << QStringList { "-8s", "-6s", "-4s", "-2s", "0s" }
        << QList<int> { 135, 235, 335, 435, 535 };
    // Step 10 s: multiples 10 ... 60 of the frame 5 ... 65.
    QTest::newRow("sixty second window")
        << 65.0 << 60.0 << QStringList { "-55s", "-45s", "-35s", "-25s", "-15s", "-5s" }
        << QList<int> { 91, 175, 258, 341, 425, 508 };
}

// Pixels may differ from the expected columns by one, so the check does not depend on how a
// fractional x is rounded. In the sixty second row, 50 + 5 * 500 / 60 = 91.67 is given as 91.
void TestPlotScale::timeGridLabels()
{
    QFETCH(double, newest);
    QFETCH(double, window);
    QFETCH(QStringList, labels);
    QFETCH(QList<int>, columns);

    // The area runs from x = 50 to 550, as in the data comments.
    const QRectF area(50, 8, 500, 200);
    const QList<GridLine> grid = timeGrid(timeFrame(newest, window), area);
    QStringList gotLabels;
    QList<int> gotColumns;
    for (const GridLine &line : grid) {
        gotLabels.append(line.label);
        gotColumns.append(line.pixel);
    }
    QCOMPARE(gotLabels, labels);
    QCOMPARE(gotColumns.size(), columns.size());
    for (qsizetype i = 0; i < columns.size(); ++i)
        QVERIFY2(std::abs(gotColumns.at(i) - columns.at(i)) <= 1,
            qPrintable(QStringLiteral("line %1 at x %2").arg(i).arg(gotColumns.at(i))));
}

void TestPlotScale::valueGridLabels_data()
{
    // Rows give the value range and the expected lines. The lines fall on multiples of the value
    // step inside the range, labelled with valueLabel and placed from the bottom edge at 208
    // upwards.
    QTest::addColumn<double>("lower");
    QTest::addColumn<double>("upper");
    QTest::addColumn<QStringList>("labels");
    QTest::addColumn<QList<int>>("rows");

    // Area 200 px tall from y = 8 (bottom edge at 208).
    QTest::newRow("span 100") << 0.0 << 100.0 << QStringList { "0", "20", "40", "60", "80", "100" }
                              << QList<int> { 208, 168, 128, 88, 48, 8 };
    // Span 0.2 with step 0.05: y = 208 - (v + 0.1) * 1000, and 0 prints as "0.00" with the two
    // decimals of the step.
    QTest::newRow("span 0.2 around zero")
        << -0.1 << 0.1 << QStringList { "-0.10", "-0.05", "0.00", "0.05", "0.10" }
        << QList<int> { 208, 158, 108, 58, 8 };
    // Step 0.1 over 200 px: y = 208 - (v - 1) * 666.7, so 1.1 lands at 141.3 and 1.2 at 74.7, both
    // within the one-pixel tolerance.
    QTest::newRow("span 0.3") << 1.0 << 1.3 << QStringList { "1.0", "1.1", "1.2", "1.3" }
                              << QList<int> { 208, 141, 74, 8 };
    // Span 2.4: step 0.5; 12 sits halfway up, at 208 - 100.
    QTest::newRow("constant 12 with its margin")
        << 10.8 << 13.2 << QStringList { "11.0", "11.5", "12.0", "12.5", "13.0" }
        << QList<int> { 191, 149, 108, 66, 24 };
}

// The range comes from autoRange(12, 12) in the row at 296. Lines start at 11.0, not 10.8, because
// only multiples of the step are drawn; 11 lands at 208 - 0.2 * 83.3 = 191.3.
void TestPlotScale::valueGridLabels()
{
    QFETCH(double, lower);
    QFETCH(double, upper);
    QFETCH(QStringList, labels);
    QFETCH(QList<int>, rows);

    const QList<GridLine> grid = valueGrid({ lower, upper }, QRectF(50, 8, 500, 200));
    QStringList gotLabels;
    QList<int> gotRows;
    for (const GridLine &line : grid) {
        gotLabels.append(line.label);
        gotRows.append(line.pixel);
    }
    QCOMPARE(gotLabels, labels);
    QCOMPARE(gotRows.size(), rows.size());
    for (qsizetype i = 0; i < rows.size(); ++i)
        QVERIFY2(std::abs(gotRows.at(i) - rows.at(i)) <= 1,
            qPrintable(QStringLiteral("line %1 at y %2").arg(i).arg(gotRows.at(i))));
}

void TestPlotScale::autoRange_data()
{
    // The rows expect that a constant value gets a margin of 10% of its magnitude, but at least
    // half a unit, and that a real span is widened by 8% on each side.
    QTest::addColumn<double>("smallest");
    QTest::addColumn<double>("largest");
    QTest::addColumn<double>("lower");
    QTest::addColumn<double>("upper");

    // 12 gives 12 +/- 1.2. Row 299 shows the floor: 10% of 3 is 0.3, so 3 +/- 0.5 is expected
    // instead.
    QTest::newRow("constant 12") << 12.0 << 12.0 << 10.8 << 13.2;
    QTest::newRow("constant 0") << 0.0 << 0.0 << -0.5 << 0.5;
    QTest::newRow("constant -20") << -20.0 << -20.0 << -22.0 << -18.0;
    QTest::newRow("constant 3 keeps half a unit") << 3.0 << 3.0 << 2.5 << 3.5;
    // A difference of 1e-10 is still treated as constant, so it gets the constant margin of 0.5
    // rather than an 8% widening of a tiny span.
    QTest::newRow("nearly constant") << 5.0 << 5.0 + 1e-10 << 4.5 << 5.5 + 1e-10;
    // A span of 100 widens by 8 on each side; for -1 ... 1 the row below expects 0.16 on each
    // side.
    QTest::newRow("ramp 0 to 100") << 0.0 << 100.0 << -8.0 << 108.0;
    QTest::newRow("symmetric span -1 to 1") << -1.0 << 1.0 << -1.16 << 1.16;
}

void TestPlotScale::autoRange()
{
    QFETCH(double, smallest);
    QFETCH(double, largest);
    QFETCH(double, lower);
    QFETCH(double, upper);
    const Range range = PlotScale::autoRange(smallest, largest);
    // The check uses an absolute tolerance because products such as 12 * 0.1 are not exact in
    // binary.
    QVERIFY2(std::abs(range.lower - lower) < 1e-9, qPrintable(QString::number(range.lower)));
    QVERIFY2(std::abs(range.upper - upper) < 1e-9, qPrintable(QString::number(range.upper)));
}

void TestPlotScale::fixedRange_data()
{
    // The rows expect a valid pair to be kept as it is, and equal or inverted limits to keep the
    // lower one and set the upper one to lower + 1.
    QTest::addColumn<double>("lower");
    QTest::addColumn<double>("upper");
    QTest::addColumn<double>("fixedUpper");

    QTest::newRow("valid range kept") << 1.0 << 2.0 << 2.0;
    QTest::newRow("equal limits") << 3.0 << 3.0 << 4.0;
    QTest::newRow("inverted limits") << 5.0 << 2.0 << 6.0;
}

void TestPlotScale::fixedRange()
{
    QFETCH(double, lower);
    QFETCH(double, upper);
    QFETCH(double, fixedUpper);
    const Range range = PlotScale::fixedRange(lower, upper);
    QCOMPARE(range.lower, lower);
    QCOMPARE(range.upper, fixedUpper);
}

void TestPlotScale::plotArea_data()
{
    // The expected areas start 8 px from the top, end 12 px before the right edge and 26 px above
    // the bottom. The left margin is label width + 12 (60 gives 72) but never below 44.
    QTest::addColumn<QSize>("widget");
    QTest::addColumn<int>("labelWidth");
    QTest::addColumn<QRectF>("area");

    QTest::newRow("narrow label takes the minimum margin")
        << QSize(600, 300) << 20 << QRectF(44, 8, 544, 266);
    QTest::newRow("wide label widens the margin")
        << QSize(600, 300) << 60 << QRectF(72, 8, 516, 266);
    // 360 / 3 caps the left margin at 120, so the width is 360 - 12 - 120 = 228 and the height is
    // 180 - 8 - 26 = 146.
    QTest::newRow("margin at most a third of the width")
        << QSize(360, 180) << 200 << QRectF(120, 8, 228, 146);
    // In a 40 x 20 widget the margin is 40 / 3 = 13 and the width is 15. The height would be
    // negative, and the row expects it held at one pixel.
    QTest::newRow("tiny widget keeps one pixel") << QSize(40, 20) << 10 << QRectF(13, 8, 15, 1);
}

void TestPlotScale::plotArea()
{
    QFETCH(QSize, widget);
    QFETCH(int, labelWidth);
    QFETCH(QRectF, area);
    QCOMPARE(PlotScale::plotArea(widget, labelWidth), area);
}

void TestPlotScale::mapping()
{
    // The frame end maps to the right edge and the range's upper limit to the top. Both maps are
    // linear, so the midpoints 19 s and 0 land at x 300 and y 108.
    const QRectF area(50, 8, 500, 200);
    const TimeFrame frame { 14.0, 24.0 };
    QCOMPARE(timeToX(24.0, frame, area), 550.0);
    QCOMPARE(timeToX(14.0, frame, area), 50.0);
    QCOMPARE(timeToX(19.0, frame, area), 300.0);
    const Range range { -10.0, 10.0 };
    QCOMPARE(valueToY(10.0, range, area), 8.0);
    QCOMPARE(valueToY(-10.0, range, area), 208.0);
    QCOMPARE(valueToY(0.0, range, area), 108.0);
    // The right and bottom edges (550, 208) must count as inside, while the column just left of
    // the area and the row just below it must not.
    QVERIFY(areaContains(area, 550, 208));
    QVERIFY(areaContains(area, 50, 8));
    QVERIFY(!areaContains(area, 49, 100));
    QVERIFY(!areaContains(area, 300, 209));
}

void TestPlotScale::firstIndexNotBefore_data()
{
    // Indices here are logical, with 0 for the oldest point whatever slot holds it. A time after
    // every point expects count (8), one past the newest.
    QTest::addColumn<double>("time");
    QTest::addColumn<int>("index");

    // Points at 1 ... 8 s, stored across the wrap of a ring of 8.
    QTest::newRow("before every point") << 0.0 << 0;
    QTest::newRow("exactly on the oldest point") << 1.0 << 0;
    QTest::newRow("between two points") << 1.5 << 1;
    // With wrap 5, the 6 s point is stored in slot 2 but must be found at logical index 5.
    QTest::newRow("on a point after the wrap") << 6.0 << 5;
    QTest::newRow("on the newest point") << 8.0 << 7;
    QTest::newRow("after every point") << 8.5 << 8;
}

void TestPlotScale::firstIndexNotBefore()
{
    QFETCH(double, time);
    QFETCH(int, index);
    const RingFixture fixture({ 1, 2, 3, 4, 5, 6, 7, 8 }, {}, 8, 5);
    QCOMPARE(PlotScale::firstIndexNotBefore(fixture.ring(), time), index);
}

void TestPlotScale::lastIndexNotAfter_data()
{
    // A time before every point expects -1, which mirrors the count returned above when no point
    // qualifies.
    QTest::addColumn<double>("time");
    QTest::addColumn<int>("index");

    QTest::newRow("before every point") << 0.5 << -1;
    QTest::newRow("on the oldest point") << 1.0 << 0;
    QTest::newRow("between two points") << 4.5 << 3;
    QTest::newRow("after every point") << 9.0 << 7;
}

void TestPlotScale::lastIndexNotAfter()
{
    QFETCH(double, time);
    QFETCH(int, index);
    const RingFixture fixture({ 1, 2, 3, 4, 5, 6, 7, 8 }, {}, 8, 5);
    QCOMPARE(PlotScale::lastIndexNotAfter(fixture.ring(), time), index);
}

void TestPlotScale::nearestIndex_data()
{
    QTest::addColumn<double>("time");
    QTest::addColumn<int>("index");

    // Points at 1, 2, 4, 8 s.
    QTest::newRow("before the oldest") << 0.0 << 0;
    // Capacity 6 and wrap 4 place 1, 2, 4, 8 s in slots 4, 5, 0, 1, so the ring is not full and
    // head ends at 2. Times beyond either end expect the nearest end point.
    QTest::newRow("nearer the earlier point") << 2.9 << 1;
    QTest::newRow("nearer the later point") << 3.1 << 2;
    // 3 s is equally far from 2 s and 4 s, and the tie is expected to go to the later point.
    QTest::newRow("midway takes the later point") << 3.0 << 2;
    QTest::newRow("on a point") << 4.0 << 2;
    QTest::newRow("after the newest") << 20.0 << 3;
}

void TestPlotScale::nearestIndex()
{
    QFETCH(double, time);
    QFETCH(int, index);
    const RingFixture fixture({ 1, 2, 4, 8 }, {}, 6, 4);
    QCOMPARE(PlotScale::nearestIndex(fixture.ring(), time), index);
}

void TestPlotScale::valueExtent_data()
{
    // Both frame ends are included: the frame 3 ... 3 takes the 3 s point, and 0 ... 3 takes 3 s
    // as well. A frame holding no point expects false.
    QTest::addColumn<double>("start");
    QTest::addColumn<double>("end");
    QTest::addColumn<bool>("taken");
    QTest::addColumn<double>("smallest");
    QTest::addColumn<double>("largest");

    // Values by time: 1 s: 10, 2 s: -4, 3 s: 7, 4 s: 30, 5 s: 2.
    QTest::newRow("whole ring") << 0.0 << 10.0 << true << -4.0 << 30.0;
    QTest::newRow("leaves out the points after the end") << 0.0 << 3.0 << true << -4.0 << 10.0;
    QTest::newRow("leaves out the points before the start") << 2.5 << 5.0 << true << 2.0 << 30.0;
    QTest::newRow("one point") << 3.0 << 3.0 << true << 7.0 << 7.0;
    QTest::newRow("frame after every point") << 6.0 << 9.0 << false << 0.0 << 0.0;
    QTest::newRow("frame between points") << 3.2 << 3.8 << false << 0.0 << 0.0;
}

void TestPlotScale::valueExtent()
{
    QFETCH(double, start);
    QFETCH(double, end);
    QFETCH(bool, taken);
    QFETCH(double, smallest);
    QFETCH(double, largest);

    // Capacity 5 with wrap 3 stores the points in slots 3, 4, 0, 1, 2. lo and hi start at plus and
    // minus infinity and are only compared when a point was taken.
    const RingFixture fixture({ 1, 2, 3, 4, 5 }, { 10, -4, 7, 30, 2 }, 5, 3);
    double lo = std::numeric_limits<double>::infinity();
    double hi = -std::numeric_limits<double>::infinity();
    QCOMPARE(PlotScale::valueExtent(fixture.ring(), { start, end }, &lo, &hi), taken);
    if (taken) {
        QCOMPARE(lo, smallest);
        QCOMPARE(hi, largest);
    }
}

void TestPlotScale::curveShape_data()
{
    // The rows expect up to twice the area width in points to be drawn as a polyline, anything
    // more as per-column bars, and a single point as its own shape.
    QTest::addColumn<int>("points");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("shape");

    QTest::newRow("5000 points in 600 px are bars") << 5000 << 600 << int(CurveShape::Bars);
    QTest::newRow("1000 points in 600 px are a polyline")
        << 1000 << 600 << int(CurveShape::Polyline);
    QTest::newRow("twice the width is still a polyline")
        << 1200 << 600 << int(CurveShape::Polyline);
    QTest::newRow("one more than twice the width are bars") << 1201 << 600 << int(CurveShape::Bars);
    QTest::newRow("one point is a point") << 1 << 600 << int(CurveShape::Point);
}

void TestPlotScale::curveShape()
{
    QFETCH(int, points);
    QFETCH(int, width);
    QFETCH(int, shape);

    const TimeFrame frame { 14.0, 24.0 };
    // The sine values stay inside the range -1 ... 1 given to buildCurve, so no point is cut off
    // by the range.
    const RingFixture fixture = spread(points, frame, [](int i) { return std::sin(i * 0.01); });
    const QRectF area(40, 8, width, 200);
    Curve curve;
    buildCurve(fixture.ring(), frame, { -1.0, 1.0 }, area, &curve);
    QCOMPARE(int(curve.shape), shape);
    if (curve.shape == CurveShape::Bars) {
        // Never more than two segments per pixel column: a bar and a join.
        QVERIFY(curve.lines.size() <= 2 * width);
        // Bars and polyline are exclusive, and a polyline keeps every point, one entry per point.
        QVERIFY(curve.polyline.isEmpty());
    } else {
        QCOMPARE(curve.polyline.size(), points);
        QVERIFY(curve.lines.isEmpty());
    }
}

void TestPlotScale::decimatedBars_data()
{
    // columnValues, when set, gives the same three values to every column; when it is empty, each
    // column's value follows the column index, rising or falling with joinDirection.
    QTest::addColumn<QList<float>>("columnValues");
    QTest::addColumn<int>("barTop"); // -1: follows the column (see below)
    QTest::addColumn<int>("barBottom");
    QTest::addColumn<int>("joinDirection"); // 0 none, 1 rising, -1 falling

    // Three points in each of the 100 columns; value v is drawn at row 99.5 - v, truncated.
    QTest::newRow("overlapping bars need no joins") << QList<float> { 20, 60, 40 } << 39 << 79 << 0;
    // Rising value c lands on row 99 - c in column c, so each bar is one pixel tall and
    // neighbouring bars must be joined.
    QTest::newRow("rising staircase joins upwards") << QList<float> {} << -1 << -1 << 1;
    QTest::newRow("falling staircase joins downwards") << QList<float> {} << -1 << -1 << -1;
}

void TestPlotScale::decimatedBars()
{
    QFETCH(QList<float>, columnValues);
    QFETCH(int, barTop);
    QFETCH(int, barBottom);
    QFETCH(int, joinDirection);

    // 100 columns over 10 s and a range of -0.5 ... 99.5 over 100 px give one pixel per 0.1 s and
    // per unit, so value v maps to row 100 - (v + 0.5).
    constexpr int kColumns = 100;
    const TimeFrame frame { 0.0, 10.0 }; // 0.1 s per column
    const QRectF area(0, 0, kColumns, 100);
    const Range range { -0.5, 99.5 };
    QList<float> times;
    QList<float> values;
    for (int c = 0; c < kColumns; ++c) {
        for (int k = 0; k < 3; ++k) {
            // The offsets 0.01, 0.04 and 0.07 keep all three points of a column inside its 0.1 s,
            // away from the column's edges.
            times.append(float(c * 0.1 + 0.01 + k * 0.03));
            if (!columnValues.isEmpty())
                values.append(columnValues.at(k));
            else
                values.append(float(joinDirection > 0 ? c : 99 - c));
        }
    }
    // Capacity equals the point count, so the ring is full and the oldest point sits in slot 17.
    const RingFixture fixture(times, values, int(times.size()), 17);
    Curve curve;
    buildCurve(fixture.ring(), frame, range, area, &curve);
    // 300 points in 100 px is more than twice the width, so the bars shape is expected.
    QCOMPARE(curve.shape, CurveShape::Bars);

    QList<QLine> bars;
    QList<QLine> joins;
    // std::as_const keeps the range loop from detaching the shared QList.
    for (const QLine &line : std::as_const(curve.lines))
        (isVertical(line) ? bars : joins).append(line);
    QCOMPARE(bars.size(), kColumns);
    for (int c = 0; c < kColumns; ++c) {
        const QLine &bar = bars.at(c);
        QCOMPARE(bar.x1(), c);
        // A barTop of -1 means the expected row depends on the column. For fixed values the bar
        // runs from 99.5 - 60 = 39 (top) to 99.5 - 20 = 79 (bottom), truncated.
        const int top = barTop >= 0 ? barTop : (joinDirection > 0 ? 99 - c : c);
        const int bottom = barBottom >= 0 ? barBottom : top;
        QCOMPARE(bar.y1(), top);
        QCOMPARE(bar.y2(), bottom);
    }
    // With the same values in every column each bar overlaps its neighbours, so no join lines are
    // expected.
    if (joinDirection == 0) {
        QVERIFY(joins.isEmpty());
        return;
    }
    QCOMPARE(joins.size(), kColumns - 1);
    for (int c = 1; c < kColumns; ++c) {
        const QLine &join = joins.at(c - 1);
        QCOMPARE(join.x1(), c - 1);
        QCOMPARE(join.x2(), c);
        // Each join runs between the facing ends of neighbouring one-pixel bars.
        if (joinDirection > 0) {
            // The rising bar in column c - 1 sits on row 100 - c, and the bar in column c sits one
            // row higher, on 99 - c.
            QCOMPARE(join.y1(), 100 - c);
            QCOMPARE(join.y2(), 99 - c);
        } else {
            QCOMPARE(join.y1(), c - 1);
            QCOMPARE(join.y2(), c);
        }
    }
}

void TestPlotScale::decimationCoversEveryColumnOnce()
{
    // 5000 points across a 600 px area: every column gets one bar, left to right, and the
    // point on the right edge lands in the last column.
    const TimeFrame frame { 14.0, 24.0 };
    // The sawtooth repeats every 50 points and stays within -0.5 ... 0.48, inside the range -1 ...
    // 1. Area x 40 ... 640 gives columns 40 ... 639.
    const RingFixture fixture = spread(5000, frame, [](int i) { return (i % 50) * 0.02 - 0.5; });
    const QRectF area(40, 8, 600, 200);
    Curve curve;
    buildCurve(fixture.ring(), frame, { -1.0, 1.0 }, area, &curve);
    QCOMPARE(curve.shape, CurveShape::Bars);
    QList<int> columns;
    for (const QLine &line : std::as_const(curve.lines)) {
        if (isVertical(line))
            columns.append(line.x1());
    }
    QCOMPARE(columns.size(), 600);
    for (int c = 0; c < 600; ++c)
        QCOMPARE(columns.at(c), 40 + c);
}

void TestPlotScale::polylineAtExactPositions()
{
    // Points 0.5 s apart from 14.5 to 24 s, value = time: x = 50 + (t - 14) * 50.
    const TimeFrame frame { 14.0, 24.0 };
    // Value equals time over the range 14 ... 24 and a 200 px height, so y = 208 - (t - 14) * 20.
    // Point 9 is at 19 s, giving x 300 and y 108.
    QList<float> times;
    for (int i = 1; i <= 20; ++i)
        times.append(float(14.0 + 0.5 * i));
    // Capacity 32 with wrap 25 spreads the 20 points over slots 25 ... 31 and 0 ... 12, so the
    // polyline must be built across the wrap.
    const RingFixture fixture(times, times, 32, 25);
    Curve curve;
    buildCurve(fixture.ring(), frame, { 14.0, 24.0 }, QRectF(50, 8, 500, 200), &curve);
    QCOMPARE(curve.shape, CurveShape::Polyline);
    QCOMPARE(curve.polyline.size(), 20);
    // The expected points are exact fractional coordinates, so polyline points are compared
    // without rounding to pixels.
    QCOMPARE(curve.polyline.first(), QPointF(75.0, 198.0));
    QCOMPARE(curve.polyline.at(9), QPointF(300.0, 108.0));
    QCOMPARE(curve.polyline.last(), QPointF(550.0, 8.0));
}

void TestPlotScale::curveOutsideFrameOrFlatRange_data()
{
    // The rows expect no curve when no point lies in the frame, when the frame has no length, or
    // when the range has no height.
    QTest::addColumn<double>("start");
    QTest::addColumn<double>("end");
    QTest::addColumn<double>("lower");
    QTest::addColumn<double>("upper");
    QTest::addColumn<int>("shape");
    QTest::addColumn<int>("points");

    // Points at 1 ... 8 s.
    QTest::newRow("frame after every point")
        << 10.0 << 20.0 << 0.0 << 1.0 << int(CurveShape::None) << 0;
    QTest::newRow("frame before every point")
        << -5.0 << 0.5 << 0.0 << 1.0 << int(CurveShape::None) << 0;
    QTest::newRow("frame between points") << 2.2 << 2.8 << 0.0 << 1.0 << int(CurveShape::None) << 0;
    QTest::newRow("flat range") << 0.0 << 10.0 << 1.0 << 1.0 << int(CurveShape::None) << 0;
    QTest::newRow("empty frame") << 5.0 << 5.0 << 0.0 << 1.0 << int(CurveShape::None) << 0;
    // End 4 is included, so the points at 0.7, 2, 3 and 4 s are kept and the 5 ... 8 s points are
    // left out.
    QTest::newRow("frozen frame leaves out newer points")
        << 0.0 << 4.0 << 0.0 << 1.0 << int(CurveShape::Polyline) << 4;
    // A single point in the frame gives the point shape, which still holds its one position in
    // polyline.
    QTest::newRow("start narrowed to single precision keeps the point")
        << 0.7 << 1.5 << 0.0 << 1.0 << int(CurveShape::Point) << 1;
}

void TestPlotScale::curveOutsideFrameOrFlatRange()
{
    QFETCH(double, start);
    QFETCH(double, end);
    QFETCH(double, lower);
    QFETCH(double, upper);
    QFETCH(int, shape);
    QFETCH(int, points);

    // 0.7f lies just below 0.7 in double precision; a frame starting at 0.7 still includes it.
    const RingFixture fixture({ 0.7f, 2, 3, 4, 5, 6, 7, 8 }, {}, 8, 3);
    Curve curve;
    buildCurve(fixture.ring(), { start, end }, { lower, upper }, QRectF(0, 0, 400, 100), &curve);
    QCOMPARE(int(curve.shape), shape);
    QCOMPARE(int(curve.polyline.size()), points);
}

void TestPlotScale::zoomedWindow_data()
{
    // angleDelta is in wheel units, where 120 is one notch; positive values zoom in to a shorter
    // window. held is the length of history available.
    QTest::addColumn<double>("window");
    QTest::addColumn<int>("angleDelta");
    QTest::addColumn<double>("held");
    QTest::addColumn<double>("expected");
    // One notch moves one step along 1, 1.25, 1.6, 2, 2.5, 3, 4, 5, 6, 8 times a power of ten.
    QTest::newRow("one notch in") << 10.0 << 120 << 100.0 << 8.0;
    // 10 is on the ladder, so one notch in gives 8 and one notch out gives 12.5. Three notches in
    // step 10 to 8, 6, 5.
    QTest::newRow("one notch out") << 10.0 << -120 << 100.0 << 12.5;
    QTest::newRow("three notches in at once") << 10.0 << 360 << 100.0 << 5.0;
    QTest::newRow("two notches out, into the next decade") << 8.0 << -240 << 100.0 << 12.5;
    QTest::newRow("down into the decade below") << 1.0 << 120 << 100.0 << 0.8;
    QTest::newRow("out reaches a choice of the tab") << 25.0 << -120 << 100.0 << 30.0;
    // 7 is not on the ladder, and the rows expect one notch to reach the neighbouring step, 6 in
    // or 8 out.
    QTest::newRow("from between two steps, in") << 7.0 << 120 << 100.0 << 6.0;
    QTest::newRow("from between two steps, out") << 7.0 << -120 << 100.0 << 8.0;
    // Only whole notches are expected to count: 60 leaves 10 unchanged, and 180 moves a single
    // step.
    QTest::newRow("half a notch waits for the rest") << 10.0 << 60 << 100.0 << 10.0;
    QTest::newRow("one and a half notches: one step") << 10.0 << 180 << 100.0 << 8.0;
    QTest::newRow("no turn") << 10.0 << 0 << 100.0 << 10.0;
    // The rows expect zoom in to stop at 0.1 s. Zoom out stops at the history held, which is 12
    // here although 16 would be next, but never shrinks a window that is already longer than the
    // history.
    QTest::newRow("in stops at a tenth of a second") << 0.11 << 120 << 100.0 << 0.1;
    QTest::newRow("at a tenth of a second stays") << 0.1 << 120 << 100.0 << 0.1;
    QTest::newRow("out stops at the history held") << 10.0 << -240 << 12.0 << 12.0;
    QTest::newRow("out with less history than the window") << 10.0 << -120 << 3.0 << 10.0;
    QTest::newRow("out with nothing held") << 10.0 << -120 << 0.0 << 10.0;
    // Zoom out is expected to stop at 600 s, while zooming in from 1000 s takes the ladder's 800,
    // not the cap.
    QTest::newRow("out stops at ten minutes") << 500.0 << -120 << 10'000.0 << 600.0;
    QTest::newRow("in from a window set wider than ten minutes") << 1000.0 << 120 << 0.0 << 800.0;
}

void TestPlotScale::zoomedWindow()
{
    QFETCH(double, window);
    QFETCH(int, angleDelta);
    QFETCH(double, held);
    QFETCH(double, expected);
    // An absolute tolerance covers ladder values such as 0.8 that are not exact in binary.
    QVERIFY(std::abs(PlotScale::zoomedWindow(window, angleDelta, held) - expected) < 1e-9);
}

void TestPlotScale::zoomAboutKeepsTheAnchor()
{
    // 95 s sits in the middle of 90 ... 100 s; zoomed to 4 s it is still in the middle.
    const TimeFrame zoomed = zoomAbout({ 90.0, 100.0 }, 95.0, 4.0);
    // The anchor keeps its fraction of the frame: 95 is halfway through 90 ... 100, so a 4 s frame
    // puts 2 s on each side.
    QCOMPARE(zoomed.start, 93.0);
    QCOMPARE(zoomed.end, 97.0);
    // At the right edge the right edge stays.
    const TimeFrame atEdge = zoomAbout({ 90.0, 100.0 }, 100.0, 20.0);
    QCOMPARE(atEdge.start, 80.0);
    QCOMPARE(atEdge.end, 100.0);
}

void TestPlotScale::clampedEnd_data()
{
    // The rows expect the end to stay at or before newest and at or after oldest + window. When
    // the history is shorter than the window, the newest limit wins: 2 becomes 4, not 10.
    QTest::addColumn<double>("end");
    QTest::addColumn<double>("window");
    QTest::addColumn<double>("oldest");
    QTest::addColumn<double>("newest");
    QTest::addColumn<double>("expected");
    QTest::newRow("within the history") << 50.0 << 10.0 << 0.0 << 100.0 << 50.0;
    QTest::newRow("past the newest") << 120.0 << 10.0 << 0.0 << 100.0 << 100.0;
    QTest::newRow("window would start before the oldest") << 5.0 << 10.0 << 0.0 << 100.0 << 10.0;
    QTest::newRow("history shorter than the window") << 2.0 << 10.0 << 0.0 << 4.0 << 4.0;
    QTest::newRow("history not from zero") << 20.0 << 10.0 << 15.0 << 100.0 << 25.0;
}

void TestPlotScale::clampedEnd()
{
    QFETCH(double, end);
    QFETCH(double, window);
    QFETCH(double, oldest);
    QFETCH(double, newest);
    // QTEST fetches the expected column and compares in one step, so no QFETCH is needed for it.
    QTEST(PlotScale::clampedEnd(end, window, oldest, newest), "expected");
}

void TestPlotScale::laneRects_data()
{
    QTest::addColumn<int>("lanes");
    QTest::addColumn<int>("height");
    QTest::newRow("one lane") << 1 << 266;
    QTest::newRow("two lanes") << 2 << 266;
    QTest::newRow("three lanes, uneven division") << 3 << 266;
    QTest::newRow("seven lanes") << 7 << 400;
}

void TestPlotScale::laneRects()
{
    // Each lane is expected to span the full width, start on a whole pixel, be within one pixel of
    // an even share of the height left after the gaps, and be kLaneGapPx below the previous one.
    QFETCH(int, lanes);
    QFETCH(int, height);
    const QRectF area(50, 8, 500, height);
    const QList<QRectF> rects = PlotScale::laneRects(area, lanes);
    QCOMPARE(int(rects.size()), lanes);
    QCOMPARE(rects.first().top(), area.top());
    QCOMPARE(rects.last().bottom(), area.bottom());
    // The even share subtracts the lanes - 1 gaps between lanes from the height before dividing.
    const double fair = double(height - (lanes - 1) * kLaneGapPx) / lanes;
    for (int i = 0; i < lanes; ++i) {
        const QRectF &r = rects.at(i);
        QCOMPARE(r.left(), area.left());
        QCOMPARE(r.width(), area.width());
        QCOMPARE(r.top(), std::floor(r.top()));
        QVERIFY(std::abs(r.height() - fair) < 1.0);
        if (i > 0)
            QCOMPARE(r.top() - rects.at(i - 1).bottom(), double(kLaneGapPx));
    }
    // Zero lanes must give an empty list, so rects.first() above is only called for rows with at
    // least one lane.
    QVERIFY(PlotScale::laneRects(area, 0).isEmpty());
}

void TestPlotScale::timeLabelsCountFromTheReference()
{
    // Panned 30 s back from the newest point at 100 s: the right edge reads -30s.
    const QList<GridLine> lines = timeGrid({ 60.0, 70.0 }, QRectF(0, 0, 600, 100), 100.0);
    // The third argument is the time labels are measured from. Position holds the line's time in
    // seconds: 70 - 100 = -30 and 60 - 100 = -40, with lines on both frame edges.
    QVERIFY(!lines.isEmpty());
    QCOMPARE(lines.last().position, 70.0);
    QCOMPARE(lines.last().label, QStringLiteral("-30s"));
    QCOMPARE(lines.first().position, 60.0);
    QCOMPARE(lines.first().label, QStringLiteral("-40s"));
}

void TestPlotScale::legendBox_data()
{
    QTest::addColumn<int>("corner");
    QTest::addColumn<QRect>("expected");
    // Area 50 ... 550 by 8 ... 274; a box of 80 x 30 sits 6 px in from both edges.
    QTest::newRow("top right") << int(Corner::TopRight) << QRect(464, 14, 80, 30);
    // The top right box has x = 550 - 6 - 80 = 464, and a bottom box has y = 274 - 6 - 30 = 238.
    QTest::newRow("top left") << int(Corner::TopLeft) << QRect(56, 14, 80, 30);
    QTest::newRow("bottom right") << int(Corner::BottomRight) << QRect(464, 238, 80, 30);
    QTest::newRow("bottom left") << int(Corner::BottomLeft) << QRect(56, 238, 80, 30);
}

void TestPlotScale::legendBox()
{
    QFETCH(int, corner);
    QTEST(PlotScale::legendBox(Corner(corner), QSize(80, 30), QRectF(50, 8, 500, 266)), "expected");
    // Wider than the area: the left edge stops at the area's, the right edge stays.
    const QRect wide = PlotScale::legendBox(Corner::TopRight, QSize(600, 30), QRectF(50, 8, 500, 266));
    // A 600 px box would start at 550 - 6 - 600 = -56, so the left edge is held at 50.
    // QRect::right() is inclusive, which makes the unchanged right edge 544 - 1 = 543.
    QCOMPARE(wide.left(), 50);
    QCOMPARE(wide.right(), 543);
}

void TestPlotScale::chooseLegendCorner_data()
{
    // Each count says how much a legend box in that corner would cover, in the order top right,
    // top left, bottom right, bottom left.
    QTest::addColumn<QList<int>>("covered"); // top right, top left, bottom right, bottom left
    QTest::addColumn<int>("current");
    QTest::addColumn<int>("expected");
    QTest::newRow("nothing covered stays top right")
        << QList<int>{0, 0, 0, 0} << int(Corner::TopRight) << int(Corner::TopRight);
    // When the current corner is covered, the rows expect the first corner with nothing covered in
    // that order. A current corner that is free is kept even if others are free too.
    QTest::newRow("covered top right moves to the first free corner")
        << QList<int>{12, 0, 0, 0} << int(Corner::TopRight) << int(Corner::TopLeft);
    QTest::newRow("top row covered goes to the bottom")
        << QList<int>{40, 35, 0, 3} << int(Corner::TopRight) << int(Corner::BottomRight);
    QTest::newRow("a free current corner is kept")
        << QList<int>{5, 0, 0, 0} << int(Corner::BottomLeft) << int(Corner::BottomLeft);
    // A move is expected only when another corner has at most half the current count: 6 against 10
    // stays, 5 against 10 moves. Equal counts everywhere keep the current corner.
    QTest::newRow("a slightly better corner is not worth a jump")
        << QList<int>{10, 7, 6, 8} << int(Corner::TopRight) << int(Corner::TopRight);
    QTest::newRow("half as many is")
        << QList<int>{10, 7, 5, 8} << int(Corner::TopRight) << int(Corner::BottomRight);
    QTest::newRow("everything covered alike stays")
        << QList<int>{9, 9, 9, 9} << int(Corner::BottomLeft) << int(Corner::BottomLeft);
}

void TestPlotScale::chooseLegendCorner()
{
    QFETCH(QList<int>, covered);
    QFETCH(int, current);
    std::array<int, kCornerCount> counts {};
    // covered must hold at least kCornerCount entries, because the copy reads each one with at().
    for (int i = 0; i < kCornerCount; ++i)
        counts[size_t(i)] = covered.at(i);
    QTEST(int(PlotScale::chooseLegendCorner(counts, Corner(current))), "expected");
}

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication. The moc include is needed because
// the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestPlotScale)
#include "tst_plotscale.moc"
