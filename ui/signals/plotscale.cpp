/*
 * Turns a series' ring of points, a time frame and a value range into pixels, grid lines, labels
 * and curve geometry, and works out zoom windows, pans, lanes and legend corners. All state
 * arrives in arguments, and nothing is kept between calls. A paint uses plotArea for the
 * rectangle, autoRange (fed by valueExtent) or fixedRange for the values, and valueGrid and
 * timeGrid for the grid. It then calls buildCurve once per series; buildCurve binary-searches the
 * ring for the frame and emits a polyline, or min-max bars through decimate when points outnumber
 * pixel columns. Ring indexes are logical (0 is the oldest) until PlotRing::at turns them into
 * positions, which loops then advance with nextPosition.
 */
#include "plotscale.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace PlotScale {

namespace {

// Thresholds of the step's mantissa: a ratio up to 1, 2 or 5 rounds up to it, beyond to 10.
constexpr double kStepMantissas[] = { 1.0, 2.0, 5.0 };
// Used when the ratio exceeds 5: a raw step of 7.4 becomes 10.
constexpr double kStepNextDecade = 10.0;
// log10 of a decimal step such as 0.1 may land a hair beyond the integer.
constexpr double kLogTolerance = 1e-9;
// Bounds the grid walk for ranges too narrow for their magnitude in double precision.
constexpr int kMaxGridLines = 1000;
// Pixel coordinates of values far outside the range are clipped anyway; keep them in int.
constexpr double kPixelLimit = 1 << 24;

// NaN maps to 0. Other values are clamped to ±2^24, then the int conversion truncates toward zero,
// so 12.9 becomes 12 and -0.7 becomes 0.
int toPixel(double v)
{
    if (std::isnan(v))
        return 0;
    return int(std::clamp(v, -kPixelLimit, kPixelLimit));
}

// Moves a ring position one step, wrapping to 0 at capacity, without a modulo per point; pos must
// already lie in [0, capacity).
int nextPosition(int pos, int capacity)
{
    return pos + 1 == capacity ? 0 : pos + 1;
}

} // namespace

// Span 37 in 5 parts gives raw 7.4, magnitude 1 and ratio 7.4, which is above 5, so the step is
// 10. Span 12 in 6 parts gives raw 2 and ratio 2, so the step is 2.
double niceStep(double span, int parts)
{
    // The negated comparison also sends a NaN span to the fallback.
    if (!(span > 0.0) || parts <= 0)
        return 1.0;
    const double raw = span / parts;
    // The largest power of ten not above raw, so ratio lies in [1, 10).
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    const double ratio = raw / magnitude;
    for (double mantissa : kStepMantissas) {
        if (ratio <= mantissa)
            return magnitude * mantissa;
    }
    return magnitude * kStepNextDecade;
}

// Step 0.1 gives 1 decimal and step 0.05 gives ceil(1.301) = 2. Steps of 1 or more need none.
int valueDecimals(double step)
{
    if (step > 0.0 && step < 1.0) {
        // Subtracting the tolerance keeps a log10 of 1.0000000001 from ceiling to 2.
        const int decimals = int(std::ceil(-std::log10(step) - kLogTolerance));
        return std::min(decimals, kMaxValueDecimals);
    }
    return 0;
}

QString valueLabel(double value, double step)
{
    // A grid position such as 3 * 0.1 - 0.3 comes out as a tiny nonzero; within a millionth of a
    // step it prints as 0, never as "-0.0".
    if (std::abs(value) < step * kStepTolerance)
        value = 0.0;
    return QString::number(value, 'f', valueDecimals(step));
}

QString timeLabel(double relative, double step)
{
    // Step 0.5 gives one decimal, so anything inside ±0.05 prints "0.0s". Step 2 gives none, and
    // the cut-off is 0.5.
    const int decimals = step < 1.0 ? 1 : 0;
    // A line just left of the edge rounds to zero: "0s", not "-0s".
    const double roundsToZero = 0.5 / std::pow(10.0, decimals);
    return QString::number(std::abs(relative) < roundsToZero ? 0.0 : relative, 'f', decimals)
        + QLatin1Char('s');
}

