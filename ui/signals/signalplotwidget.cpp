/*
 * Draws several time series as curves against a shared time window, with a hover cursor, a legend
 * and optional per-series lanes. Each series is kept in a map under an id that addSeries hands
 * out, and holds fixed-size rings of times, values and gap flags that addPoint fills.
 * preparePicture turns the current state into the cached `picture`: time frame, value ranges,
 * curve shapes, lanes and legend corner. refresh, resizes and font changes trigger it, and
 * paintEvent only draws from that cache. Pausing freezes the right edge of the window, and
 * dragging or the wheel then move that frozen edge within the stored data.
 */
#include "signalplotwidget.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr int kMinimumWidthPx = 360;
constexpr int kMinimumHeightPx = 180;

constexpr int kGridAlpha = 90;
constexpr int kValueLabelGapPx = 6; // between a value label and the plot area
constexpr int kTimeLabelGapPx = 4; // between the plot area and the time labels
constexpr int kTimeLabelWidthPx = 60;
constexpr qreal kCurvePenWidthPx = 1.6;

constexpr qreal kCursorDotRadiusPx = 3.0;
constexpr int kReadoutGapPx = 6; // between the cursor line and its read-outs
constexpr int kReadoutPaddingPx = 3; // text inset in its box, on each side
constexpr int kReadoutLineGapPx = 2;
constexpr int kReadoutAlpha = 220;
constexpr int kReadoutDigits = 6;

constexpr int kLegendAlpha = 215;
constexpr int kLegendExtraWidthPx = 34; // swatch, its gaps and the right padding
constexpr int kLegendPaddingPx = 4; // above the first row; twice this below the last
constexpr int kLegendRowGapPx = 3;
constexpr int kSwatchLeftPx = 6;
constexpr int kSwatchTopPx = 3;
constexpr int kSwatchWidthPx = 14;
constexpr int kSwatchHeightShrinkPx = 6;
constexpr int kLegendNameLeftPx = 26;

// Takes the colour by value, so the caller's colour keeps its alpha and the changed copy is
// returned.
QColor withAlpha(QColor colour, int alpha)
{
    colour.setAlpha(alpha);
    return colour;
}

} // namespace

SignalPlotWidget::SignalPlotWidget(QWidget *parent)
    : QWidget(parent)
{
    setMinimumSize(kMinimumWidthPx, kMinimumHeightPx);
    setAutoFillBackground(false);
    // The paint fills every pixel itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Move events then arrive without a button held, which keeps the hover cursor and the
    // cursorMoved signal live.
    setMouseTracking(true);
}

SignalPlotWidget::~SignalPlotWidget() = default;

// Ids come from a counter that is never decremented, so a removed series' id is not handed out
// again. All three rings are allocated here at full capacity, so addPoint never allocates.
int SignalPlotWidget::addSeries(const QString &name, const QString &unit, const QColor &colour)
{
    const int id = nextId++;
    PlotSeries &s = series[id];
    s.name = name;
    s.unit = unit;
    s.colour = colour;
    s.times = std::make_unique<float[]>(PlotSeries::kCapacity);
    s.values = std::make_unique<float[]>(PlotSeries::kCapacity);
    s.gaps = std::make_unique<quint8[]>(PlotSeries::kCapacity);
    s.capacity = PlotSeries::kCapacity;
    refresh();
    return id;
}

// Appends to the series' ring. head is the next slot to write, and once count reaches capacity the
// oldest point is overwritten. For example, with a capacity of 4, the fifth point lands in slot 0,
// head becomes 1 and count stays 4. Unknown ids are ignored. The point is not painted until the
// picture is prepared again.
void SignalPlotWidget::addPoint(int seriesId, float time, float value)
{
    const auto it = series.find(seriesId);
    if (it == series.end() || it->second.capacity <= 0)
        return;
    PlotSeries &s = it->second;
    // The searches of a paint need rising times; a series that steps back starts again.
    if (s.count > 0 && time < s.times[s.at(s.count - 1)]) {
        s.head = 0;
        s.count = 0;
    }
    s.times[s.head] = time;
    s.values[s.head] = value;
    // The gap flag marks this point as the start of a new stretch. A gap asked for before the
    // series had any point is dropped.
    s.gaps[s.head] = s.gapPending && s.count > 0 ? 1 : 0;
    s.gapPending = false;
    s.head = s.head + 1 == s.capacity ? 0 : s.head + 1;
    if (s.count < s.capacity)
        ++s.count;
}

// Every series, hidden ones included, breaks its curve before its next point.
void SignalPlotWidget::addGap()
{
    for (auto &[id, s] : series)
        s.gapPending = true;
}

void SignalPlotWidget::removeSeries(int seriesId)
{
    series.erase(seriesId);
    refresh();
}

void SignalPlotWidget::removeAllSeries()
{
    series.clear();
    refresh();
}

