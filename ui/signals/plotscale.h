#pragma once

// The plot's scale, grid and curve rules, free of widgets: the plot widget calls them with its
// state and draws what they return, so tests can check them without painting.
//
// The plot area is a rectangle with integral edges whose right and bottom edges are
// left + width and top + height (QRectF semantics): the newest point lies on the right edge
// and the top of the vertical range on the top edge.

#include <QLine>
#include <QList>
#include <QRect>
#include <QPolygonF>
#include <QRectF>
#include <QSize>
#include <QString>

#include <array>

// Read-only view of one series' ring of points. The i-th oldest point, i in [0, count), lies
// at ring position (head - count + i) modulo capacity; times rise with i. A point whose gap
// mark is set follows time the plot did not receive: no line joins it to the point before.
struct PlotRing
{
    const float *times = nullptr;
    const float *values = nullptr;
    int capacity = 0;
    int head = 0;
    int count = 0;
    const quint8 *gaps = nullptr;   // per ring position; null when the series has no gaps

    int at(int i) const { return (head - count + i + capacity) % capacity; }
    float timeAt(int i) const { return times[at(i)]; }
    float valueAt(int i) const { return values[at(i)]; }
    bool gapBefore(int i) const { return gaps && gaps[at(i)]; }
};

namespace PlotScale {

// Parts a span is divided into when choosing a grid step.
inline constexpr int kValueParts = 5;
inline constexpr int kTimeParts = 6;
inline constexpr int kMaxValueDecimals = 6;
// Grid positions are reached by multiplying the step; this much of a step absorbs rounding.
inline constexpr double kStepTolerance = 1e-6;

// Automatic range: a fraction of the span above and below; a (nearly) constant signal gets a
// tenth of its magnitude, at least half a unit, so it is not drawn on the edge.
inline constexpr double kAutoMarginFraction = 0.08;
inline constexpr double kConstantSpan = 1e-9;
inline constexpr double kConstantMarginFraction = 0.1;
inline constexpr double kConstantMinimumMargin = 0.5;

// Plot area geometry in pixels, around the area: left for the value labels (their width plus
// kLabelGapPx, within kMinLeftMarginPx and a third of the widget), below for the time labels.
inline constexpr int kLabelGapPx = 12;
inline constexpr int kMinLeftMarginPx = 44;
inline constexpr int kTopMarginPx = 8;
inline constexpr int kRightMarginPx = 12;
inline constexpr int kVerticalMarginsPx = 34;

// Curves with more points in the window than this many per pixel column are reduced to one
// min-max bar per column.
inline constexpr int kMaxPointsPerColumn = 2;

struct TimeFrame
{
    double start = 0.0;
    double end = 0.0;
};

struct Range
{
    double lower = 0.0;
    double upper = 1.0;
};

// One grid line: its position on the axis (value or time), its pixel row or column and label.
struct GridLine
{
    double position = 0.0;
    int pixel = 0;
    QString label;
};

// A "nice" step (1, 2 or 5 times a power of ten) dividing span into about parts parts; 1 for
// an empty or negative span.
double niceStep(double span, int parts);
// Decimals that show a value step: enough for a step below 1 (at most six), none otherwise.
int valueDecimals(double step);
// A value in fixed notation with the step's decimals; values within rounding of 0 print as 0.
QString valueLabel(double value, double step);
// A grid time relative to the right edge (negative to its left): "-8s", "-0.4s".
QString timeLabel(double relative, double step);

// The time frame ending at end and spanning window seconds.
TimeFrame timeFrame(double end, double window);

// Range for the smallest and largest value seen, with a margin on both sides.
Range autoRange(double smallest, double largest);
// An empty or inverted range becomes one unit tall above its lower limit.
Range fixedRange(double lower, double upper);

// Left margin for a value label of the given width, within a widget of the given width.
int leftMargin(int labelWidthPx, int widgetWidthPx);
// The plot area of a widget of the given size whose widest value label is labelWidthPx.
QRectF plotArea(QSize widgetSize, int labelWidthPx);
// True when (x, y) lies inside the area or on its edges.
bool areaContains(const QRectF &area, double x, double y);

double timeToX(double time, const TimeFrame &frame, const QRectF &area);
double valueToY(double value, const Range &range, const QRectF &area);

// Horizontal grid lines (rows within the area) at multiples of the value step, labelled.
QList<GridLine> valueGrid(const Range &range, const QRectF &area);
// The same with the span divided into about parts parts (a short lane takes fewer).
QList<GridLine> valueGrid(const Range &range, const QRectF &area, int parts);
// Vertical grid lines (columns within the area) at multiples of the time step, labelled with
// their time relative to the frame's end.
QList<GridLine> timeGrid(const TimeFrame &frame, const QRectF &area);
// The same labelled relative to reference (the newest time held, while the frame was panned
// back from it).
QList<GridLine> timeGrid(const TimeFrame &frame, const QRectF &area, double reference);

// Zooming and panning the time window. The wheel zooms between a tenth of a second and ten
// minutes, and never out beyond the history the rings hold (a window already wider stays).
inline constexpr double kMinWindowSeconds = 0.1;
inline constexpr double kMaxWindowSeconds = 600.0;
// One wheel notch (120 eighths of a degree) moves the window one step along a row of round
// values, about 1.25 times apart: 1, 1.25, 1.6, 2, 2.5, 3, 4, 5, 6, 8 seconds times a power of
// ten. The window choices of the Plot tab lie on it, so zooming reaches them again.
inline constexpr double kWindowSteps[] = {1.0, 1.25, 1.6, 2.0, 2.5, 3.0, 4.0, 5.0, 6.0, 8.0};
inline constexpr int kWheelNotch = 120;

// The next round window above (up) or below the given one; a window between two steps goes
// to the neighbouring one.
double nextWindowStep(double window, bool up);
// The window after a wheel turn of angleDelta eighths of a degree (positive, away from the
// user: zoom in), with heldSeconds of history in the rings: one step per whole notch; a part of
// a notch (a touchpad's or a fine wheel's) changes nothing, its caller adds it to the next.
double zoomedWindow(double window, int angleDelta, double heldSeconds);
// The frame of newWindow seconds that keeps anchor at the same place across the plot.
TimeFrame zoomAbout(const TimeFrame &frame, double anchor, double newWindow);
// A panned right edge kept within the history: not after newest, and not so early that the
// window starts before oldest (unless the history is shorter than the window).
double clampedEnd(double end, double window, double oldest, double newest);

// Separate axes: the area cut into one lane per series, top to bottom, equal in height with
// kLaneGapPx between them, each with integral edges.
inline constexpr int kLaneGapPx = 6;
QList<QRectF> laneRects(const QRectF &area, int lanes);
// Grid parts for a lane of this height: fewer lines in a short lane so labels do not collide.
int laneValueParts(double laneHeightPx, int lineHeightPx);

// Legend placement: it sits in one of the area's corners, 6 px in from both edges; the top
// right one first. Each paint counts the curve points under each corner and the legend moves
// only to a corner covering at most half as many as its own, so it does not flicker between
// corners that cover about the same.
enum class Corner { TopRight, TopLeft, BottomRight, BottomLeft };
inline constexpr int kCornerCount = 4;
inline constexpr int kLegendInsetPx = 6;
QRect legendBox(Corner corner, QSize size, const QRectF &area);
Corner chooseLegendCorner(const std::array<int, kCornerCount> &covered, Corner current);

// Index of the first point whose time is not below time narrowed to single precision;
// ring.count when there is none. Binary search: times rise.
int firstIndexNotBefore(const PlotRing &ring, double time);
// Index of the newest point whose time is not above time; -1 when there is none.
int lastIndexNotAfter(const PlotRing &ring, double time);
// Index of the point nearest to time: the first not before it, or the one before that when
// strictly nearer; the newest point when all lie before time. -1 for an empty ring.
int nearestIndex(const PlotRing &ring, double time);

// Widens [*smallest, *largest] by the values of the points inside the frame; false when the
// frame holds none.
bool valueExtent(const PlotRing &ring, const TimeFrame &frame, double *smallest, double *largest);

enum class CurveShape { None, Point, Polyline, Bars };

// What a series' curve is drawn from: for Bars, vertical min-max bars one pixel column apart
// and the segments that join them (lines); for Polyline and Point, the points at their exact
// positions (polyline), cut into stretches at gaps: gapStarts lists the polyline indexes that
// begin a stretch after a gap, so no line joins them to the point before. Output buffers are
// cleared and reused, so a steady paint does not allocate.
struct Curve
{
    CurveShape shape = CurveShape::None;
    QList<QLine> lines;
    QPolygonF polyline;
    QList<qsizetype> gapStarts;
};

// True when a window of this many points is drawn as per-column bars.
bool needsDecimation(int points, const QRectF &area);
// Prepares the curve of one series over the frame, in the given range and area.
void buildCurve(const PlotRing &ring, const TimeFrame &frame, const Range &range,
    const QRectF &area, Curve *curve);
// Appends the per-column min-max bars and their joining segments for points first..last; a bar
// whose first point follows a gap is not joined to the bar before.
void decimate(const PlotRing &ring, int first, int last, const TimeFrame &frame, const Range &range,
    const QRectF &area, QList<QLine> *lines);

} // namespace PlotScale