TimeFrame timeFrame(double end, double window)
{
    return { end - window, end };
}

// Values 0..10 give margin 0.8, so [-0.8, 10.8]. A constant 3 gives max(0.5, 0.3) = 0.5, so [2.5,
// 3.5]. A constant 100 gives margin 10.
Range autoRange(double smallest, double largest)
{
    const double span = largest - smallest;
    double margin = span * kAutoMarginFraction;
    if (span < kConstantSpan)
        margin = std::max(kConstantMinimumMargin, std::abs(largest) * kConstantMarginFraction);
    return { smallest - margin, largest + margin };
}

Range fixedRange(double lower, double upper)
{
    // fixedRange(5, 5) and fixedRange(5, 2) both give [5, 6], so the mappings never divide by
    // zero.
    if (lower >= upper)
        upper = lower + 1.0;
    return { lower, upper };
}

// A 20 px label needs 32 px, which is raised to 44. In a 90 px widget the third, 30, wins, even
// though it is below the minimum.
int leftMargin(int labelWidthPx, int widgetWidthPx)
{
    const int margin = std::max(labelWidthPx + kLabelGapPx, kMinLeftMarginPx);
    return std::min(margin, widgetWidthPx / 3);
}

QRectF plotArea(QSize widgetSize, int labelWidthPx)
{
    const int left = leftMargin(labelWidthPx, widgetSize.width());
    // Width and height never drop below 1, even for a widget smaller than its margins.
    const int width = std::max(1, widgetSize.width() - left - kRightMarginPx);
    const int height = std::max(1, widgetSize.height() - kVerticalMarginsPx);
    return QRectF(left, kTopMarginPx, width, height);
}

bool areaContains(const QRectF &area, double x, double y)
{
    return x >= area.left() && x <= area.right() && y >= area.top() && y <= area.bottom();
}

// Linear: frame.start lands on area.left() and frame.end on left + width. The frame must have a
// positive span.
double timeToX(double time, const TimeFrame &frame, const QRectF &area)
{
    return area.left() + (time - frame.start) / (frame.end - frame.start) * area.width();
}

double valueToY(double value, const Range &range, const QRectF &area)
{
    // Screen y grows downward, so range.lower lands on the bottom edge and range.upper on the top.
    return area.bottom() - (value - range.lower) / (range.upper - range.lower) * area.height();
}

namespace {

// Lines at the multiples of the nice step for [lower, upper] whose pixel (truncated) lies in
// [firstPixel, lastPixel].
template<typename PixelOf, typename LabelOf>
QList<GridLine> gridLines(double lower, double upper, int parts, double firstPixel,
    double lastPixel, PixelOf pixelOf, LabelOf labelOf)
{
    QList<GridLine> lines;
    // An empty, inverted or NaN span gets no lines, and niceStep never sees it.
    if (!(upper - lower > 0.0))
        return lines;
    const double step = niceStep(upper - lower, parts);
    // The index of the first multiple of step at or above lower. Range [2.5, 12.5] in 5 parts has
    // step 2, so first = ceil(1.25) = 2 and lines fall at 4, 6, 8, 10 and 12.
    const double first = std::ceil(lower / step);
    const double last = upper + step * kStepTolerance;
    // The cap stops the walk when the step is so small against the values that adding it no longer
    // moves the position.
    for (int k = 0; k < kMaxGridLines; ++k) {
        const double position = (first + k) * step;
        if (position > last)
            break;
        const int pixel = toPixel(pixelOf(position));
        // The pixel is compared after truncation, so a line whose exact pixel sits just past an
        // edge but truncates onto it is still kept.
        if (pixel >= firstPixel && pixel <= lastPixel)
            lines.append({ position, pixel, labelOf(position, step) });
    }
    return lines;
}

} // namespace

QList<GridLine> valueGrid(const Range &range, const QRectF &area)
{
    return gridLines(range.lower, range.upper, kValueParts, area.top(), area.bottom(),
        [&](double value) { return valueToY(value, range, area); },
        [](double value, double step) { return valueLabel(value, step); });
}