// Series, ids and ring buffers stay; only their points go. The frozen end and pause reference fall
// back to 0 as well.
void SignalPlotWidget::clearData()
{
    for (auto &[id, s] : series) {
        s.head = 0;
        s.count = 0;
        s.gapPending = false;
    }
    frozenEnd = 0.0;
    pausedAt = 0.0;
    refresh();
}

void SignalPlotWidget::setWindow(double seconds)
{
    // The negated comparison also rejects NaN.
    if (!(seconds > 0.0))
        return;
    windowSeconds = seconds;
    refresh();
}

void SignalPlotWidget::setAutoScale(bool on)
{
    autoScaleOn = on;
    refresh();
}

void SignalPlotWidget::setYRange(double lower, double upper)
{
    // Rejects an empty, inverted or NaN range. An accepted range switches auto scale off, because
    // it would otherwise overwrite yMin and yMax in the next preparePicture.
    if (!(lower < upper))
        return;
    yMin = lower;
    yMax = upper;
    autoScaleOn = false;
    refresh();
}

// On pause the window's right edge freezes at the newest point, or at 0 with no points. pausedAt
// keeps that instant as the reference for time labels and as the limit for later dragging and
// zooming.
void SignalPlotWidget::setPaused(bool paused)
{
    if (paused == isPaused)
        return;
    isPaused = paused;
    if (paused) {
        double latest = 0.0;
        frozenEnd = latestTime(&latest) ? latest : 0.0;
        pausedAt = frozenEnd;
    } else if (dragging) {
        dragging = false;
        unsetCursor();
    }
    refresh();
}

void SignalPlotWidget::setSeriesVisible(int seriesId, bool visible)
{
    const auto it = series.find(seriesId);
    if (it == series.end() || it->second.visible == visible)
        return;
    it->second.visible = visible;
    refresh();
}

void SignalPlotWidget::setSeriesFormat(int seriesId, int decimals, int significantDigits)
{
    const auto it = series.find(seriesId);
    if (it == series.end())
        return;
    it->second.decimals = decimals;
    it->second.significantDigits = significantDigits;
    update();
}

namespace {

// A non-negative decimals count gives fixed notation, otherwise significant digits are used. For
// example, 3.14159 reads "3.14" with 2 decimals, or "3.142" with decimals -1 and 4 significant
// digits.
QString seriesValueText(const PlotSeries &s, double value)
{
    if (s.decimals >= 0)
        return QString::number(value, 'f', s.decimals);
    return QString::number(value, 'g', s.significantDigits);
}

} // namespace

QString SignalPlotWidget::valueText(int seriesId, double value) const
{
    const auto it = series.find(seriesId);
    // An unknown series falls back to kReadoutDigits significant digits.
    if (it == series.end())
        return QString::number(value, 'g', kReadoutDigits);
    return seriesValueText(it->second, value);
}

double SignalPlotWidget::lastValue(int seriesId) const
{
    const auto it = series.find(seriesId);
    // NaN marks an unknown or empty series, which callers can test with std::isnan.
    if (it == series.end() || it->second.count == 0)
        return std::numeric_limits<double>::quiet_NaN();
    const PlotSeries &s = it->second;
    return s.values[s.at(s.count - 1)];
}

int SignalPlotWidget::pointCount(int seriesId) const
{
    const auto it = series.find(seriesId);
    return it == series.end() ? 0 : it->second.count;
}

// Newest time over every non-empty series, hidden ones included. Returns false when all are empty,
// leaving *time untouched. A null time pointer is allowed.
bool SignalPlotWidget::latestTime(double *time) const
{
    bool found = false;
    double latest = 0.0;
    for (const auto &[id, s] : series) {
        if (s.count == 0)
            continue;
        const double t = s.times[s.at(s.count - 1)];
        if (!found || t > latest)
            latest = t;
        found = true;
    }
    if (found && time)
        *time = latest;
    return found;
}

bool SignalPlotWidget::isSeriesVisible(int seriesId) const
{
    const auto it = series.find(seriesId);
    return it != series.end() && it->second.visible;
}

PlotRing SignalPlotWidget::seriesRing(int seriesId) const
{
    const auto it = series.find(seriesId);
    return it == series.end() ? PlotRing() : it->second.ring();
}

PlotScale::TimeFrame SignalPlotWidget::timeFrame() const
{
    // While paused the window ends at frozenEnd. Live, it ends at the newest point, or at 0 when
    // there is no data.
    double end = 0.0;
    if (isPaused)
        end = frozenEnd;
    else if (!latestTime(&end))
        end = 0.0;
    return PlotScale::timeFrame(end, windowSeconds);
}

QRectF SignalPlotWidget::plotRect() const
{
    const double step = PlotScale::niceStep(yMax - yMin, PlotScale::kValueParts);
    // The left margin is the width of the top value label at the grid step the range gets.
    const int labelWidth = fontMetrics().horizontalAdvance(PlotScale::valueLabel(yMax, step));
    return PlotScale::plotArea(size(), labelWidth);
}

