#include "signalplotwidget.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>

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
constexpr int kLegendRightGapPx = 40; // legend right edge sits 6 px inside the area
constexpr int kLegendExtraWidthPx = 34; // swatch, its gaps and the right padding
constexpr int kLegendTopGapPx = 6;
constexpr int kLegendPaddingPx = 4; // above the first row; twice this below the last
constexpr int kLegendRowGapPx = 3;
constexpr int kSwatchLeftPx = 6;
constexpr int kSwatchTopPx = 3;
constexpr int kSwatchWidthPx = 14;
constexpr int kSwatchHeightShrinkPx = 6;
constexpr int kLegendNameLeftPx = 26;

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
    setMouseTracking(true);
}

SignalPlotWidget::~SignalPlotWidget() = default;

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
    update();
    return id;
}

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
    s.gaps[s.head] = s.gapPending && s.count > 0 ? 1 : 0;
    s.gapPending = false;
    s.head = s.head + 1 == s.capacity ? 0 : s.head + 1;
    if (s.count < s.capacity)
        ++s.count;
}

void SignalPlotWidget::addGap()
{
    for (auto &[id, s] : series)
        s.gapPending = true;
}

void SignalPlotWidget::removeSeries(int seriesId)
{
    series.erase(seriesId);
    update();
}

void SignalPlotWidget::removeAllSeries()
{
    series.clear();
    update();
}

void SignalPlotWidget::clearData()
{
    for (auto &[id, s] : series) {
        s.head = 0;
        s.count = 0;
        s.gapPending = false;
    }
    frozenEnd = 0.0;
    update();
}

void SignalPlotWidget::setWindow(double seconds)
{
    if (!(seconds > 0.0))
        return;
    windowSeconds = seconds;
    update();
}

void SignalPlotWidget::setAutoScale(bool on)
{
    autoScaleOn = on;
    update();
}

void SignalPlotWidget::setYRange(double lower, double upper)
{
    if (!(lower < upper))
        return;
    yMin = lower;
    yMax = upper;
    autoScaleOn = false;
    update();
}

void SignalPlotWidget::setPaused(bool paused)
{
    if (paused == isPaused)
        return;
    isPaused = paused;
    if (paused) {
        double latest = 0.0;
        frozenEnd = latestTime(&latest) ? latest : 0.0;
    }
    update();
}

void SignalPlotWidget::setSeriesVisible(int seriesId, bool visible)
{
    const auto it = series.find(seriesId);
    if (it == series.end() || it->second.visible == visible)
        return;
    it->second.visible = visible;
    update();
}

double SignalPlotWidget::lastValue(int seriesId) const
{
    const auto it = series.find(seriesId);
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

void SignalPlotWidget::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    const QRectF area = plotRect();
    const bool inside = PlotScale::areaContains(area, pos.x(), pos.y());
    hoverX = inside ? pos.x() : -1;
    const PlotScale::TimeFrame frame = timeFrame();
    const double t = frame.start + (pos.x() - area.left()) / area.width() * windowSeconds;
    Q_EMIT cursorMoved(t - frame.end, inside);
    update();
}

void SignalPlotWidget::leaveEvent(QEvent *event)
{
    hoverX = -1;
    Q_EMIT cursorMoved(0.0, false);
    update();
    QWidget::leaveEvent(event);
}

void SignalPlotWidget::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Base));

    const PlotScale::TimeFrame frame = timeFrame();
    if (autoScaleOn)
        updateAutoRange(frame);
    const PlotScale::Range range = PlotScale::fixedRange(yMin, yMax);
    yMin = range.lower;
    yMax = range.upper;
    const QRectF area = plotRect();

    paintGrid(p, area, frame);
    paintCurves(p, area, frame);
    paintCursor(p, area, frame);
    paintLegend(p, area);

    if (series.empty()) {
        p.setPen(palette().color(QPalette::Mid));
        p.drawText(area, Qt::AlignCenter,
            tr("No signals plotted.\nPick signals on the DBC tab and add them here."));
    }
}