QList<GridLine> valueGrid(const Range &range, const QRectF &area, int parts)
{
    return gridLines(range.lower, range.upper, parts, area.top(), area.bottom(),
        [&](double value) { return valueToY(value, range, area); },
        [](double value, double step) { return valueLabel(value, step); });
}

QList<GridLine> timeGrid(const TimeFrame &frame, const QRectF &area)
{
    // Using the frame's own end as reference labels the right edge "0s" and earlier lines
    // negative.
    return timeGrid(frame, area, frame.end);
}

QList<GridLine> timeGrid(const TimeFrame &frame, const QRectF &area, double reference)
{
    return gridLines(frame.start, frame.end, kTimeParts, area.left(), area.right(),
        [&](double time) { return timeToX(time, frame, area); },
        [&](double time, double step) { return timeLabel(time - reference, step); });
}

double nextWindowStep(double window, bool up)
{
    // Values within this fraction of a step count as that step, so 8.0000001 is 8.
    constexpr double kSame = 1e-9;
    // The power of ten at or below window: 10 for 10 or 12.5, 0.1 for 0.5.
    const double decade = std::pow(10.0, std::floor(std::log10(window)));
    if (up) {
        for (double scale : {decade, decade * 10.0}) {
            for (double step : kWindowSteps) {
                // Window 10 going up finds 12.5. Window 8.5 finds nothing in its decade and takes
                // 10 from the next.
                if (step * scale > window * (1.0 + kSame))
                    return step * scale;
            }
        }
    } else {
        for (double scale : {decade, decade / 10.0}) {
            for (auto it = std::rbegin(kWindowSteps); it != std::rend(kWindowSteps); ++it) {
                // Window 10 going down skips 10 itself (within kSame) and falls to scale 1,
                // returning 8.
                if (*it * scale < window * (1.0 - kSame))
                    return *it * scale;
            }
        }
    }
    return window;
}

double zoomedWindow(double window, int angleDelta, double heldSeconds)
{
    // Integer division truncates toward zero: 200 is one notch, and -100 is none.
    const int notches = angleDelta / kWheelNotch;
    if (notches == 0 || !(window > 0.0))
        return window;
    double target = window;
    // A negative delta means zoom out, so each notch steps the window up.
    for (int i = 0; i < std::abs(notches); ++i)
        target = nextWindowStep(target, notches < 0);
    // Window 10 with 12 s held, two notches out: 12.5 then 16, clamped to max(10, 12) = 12. A
    // window already above the history keeps its own width as the limit.
    const double upper = std::max(window, std::min(kMaxWindowSeconds, heldSeconds));
    const double lower = std::min(window, kMinWindowSeconds);
    return std::clamp(target, lower, upper);
}

TimeFrame zoomAbout(const TimeFrame &frame, double anchor, double newWindow)
{
    const double span = frame.end - frame.start;
    // Frame [0, 10], anchor 8 and new window 5 give fraction 0.8, start 4, frame [4, 9]: 8 stays
    // at 80% across. An empty frame puts the anchor on the right edge.
    const double fraction = span > 0.0 ? (anchor - frame.start) / span : 1.0;
    const double start = anchor - fraction * newWindow;
    return { start, start + newWindow };
}

double clampedEnd(double end, double window, double oldest, double newest)
{
    // History 0..100 with window 10 allows ends 10..100. History 0..5 with window 10 pins the end
    // at 5.
    const double earliest = std::min(newest, oldest + window);
    return std::clamp(end, earliest, newest);
}

QList<QRectF> laneRects(const QRectF &area, int lanes)
{
    QList<QRectF> rects;
    if (lanes <= 0)
        return rects;
    const int top = int(area.top());
    // Height 100, 3 lanes and 6 px gaps leave total 88. The lanes span 0–29, 35–64 and 70–100:
    // heights 29, 29 and 30 plus two gaps fill all 100 px.
    const int total = int(area.height()) - (lanes - 1) * kLaneGapPx;
    for (int i = 0; i < lanes; ++i) {
        // Integer division spread over the lanes, so they fill the area to the pixel.
        const int from = top + i * total / lanes + i * kLaneGapPx;
        const int to = top + (i + 1) * total / lanes + i * kLaneGapPx;
        rects.append(QRectF(area.left(), from, area.width(), std::max(1, to - from)));
    }
    return rects;
}