void SignalPlotWidget::updateAutoRange(const PlotScale::TimeFrame &frame)
{
    double smallest = std::numeric_limits<double>::infinity();
    double largest = -std::numeric_limits<double>::infinity();
    bool taken = false;
    for (const auto &[id, s] : series) {
        if (s.visible && s.count > 0)
            taken = PlotScale::valueExtent(s.ring(), frame, &smallest, &largest) || taken;
    }
    // Without points in view the range stays, so the scale does not jump while data is absent.
    if (!taken)
        return;
    const PlotScale::Range range = PlotScale::autoRange(smallest, largest);
    yMin = range.lower;
    yMax = range.upper;
}

// Handles hover and drag together. During a drag the pointer's offset from where the drag began
// converts to seconds of the window. For example, a 10 s window over 500 px, moved 50 px right,
// gives a 1 s shift, and the end moves 1 s earlier. clampedEnd gets the oldest stored time and
// pausedAt as limits.
void SignalPlotWidget::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    const QRectF area = currentArea();
    if (dragging) {
        // The picture follows the pointer: dragging to the right brings earlier time in view.
        const double shift = (event->position().x() - dragStartX) / area.width() * windowSeconds;
        frozenEnd = PlotScale::clampedEnd(dragStartEnd - shift, windowSeconds, oldestTime(), pausedAt);
    }
    const bool inside = PlotScale::areaContains(area, pos.x(), pos.y());
    // -1 hides the cursor; paintCursor and paintLaneCursor skip any x left of the area.
    hoverX = inside ? pos.x() : -1;
    const PlotScale::TimeFrame frame = timeFrame();
    const double t = frame.start + (pos.x() - area.left()) / area.width() * windowSeconds;
    // The emitted time is relative to pausedAt while paused and to the window's end when live, so
    // a point inside the window reads as zero or negative.
    Q_EMIT cursorMoved(t - timeReference(frame), inside);
    if (dragging)
        refresh();
    else
        update(); // only the cursor moved
}

void SignalPlotWidget::mousePressEvent(QMouseEvent *event)
{
    const QPointF pos = event->position();
    // A drag starts only on a paused picture and inside the area. Any other press goes to the
    // default handling.
    if (event->button() == Qt::LeftButton && isPaused
        && PlotScale::areaContains(currentArea(), pos.x(), pos.y())) {
        dragging = true;
        dragStartX = pos.x();
        dragStartEnd = frozenEnd;
        setCursor(Qt::ClosedHandCursor);
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void SignalPlotWidget::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && dragging) {
        dragging = false;
        unsetCursor();
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void SignalPlotWidget::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseDoubleClickEvent(event);
        return;
    }
    // The owner follows (its Pause button) before the widget follows the newest point again.
    Q_EMIT liveRequested();
    setPaused(false);
    event->accept();
}

void SignalPlotWidget::wheelEvent(QWheelEvent *event)
{
    // Only vertical wheel movement zooms; horizontal or zero movement is left to the parent.
    const int delta = event->angleDelta().y();
    if (delta == 0) {
        event->ignore();
        return;
    }
    event->accept();
    // Parts of a notch add up until they make whole ones, which zoom a step each.
    wheelRemainder += delta;
    // Integer division truncates toward zero, so `whole` is a whole number of notches in either
    // direction. For example, 1.5 notches in one event zoom one step and keep half a notch for the
    // next event.
    const int whole = wheelRemainder / PlotScale::kWheelNotch * PlotScale::kWheelNotch;
    if (whole == 0)
        return;
    wheelRemainder -= whole;
    // The amount of data held is passed as the zoom's limit.
    const double zoomed = PlotScale::zoomedWindow(windowSeconds, whole, heldSeconds());
    // At a limit nothing changes, and neither windowZoomed nor a repaint follows.
    if (zoomed == windowSeconds)
        return;
    if (isPaused) {
        // A paused picture zooms about the time under the pointer; a live one keeps its right
        // edge on the newest point.
        const PlotScale::TimeFrame frame = timeFrame();
        const QRectF area = currentArea();
        const double x = event->position().x();
        // A pointer outside the area horizontally zooms about the window's right edge.
        const double anchor = x >= area.left() && x <= area.right()
            ? frame.start + (x - area.left()) / area.width() * windowSeconds
            : frame.end;
        const PlotScale::TimeFrame moved = PlotScale::zoomAbout(frame, anchor, zoomed);
        // The zoomed window may not run past the held data or the pause instant.
        frozenEnd = PlotScale::clampedEnd(moved.end, zoomed, oldestTime(), pausedAt);
    }
    windowSeconds = zoomed;
    Q_EMIT windowZoomed(zoomed);
    refresh();
}

// Paused pictures label time from the pause instant, so labels stay put while dragging. Live
// pictures label it from the window's right edge.
double SignalPlotWidget::timeReference(const PlotScale::TimeFrame &frame) const
{
    return isPaused ? pausedAt : frame.end;
}