void SignalPlotWidget::paintGrid(QPainter &p, const QRectF &area, const PlotScale::TimeFrame &frame)
{
    const QPen gridPen(withAlpha(palette().color(QPalette::Mid), kGridAlpha), 1, Qt::DotLine);
    const QPen textPen(palette().color(QPalette::Text));
    const int lineHeight = fontMetrics().height();
    const int left = int(area.left());
    const int right = int(area.right());
    const int top = int(area.top());
    const int bottom = int(area.bottom());

    p.setRenderHint(QPainter::Antialiasing, false);
    for (const PlotScale::GridLine &line : PlotScale::valueGrid({ yMin, yMax }, area)) {
        p.setPen(gridPen);
        p.drawLine(left, line.pixel, right, line.pixel);
        p.setPen(textPen);
        p.drawText(QRect(0, line.pixel - lineHeight / 2, left - kValueLabelGapPx, lineHeight),
            Qt::AlignRight | Qt::AlignVCenter, line.label);
    }
    for (const PlotScale::GridLine &line : PlotScale::timeGrid(frame, area)) {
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
void SignalPlotWidget::drawPolyline(QPainter &p, const PlotScale::Curve &curve)
{
    const QPolygonF &polyline = curve.polyline;
    segments.clear();
    qsizetype stretchStart = 0;
    qsizetype nextGap = 0;   // index into gapStarts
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

void SignalPlotWidget::paintCurves(
    QPainter &p, const QRectF &area, const PlotScale::TimeFrame &frame)
{
    p.save();
    p.setClipRect(area.adjusted(1, 1, -1, -1));
    for (const auto &[id, s] : series) {
        if (!s.visible || s.count == 0)
            continue;
        PlotScale::buildCurve(s.ring(), frame, { yMin, yMax }, area, &curve);
        if (curve.shape == PlotScale::CurveShape::None)
            continue;
        p.setPen(QPen(s.colour, kCurvePenWidthPx, Qt::SolidLine));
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
    p.restore();
}

void SignalPlotWidget::paintCursor(
    QPainter &p, const QRectF &area, const PlotScale::TimeFrame &frame)
{
    if (hoverX < area.left() || hoverX > area.right() || !(frame.end - frame.start > 0.0)
        || !(yMax - yMin > 0.0))
        return;
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QPen(palette().color(QPalette::Highlight), 1, Qt::DashLine));
    p.drawLine(hoverX, int(area.top()), hoverX, int(area.bottom()));

    const QFontMetrics fm = fontMetrics();
    const double t
        = (hoverX - area.left()) / area.width() * (frame.end - frame.start) + frame.start;
    int baseline = int(area.top()) + fm.height();
    const QColor boxColour = withAlpha(palette().color(QPalette::Base), kReadoutAlpha);
    for (const auto &[id, s] : series) {
        if (!s.visible || s.count == 0)
            continue;
        const PlotRing ring = s.ring();
        const int index = PlotScale::nearestIndex(ring, t);
        const double time = ring.timeAt(index);
        if (time < frame.start || time > frame.end)
            continue;
        const double value = ring.valueAt(index);

        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(s.colour);
        p.setBrush(s.colour);
        p.drawEllipse(QPointF(PlotScale::timeToX(time, frame, area),
                          PlotScale::valueToY(value, { yMin, yMax }, area)),
            kCursorDotRadiusPx, kCursorDotRadiusPx);
        p.setBrush(Qt::NoBrush);
        p.setRenderHint(QPainter::Antialiasing, false);

        QString text = QString::number(value, 'g', kReadoutDigits);
        if (!s.unit.isEmpty())
            text += QLatin1Char(' ') + s.unit;
        const int textWidth = fm.horizontalAdvance(text);
        // Read-outs flip to the left of the cursor rather than run past the area.
        int boxX = hoverX + kReadoutGapPx;
        if (hoverX + textWidth + 2 * kReadoutGapPx > area.right())
            boxX = hoverX - textWidth - 2 * kReadoutGapPx;
        p.fillRect(
            QRect(boxX, baseline - fm.ascent(), textWidth + 2 * kReadoutPaddingPx, fm.height()),
            boxColour);
        p.setPen(s.colour);
        p.drawText(QPoint(boxX + kReadoutPaddingPx, baseline), text);
        baseline += fm.height() + kReadoutLineGapPx;
    }
}

void SignalPlotWidget::paintLegend(QPainter &p, const QRectF &area)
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
        return;

    const int h = fm.height();
    QRect box(int(area.right()) - nameWidth - kLegendRightGapPx, int(area.top()) + kLegendTopGapPx,
        nameWidth + kLegendExtraWidthPx,
        visibleCount * (h + kLegendRowGapPx) + 2 * kLegendPaddingPx);
    // A long name pushes the legend to the area's left edge, never beyond.
    if (box.left() < int(area.left()))
        box.setLeft(int(area.left()));

    p.setRenderHint(QPainter::Antialiasing, false);
    p.fillRect(box, withAlpha(palette().color(QPalette::Base), kLegendAlpha));
    p.setPen(palette().color(QPalette::Mid));
    p.setBrush(Qt::NoBrush);
    p.drawRect(box);

    int rowTop = box.top() + kLegendPaddingPx;
    p.setPen(palette().color(QPalette::Text));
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