int laneValueParts(double laneHeightPx, int lineHeightPx)
{
    // A 100 px lane with 14 px text gives 100 / 28 = 3 parts, clamped to [1, kValueParts].
    const int parts = int(laneHeightPx / std::max(1, 2 * lineHeightPx));
    return std::clamp(parts, 1, kValueParts);
}

QRect legendBox(Corner corner, QSize size, const QRectF &area)
{
    const int left = int(area.left());
    const int right = int(area.right());
    const int top = int(area.top());
    const int bottom = int(area.bottom());
    const bool atRight = corner == Corner::TopRight || corner == Corner::BottomRight;
    const bool atTop = corner == Corner::TopRight || corner == Corner::TopLeft;
    const int x = atRight ? right - kLegendInsetPx - size.width() : left + kLegendInsetPx;
    const int y = atTop ? top + kLegendInsetPx : bottom - kLegendInsetPx - size.height();
    QRect box(x, y, size.width(), size.height());
    // A long name pushes the legend to the area's left edge, never beyond.
    if (box.left() < left)
        box.setLeft(left);
    return box;
}

Corner chooseLegendCorner(const std::array<int, kCornerCount> &covered, Corner current)
{
    // A strict comparison makes a tie go to the lower index, TopRight first, since enum order
    // matches the array order.
    int best = 0;
    for (int i = 1; i < kCornerCount; ++i) {
        if (covered[size_t(i)] < covered[size_t(best)])
            best = i;
    }
    const int own = covered[size_t(current)];
    const int fewest = covered[size_t(best)];
    // Own 10 moves to a corner with 5 but not one with 6. Own 0 never moves. Own 1 moves to 0.
    return fewest < own && 2 * fewest <= own ? Corner(best) : current;
}

int firstIndexNotBefore(const PlotRing &ring, double time)
{
    // Point times are single precision; so is the bound, or a point exactly at the start
    // could be missed.
    const float bound = float(time);
    // A lower-bound search on logical indexes, comparing in float.
    int lo = 0;
    int hi = ring.count;
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (ring.timeAt(mid) < bound)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

int lastIndexNotAfter(const PlotRing &ring, double time)
{
    // An upper-bound search in double, minus one: with times 1, 2, 2, 3 and time 2 it returns
    // index 2.
    int lo = 0;
    int hi = ring.count;
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (double(ring.timeAt(mid)) > time)
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo - 1;
}

int nearestIndex(const PlotRing &ring, double time)
{
    if (ring.count <= 0)
        return -1;
    int lo = 0;
    int hi = ring.count;
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        // The first point at or after time; when all lie before it, lo equals count, which is
        // handled next.
        if (double(ring.timeAt(mid)) < time)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo == ring.count)
        return ring.count - 1;
    // A tie goes to the later point: with times 2 and 4 and time 3 this returns 4's index. With
    // time 2.9 it returns 2's.
    if (lo > 0
        && std::abs(time - double(ring.timeAt(lo - 1))) < std::abs(double(ring.timeAt(lo)) - time))
        return lo - 1;
    return lo;
}

// The caller seeds *smallest and *largest, and this only narrows or widens them with min and max.
bool valueExtent(const PlotRing &ring, const TimeFrame &frame, double *smallest, double *largest)
{
    const int first = firstIndexNotBefore(ring, frame.start);
    if (first >= ring.count)
        return false;
    bool taken = false;
    // From the first point in the frame it walks ring positions directly, stopping at the first
    // time past frame.end.
    int pos = ring.at(first);
    for (int i = first; i < ring.count; ++i) {
        if (double(ring.times[pos]) > frame.end)
            break;
        const double value = ring.values[pos];
        *smallest = std::min(*smallest, value);
        *largest = std::max(*largest, value);
        taken = true;
        pos = nextPosition(pos, ring.capacity);
    }
    return taken;
}

bool needsDecimation(int points, const QRectF &area)
{
    // A 400 px wide area switches to bars above 800 points.
    return points > kMaxPointsPerColumn * int(area.width());
}