// Earliest first-stored time over all non-empty series, hidden ones included. Returns 0 when no
// series has points.
double SignalPlotWidget::oldestTime() const
{
    bool found = false;
    double oldest = 0.0;
    for (const auto &[id, s] : series) {
        if (s.count == 0)
            continue;
        const double t = s.times[s.at(0)];
        if (!found || t < oldest)
            oldest = t;
        found = true;
    }
    return oldest;
}

// The span of stored data; 0 when there is none.
double SignalPlotWidget::heldSeconds() const
{
    double latest = 0.0;
    if (!latestTime(&latest))
        return 0.0;
    return latest - oldestTime();
}

bool SignalPlotWidget::anyVisible() const
{
    return std::any_of(series.cbegin(), series.cend(), [](const auto &entry) {
        return entry.second.visible;
    });
}

void SignalPlotWidget::setSeparateAxes(bool on)
{
    if (on == separateAxesOn)
        return;
    separateAxesOn = on;
    refresh();
}

// Built from the current state rather than the cached picture, so mouse handling uses the area the
// next paint will use.
QRectF SignalPlotWidget::currentArea() const
{
    if (separateAxesOn && anyVisible())
        return laneArea(laneRanges(timeFrame()));
    return plotRect();
}

void SignalPlotWidget::leaveEvent(QEvent *event)
{
    // The cursor vanishes and listeners are told with an outside flag of false.
    hoverX = -1;
    Q_EMIT cursorMoved(0.0, false);
    update();
    QWidget::leaveEvent(event);
}

// Every change that moves curves goes through here. paintEvent only draws the cached picture, so a
// bare update() would show stale curves.
void SignalPlotWidget::refresh()
{
    preparePicture();
    update();
}

void SignalPlotWidget::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // A hidden widget hears its size again on every grab: only a new size changes the picture.
    if (size() != picture.size)
        preparePicture();
}

void SignalPlotWidget::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The labels' widths set the plot area, the names' widths the legend's size.
    if (event->type() == QEvent::FontChange)
        preparePicture();
}

// Builds everything paintEvent needs. Curves of removed series are erased and every remaining
// shape is reset to None, so hidden or now-empty series draw nothing. Lanes mode returns early and
// skips the legend placement, since lanes carry their own titles.
void SignalPlotWidget::preparePicture()
{
    picture.frame = timeFrame();
    picture.size = size();
    for (auto it = picture.curves.begin(); it != picture.curves.end();) {
        if (series.count(it->first) == 0)
            it = picture.curves.erase(it);
        else
            ++it;
    }
    for (auto &[id, c] : picture.curves)
        c.shape = PlotScale::CurveShape::None;
    picture.lanesShown = separateAxesOn && anyVisible();
    if (picture.lanesShown) {
        prepareLanes();
        return;
    }
    picture.lanes.clear();
    if (autoScaleOn)
        updateAutoRange(picture.frame);
    // The result of fixedRange is written back, so the range the labels and readouts use is the
    // one the curves were scaled to.
    const PlotScale::Range range = PlotScale::fixedRange(yMin, yMax);
    yMin = range.lower;
    yMax = range.upper;
    picture.area = plotRect();

    // The legend goes to the corner that hides the fewest curve points, so it needs no
    // dragging out of the way as the data changes.
    const QSize legend = legendSize();
    std::array<QRect, PlotScale::kCornerCount> boxes;
    for (int c = 0; c < PlotScale::kCornerCount; ++c)
        boxes[size_t(c)] = PlotScale::legendBox(PlotScale::Corner(c), legend, picture.area);
    // `covered` is a member, zeroed here and filled with per-corner point counts by countCovered.
    covered.fill(0);
    for (const auto &[id, s] : series) {
        if (!s.visible || s.count == 0)
            continue;
        PlotScale::Curve &c = picture.curves[id];
        PlotScale::buildCurve(s.ring(), picture.frame, { yMin, yMax }, picture.area, &c);
        if (c.shape != PlotScale::CurveShape::None && !legend.isEmpty())
            countCovered(c, boxes);
    }
    // The previous corner goes in alongside the counts.
    if (!legend.isEmpty())
        legendAt = PlotScale::chooseLegendCorner(covered, legendAt);
}

// Lanes come from lanes(), which recomputes ranges from the current frame. Each lane's range is
// stored back into its series, so laneRanges can reuse it when the lane has no points in view. The
// shared area is recomputed from the same ranges to match.
void SignalPlotWidget::prepareLanes()
{
    picture.lanes = lanes();
    QList<PlotScale::Range> ranges;
    for (const Lane &lane : std::as_const(picture.lanes)) {
        // A lane without points in view keeps this range next time.
        PlotSeries &s = series.at(lane.seriesId);
        s.laneRange = lane.range;
        ranges.append(lane.range);
        if (s.count > 0)
            PlotScale::buildCurve(s.ring(), picture.frame, lane.range, lane.rect,
                                  &picture.curves[lane.seriesId]);
    }
    picture.area = laneArea(ranges);
}

void SignalPlotWidget::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // The whole widget is filled here because of WA_OpaquePaintEvent.
    p.fillRect(rect(), palette().color(QPalette::Base));
    const PlotScale::TimeFrame &frame = picture.frame;
    if (picture.lanesShown) {
        paintLanes(p, frame);
        return;
    }
    const QRectF area = picture.area;
    paintGrid(p, area, frame);
    paintCurves(p, area);
    paintCursor(p, area, frame);
    paintLegend(p, area);

    // The hint appears only when no series exists; when every series is merely hidden the area
    // stays blank.
    if (series.empty()) {
        p.setPen(palette().color(QPalette::Mid));
        p.drawText(area, Qt::AlignCenter,
            tr("No signals plotted.\nPick signals on the DBC tab and add them here."));
    }
}

// Draws the value and time grids with their labels, then the area's border. Value labels are
// right-aligned in the left margin and vertically centred on their line. Time labels sit in a
// kTimeLabelWidthPx box centred below their line.
void SignalPlotWidget::paintGrid(
    QPainter &p, const QRectF &area, const PlotScale::TimeFrame &frame) const
{
    const QPen gridPen(withAlpha(palette().color(QPalette::Mid), kGridAlpha), 1, Qt::DotLine);
    const QPen textPen(palette().color(QPalette::Text));
    const int lineHeight = fontMetrics().height();
    const int left = int(area.left());
    const int right = int(area.right());
    const int top = int(area.top());
    const int bottom = int(area.bottom());

    // Antialiasing is off so the 1 px dotted lines and the border land on whole pixels.
    p.setRenderHint(QPainter::Antialiasing, false);
    for (const PlotScale::GridLine &line : PlotScale::valueGrid({ yMin, yMax }, area)) {
        p.setPen(gridPen);
        p.drawLine(left, line.pixel, right, line.pixel);
        p.setPen(textPen);
        p.drawText(QRect(0, line.pixel - lineHeight / 2, left - kValueLabelGapPx, lineHeight),
            Qt::AlignRight | Qt::AlignVCenter, line.label);
    }
    for (const PlotScale::GridLine &line :
        PlotScale::timeGrid(frame, area, timeReference(frame))) {
        p.setPen(gridPen);
        p.drawLine(line.pixel, top, line.pixel, bottom);
        p.setPen(textPen);
        p.drawText(QRect(line.pixel - kTimeLabelWidthPx / 2, bottom + kTimeLabelGapPx,
                       kTimeLabelWidthPx, lineHeight),
            Qt::AlignHCenter | Qt::AlignTop, line.label);
    }
    p.setPen(palette().color(QPalette::Mid));
    p.setBrush(Qt::NoBrush);
    p.drawRect(area);
}

// The polyline goes to the painter as separate segments: a wide smoothed pen then takes the
// raster engine's direct line path instead of stroking the whole outline with its joins,
// which costs several times more for a thousand points. The picture is the same: the square
// caps of neighbouring segments overlap where a join would be. No segment crosses a gap; a
// point alone between two gaps is drawn as a point.
void SignalPlotWidget::drawPolyline(QPainter &p, const PlotScale::Curve &curve) const
{
    const QPolygonF &polyline = curve.polyline;
    // `segments` is refilled on every call, so its storage is reused from curve to curve.
    segments.clear();
    qsizetype stretchStart = 0;
    qsizetype nextGap = 0;   // index into gapStarts
    // i runs to polyline.size() inclusive, so the last stretch is closed in the same way a gap
    // closes one. For example, 5 points with gapStarts {2, 4} give segments 0–1 and 2–3, and point
    // 4, alone, is drawn as a point. gapStarts must be ascending for nextGap to follow it.
    for (qsizetype i = 1; i <= polyline.size(); ++i) {
        const bool gap = nextGap < curve.gapStarts.size() && curve.gapStarts.at(nextGap) == i;
        if (i < polyline.size() && !gap) {
            segments.append(QLineF(polyline.at(i - 1), polyline.at(i)));
            continue;
        }
        if (i - stretchStart == 1)
            p.drawPoint(polyline.at(stretchStart));
        stretchStart = i;
        if (gap)
            ++nextGap;
    }
    p.drawLines(segments);
}

void SignalPlotWidget::paintCurves(QPainter &p, const QRectF &area) const
{
    p.save();
    // The clip stays 1 px inside the border paintGrid drew, so thick curves do not paint over it.
    p.setClipRect(area.adjusted(1, 1, -1, -1));
    for (const auto &[id, s] : series) {
        const auto c = picture.curves.find(id);
        if (!s.visible || c == picture.curves.end()
            || c->second.shape == PlotScale::CurveShape::None)
            continue;
        drawCurve(p, c->second, s.colour);
    }
    p.restore();
}