void buildCurve(const PlotRing &ring, const TimeFrame &frame, const Range &range,
    const QRectF &area, Curve *curve)
{
    // Every early return leaves shape None and empty buffers, with the lists' storage kept for
    // reuse.
    curve->shape = CurveShape::None;
    curve->lines.clear();
    curve->polyline.clear();
    curve->gapStarts.clear();
    if (!(frame.end - frame.start > 0.0) || !(range.upper - range.lower > 0.0))
        return;
    const int first = firstIndexNotBefore(ring, frame.start);
    if (first >= ring.count)
        return;
    const int last = lastIndexNotAfter(ring, frame.end);
    if (last < first)
        return;
    const int points = last - first + 1;
    if (needsDecimation(points, area)) {
        decimate(ring, first, last, frame, range, area, &curve->lines);
        curve->shape = CurveShape::Bars;
        return;
    }
    curve->polyline.reserve(points);
    int pos = ring.at(first);
    for (int i = 0; i < points; ++i) {
        // A gap mark on the first point in the frame is ignored: nothing before it is drawn to
        // join.
        if (i > 0 && ring.gaps && ring.gaps[pos])
            curve->gapStarts.append(i);
        curve->polyline.append(QPointF(
            timeToX(ring.times[pos], frame, area), valueToY(ring.values[pos], range, area)));
        pos = nextPosition(pos, ring.capacity);
    }
    // A single point has no segment, so it is drawn as a point.
    curve->shape = points == 1 ? CurveShape::Point : CurveShape::Polyline;
}

void decimate(const PlotRing &ring, int first, int last, const TimeFrame &frame, const Range &range,
    const QRectF &area, QList<QLine> *lines)
{
    const int width = std::max(1, int(area.width()));
    const int left = int(area.left());
    // Pixel columns per second of frame; a 400 px, 10 s frame gives 40.
    const double columnsPerSecond = width / (frame.end - frame.start);

    bool flushedBefore = false;
    int prevX = 0;
    int prevTop = 0;
    int prevBottom = 0;
    int column = -1;
    double columnMin = 0.0;
    double columnMax = 0.0;
    bool columnAfterGap = false;   // the column's first point follows a gap

    // Emits the finished column's bar from the y of its max (top) to the y of its min (bottom),
    // then remembers it for the next join.
    const auto flush = [&] {
        const int x = left + column;
        const int top = toPixel(valueToY(columnMax, range, area));
        const int bottom = toPixel(valueToY(columnMin, range, area));
        lines->append(QLine(x, top, x, bottom));
        // A new bar wholly below the previous one (prevBottom < top) is joined from the old bottom
        // to its top. One wholly above is joined from the old top to its bottom. Overlapping bars
        // already touch.
        if (flushedBefore && !columnAfterGap) {
            // Join the bars only where they leave vertical space between them, so the curve
            // stays connected; never across time the plot did not receive.
            if (prevBottom < top)
                lines->append(QLine(prevX, prevBottom, x, top));
            else if (bottom < prevTop)
                lines->append(QLine(prevX, prevTop, x, bottom));
        }
        flushedBefore = true;
        prevX = x;
        prevTop = top;
        prevBottom = bottom;
    };

    int pos = ring.at(first);
    for (int i = first; i <= last; ++i) {
        const double time = ring.times[pos];
        const double value = ring.values[pos];
        // Only the gap mark of a column's first point is kept; a mark on a later point of the same
        // column does not split it.
        const bool afterGap = i > first && ring.gaps && ring.gaps[pos];
        pos = nextPosition(pos, ring.capacity);
        const double exact = (time - frame.start) * columnsPerSecond;
        // A point exactly at frame.end gives exact = width, which is clamped into the last column,
        // width - 1.
        const int c = std::clamp(int(std::clamp(exact, 0.0, double(width))), 0, width - 1);
        // Times rise, so points of one column arrive together and the column only grows its min
        // and max.
        if (c == column) {
            columnMin = std::min(columnMin, value);
            columnMax = std::max(columnMax, value);
            continue;
        }
        if (column >= 0)
            flush();
        column = c;
        columnMin = value;
        columnMax = value;
        columnAfterGap = afterGap;
    }
    if (column >= 0)
        flush();
}

} // namespace PlotScale