void SignalPlotWidget::drawCurve(
    QPainter &p, const PlotScale::Curve &curve, const QColor &colour) const
{
    p.setPen(QPen(colour, kCurvePenWidthPx, Qt::SolidLine));
    // Bars draws the vertical lines in curve.lines. Point draws the polyline's first point. Any
    // other shape draws the whole polyline.
    if (curve.shape == PlotScale::CurveShape::Bars) {
        // One bar per column: smoothing would only blur it and cost time.
        p.setRenderHint(QPainter::Antialiasing, false);
        p.drawLines(curve.lines);
    } else {
        p.setRenderHint(QPainter::Antialiasing, true);
        if (curve.shape == PlotScale::CurveShape::Point)
            p.drawPoint(curve.polyline.first());
        else
            drawPolyline(p, curve);
    }
}

// Counts every curve point, or both ends of every bar, inside each corner's candidate legend box.
// A point where boxes overlap counts for each of them.
void SignalPlotWidget::countCovered(
    const PlotScale::Curve &curve, const std::array<QRect, PlotScale::kCornerCount> &boxes)
{
    const auto count = [&](const QPointF &point) {
        for (int c = 0; c < PlotScale::kCornerCount; ++c) {
            if (boxes[size_t(c)].contains(point.toPoint()))
                ++covered[size_t(c)];
        }
    };
    if (curve.shape == PlotScale::CurveShape::Bars) {
        for (const QLine &line : std::as_const(curve.lines)) {
            count(line.p1());
            count(line.p2());
        }
    } else {
        for (const QPointF &point : std::as_const(curve.polyline))
            count(point);
    }
}

void SignalPlotWidget::paintCursor(
    QPainter &p, const QRectF &area, const PlotScale::TimeFrame &frame) const
{
    // Nothing is drawn with the pointer off the area or with an empty time or value span, both of
    // which would make the conversions below divide by zero.
    if (hoverX < area.left() || hoverX > area.right() || !(frame.end - frame.start > 0.0)
        || !(yMax - yMin > 0.0))
        return;
    const double t = paintCursorLine(p, area, frame);
    const QFontMetrics fm = fontMetrics();
    // Readouts stack one line apart from the area's top, in series order, for series with a point
    // inside the window.
    int baseline = int(area.top()) + fm.height();
    for (const auto &[id, s] : series) {
        if (!s.visible || s.count == 0)
            continue;
        double time = 0.0;
        double value = 0.0;
        if (!pointNear(s, t, frame, time, value))
            continue;
        paintReadout(p, s, QPointF(PlotScale::timeToX(time, frame, area),
                                   PlotScale::valueToY(value, { yMin, yMax }, area)),
            value, area, baseline);
        baseline += fm.height() + kReadoutLineGapPx;
    }
}

// Width is the widest visible name plus swatch and padding. Height is one row per visible series
// plus padding; for example, 3 rows with a 16 px font give 3 × (16 + 3) + 8 = 65. No visible
// series gives an empty size, which callers treat as no legend.
QSize SignalPlotWidget::legendSize() const
{
    const QFontMetrics fm = fontMetrics();
    int visibleCount = 0;
    int nameWidth = 0;
    for (const auto &[id, s] : series) {
        if (!s.visible)
            continue;
        ++visibleCount;
        nameWidth = std::max(nameWidth, fm.horizontalAdvance(s.name));
    }
    if (visibleCount == 0)
        return {};
    return { nameWidth + kLegendExtraWidthPx,
        visibleCount * (fm.height() + kLegendRowGapPx) + 2 * kLegendPaddingPx };
}

void SignalPlotWidget::paintLegend(QPainter &p, const QRectF &area) const
{
    const QSize size = legendSize();
    if (size.isEmpty())
        return;
    const QFontMetrics fm = fontMetrics();
    const int h = fm.height();
    // The corner chosen in preparePicture is used, so the legend only moves when the picture is
    // prepared again.
    const QRect box = PlotScale::legendBox(legendAt, size, area);

    p.setRenderHint(QPainter::Antialiasing, false);
    p.fillRect(box, withAlpha(palette().color(QPalette::Base), kLegendAlpha));
    p.setPen(palette().color(QPalette::Mid));
    p.setBrush(Qt::NoBrush);
    p.drawRect(box);

    int rowTop = box.top() + kLegendPaddingPx;
    p.setPen(palette().color(QPalette::Text));
    // Rows follow the map's order, the same order the curves and readouts use.
    for (const auto &[id, s] : series) {
        if (!s.visible)
            continue;
        p.fillRect(QRect(box.left() + kSwatchLeftPx, rowTop + kSwatchTopPx, kSwatchWidthPx,
                       h - kSwatchHeightShrinkPx),
            s.colour);
        p.drawText(QPoint(box.left() + kLegendNameLeftPx, rowTop + fm.ascent()), s.name);
        rowTop += h + kLegendRowGapPx;
    }
}

// Separate axes: every visible series in a lane of its own, its vertical range taken from its
// own points, so a signal of a few units is not flattened by one of thousands.

QList<PlotScale::Range> SignalPlotWidget::laneRanges(const PlotScale::TimeFrame &frame) const
{
    QList<PlotScale::Range> ranges;
    for (const auto &[id, s] : series) {
        if (!s.visible)
            continue;
        PlotScale::Range range = autoScaleOn ? s.laneRange : PlotScale::Range { yMin, yMax };
        if (autoScaleOn && s.count > 0) {
            double smallest = std::numeric_limits<double>::infinity();
            double largest = -std::numeric_limits<double>::infinity();
            // Without points in view the lane keeps its last range, as the shared scale does.
            if (PlotScale::valueExtent(s.ring(), frame, &smallest, &largest))
                range = PlotScale::autoRange(smallest, largest);
        }
        ranges.append(PlotScale::fixedRange(range.lower, range.upper));
    }
    return ranges;
}

// The widest label, upper or lower, over all lanes sets one left margin, so every lane shares the
// same left edge.
QRectF SignalPlotWidget::laneArea(const QList<PlotScale::Range> &ranges) const
{
    int labelWidth = 0;
    for (const PlotScale::Range &range : ranges) {
        const double step = PlotScale::niceStep(range.upper - range.lower, PlotScale::kValueParts);
        labelWidth = std::max({ labelWidth,
            fontMetrics().horizontalAdvance(PlotScale::valueLabel(range.upper, step)),
            fontMetrics().horizontalAdvance(PlotScale::valueLabel(range.lower, step)) });
    }
    return PlotScale::plotArea(size(), labelWidth);
}

QList<SignalPlotWidget::Lane> SignalPlotWidget::lanes() const
{
    QList<Lane> result;
    if (!separateAxesOn)
        return result;
    const QList<PlotScale::Range> ranges = laneRanges(timeFrame());
    // laneRects splits the shared area into one rect per range. Index i pairs each visible series
    // with its rect and range, in the same order.
    const QList<QRectF> rects = PlotScale::laneRects(laneArea(ranges), int(ranges.size()));
    int i = 0;
    for (const auto &[id, s] : series) {
        if (!s.visible)
            continue;
        result.append({ id, rects.at(i), ranges.at(i) });
        ++i;
    }
    return result;
}

// Draws grids and borders for each lane, then the time labels once below the bottom lane, then the
// curves clipped to their own lanes. Next come the lane titles, which replace the legend, and last
// the cursor.
void SignalPlotWidget::paintLanes(QPainter &p, const PlotScale::TimeFrame &frame) const
{
    const QList<Lane> &laneList = picture.lanes;
    const QRectF area = picture.area;
    const QFontMetrics fm = fontMetrics();
    const int lineHeight = fm.height();
    const QPen gridPen(withAlpha(palette().color(QPalette::Mid), kGridAlpha), 1, Qt::DotLine);
    const QPen textPen(palette().color(QPalette::Text));
    const QList<PlotScale::GridLine> timeLines
        = PlotScale::timeGrid(frame, area, timeReference(frame));

    p.setRenderHint(QPainter::Antialiasing, false);
    for (const Lane &lane : laneList) {
        const int left = int(lane.rect.left());
        const int parts = PlotScale::laneValueParts(lane.rect.height(), lineHeight);
        for (const PlotScale::GridLine &line : PlotScale::valueGrid(lane.range, lane.rect, parts)) {
            p.setPen(gridPen);
            p.drawLine(left, line.pixel, int(lane.rect.right()), line.pixel);
            p.setPen(textPen);
            p.drawText(QRect(0, line.pixel - lineHeight / 2, left - kValueLabelGapPx, lineHeight),
                Qt::AlignRight | Qt::AlignVCenter, line.label);
        }
        p.setPen(gridPen);
        for (const PlotScale::GridLine &line : timeLines)
            p.drawLine(line.pixel, int(lane.rect.top()), line.pixel, int(lane.rect.bottom()));
        p.setPen(palette().color(QPalette::Mid));
        p.setBrush(Qt::NoBrush);
        p.drawRect(lane.rect);
    }
    p.setPen(textPen);
    for (const PlotScale::GridLine &line : timeLines) {
        p.drawText(QRect(line.pixel - kTimeLabelWidthPx / 2, int(area.bottom()) + kTimeLabelGapPx,
                       kTimeLabelWidthPx, lineHeight),
            Qt::AlignHCenter | Qt::AlignTop, line.label);
    }

    for (const Lane &lane : laneList) {
        const PlotSeries &s = series.at(lane.seriesId);
        const auto c = picture.curves.find(lane.seriesId);
        if (s.count == 0 || c == picture.curves.end()
            || c->second.shape == PlotScale::CurveShape::None)
            continue;
        p.save();
        p.setClipRect(lane.rect.adjusted(1, 1, -1, -1));
        drawCurve(p, c->second, s.colour);
        p.restore();
    }

    // Each lane names its signal and unit in its top left corner: the lanes are the legend.
    p.setRenderHint(QPainter::Antialiasing, false);
    const QColor boxColour = withAlpha(palette().color(QPalette::Base), kLegendAlpha);
    for (const Lane &lane : laneList) {
        const PlotSeries &s = series.at(lane.seriesId);
        const QString title = s.unit.isEmpty() ? s.name : tr("%1 [%2]").arg(s.name, s.unit);
        const int width = fm.horizontalAdvance(title);
        const QPoint at(int(lane.rect.left()) + kSwatchLeftPx, int(lane.rect.top()) + kLegendPaddingPx);
        p.fillRect(QRect(at.x() - kReadoutPaddingPx, at.y(), width + 2 * kReadoutPaddingPx,
                       lineHeight),
            boxColour);
        p.setPen(s.colour);
        p.drawText(QPoint(at.x(), at.y() + fm.ascent()), title);
    }
    paintLaneCursor(p, laneList, area, frame);
}

void SignalPlotWidget::paintLaneCursor(QPainter &p, const QList<Lane> &laneList,
    const QRectF &area, const PlotScale::TimeFrame &frame) const
{
    // Unlike paintCursor this does not check the shared value range, since each lane maps values
    // through its own.
    if (hoverX < area.left() || hoverX > area.right() || !(frame.end - frame.start > 0.0))
        return;
    const double t = paintCursorLine(p, area, frame);
    const QFontMetrics fm = fontMetrics();
    for (const Lane &lane : laneList) {
        const PlotSeries &s = series.at(lane.seriesId);
        if (s.count == 0)
            continue;
        double time = 0.0;
        double value = 0.0;
        if (!pointNear(s, t, frame, time, value))
            continue;
        // Below the lane's title line, so the two do not cover each other.
        const int baseline = int(lane.rect.top()) + kLegendPaddingPx + fm.height() + fm.ascent();
        paintReadout(p, s, QPointF(PlotScale::timeToX(time, frame, lane.rect),
                                   PlotScale::valueToY(value, lane.range, lane.rect)),
            value, area, baseline);
    }
}

// Draws the dashed cursor line across the whole area and returns the time under it. For example,
// an area from x 50 and 500 px wide, over a frame from 10 to 20 s, gives 15 s at hoverX 300.
double SignalPlotWidget::paintCursorLine(
    QPainter &p, const QRectF &area, const PlotScale::TimeFrame &frame) const
{
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QPen(palette().color(QPalette::Highlight), 1, Qt::DashLine));
    p.drawLine(hoverX, int(area.top()), hoverX, int(area.bottom()));
    return (hoverX - area.left()) / area.width() * (frame.end - frame.start) + frame.start;
}

// Looks up the stored point nearest in time to t. Returns false when that point lies outside the
// window, so no readout points off screen. Callers check for an empty series first.
bool SignalPlotWidget::pointNear(const PlotSeries &s, double t, const PlotScale::TimeFrame &frame,
    double &time, double &value)
{
    const PlotRing ring = s.ring();
    const int index = PlotScale::nearestIndex(ring, t);
    time = ring.timeAt(index);
    if (time < frame.start || time > frame.end)
        return false;
    value = ring.valueAt(index);
    return true;
}

void SignalPlotWidget::paintReadout(QPainter &p, const PlotSeries &s, QPointF dot, double value,
    const QRectF &area, int baseline) const
{
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(s.colour);
    p.setBrush(s.colour);
    // A filled dot marks the point being read.
    p.drawEllipse(dot, kCursorDotRadiusPx, kCursorDotRadiusPx);
    p.setBrush(Qt::NoBrush);
    p.setRenderHint(QPainter::Antialiasing, false);

    const QFontMetrics fm = fontMetrics();
    QString text = seriesValueText(s, value);
    if (!s.unit.isEmpty())
        text += QLatin1Char(' ') + s.unit;
    const int textWidth = fm.horizontalAdvance(text);
    // Read-outs flip to the left of the cursor rather than run past the area.
    int boxX = hoverX + kReadoutGapPx;
    // For example, with hoverX 450, a 60 px text and the area's right edge at 500, 450 + 60 + 12
    // passes 500, so the box starts at 450 − 72 = 378.
    if (hoverX + textWidth + 2 * kReadoutGapPx > area.right())
        boxX = hoverX - textWidth - 2 * kReadoutGapPx;
    p.fillRect(
        QRect(boxX, baseline - fm.ascent(), textWidth + 2 * kReadoutPaddingPx, fm.height()),
        withAlpha(palette().color(QPalette::Base), kReadoutAlpha));
    p.setPen(s.colour);
    p.drawText(QPoint(boxX + kReadoutPaddingPx, baseline), text);
}
