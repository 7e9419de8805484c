#pragma once

#include "plotscale.h"

#include <QColor>
#include <QString>
#include <QWidget>

#include <array>
#include <map>
#include <memory>

class QPainter;

// One curve of the plot: a ring of time/value points, allocated once at full capacity so that
// storing a point never allocates.
struct PlotSeries
{
    static constexpr int kCapacity = 65536;

    QString name;
    QString unit;
    QColor colour;
    bool visible = true;
    // How its values are written: with `decimals` fixed decimals, or in general notation with
    // `significantDigits` when decimals is negative (float signals).
    int decimals = -1;
    int significantDigits = 6;
    std::unique_ptr<float[]> times;    // seconds
    std::unique_ptr<float[]> values;
    std::unique_ptr<quint8[]> gaps;    // 1: no line joins the point to the one before
    int capacity = 0;
    int head = 0;                      // ring position of the next point
    int count = 0;                     // points held
    bool gapPending = false;           // the next point follows a gap
    PlotScale::Range laneRange;        // its own vertical range with separate axes

    // Ring position of the i-th oldest point, i in [0, count).
    int at(int i) const { return (head - count + i + capacity) % capacity; }
    PlotRing ring() const
    {
        return { times.get(), values.get(), capacity, head, count, gaps.get() };
    }
};

// Self-drawn time plot: grid with scale labels, one curve per visible series, a legend and a
// hover read-out. The right edge is the newest point (or the frozen end while paused), so the
// picture stands still when no points arrive. Knows nothing of frames or signals.
//
// Beyond that: the wheel zooms the time window; while paused, dragging pans back through the
// history the rings hold; a double-click asks to return to the live picture; with separate
// axes each visible series gets a lane of its own with its own value scale; the legend goes
// to the corner where it hides the fewest curve points.
class SignalPlotWidget : public QWidget
{
    Q_OBJECT

public:
    // One lane of the separate-axes layout.
    struct Lane
    {
        int seriesId = 0;
        QRectF rect;
        PlotScale::Range range;
    };

    explicit SignalPlotWidget(QWidget *parent = nullptr);
    ~SignalPlotWidget() override;

    int addSeries(const QString &name, const QString &unit, const QColor &colour);
    // Does not repaint: the caller asks for one refresh() after a batch. The times of a series
    // rise: a point older than the series' newest restarts the series with it.
    void addPoint(int seriesId, float time, float value);
    // Prepares the picture from the points and settings (time frame, vertical range, curves,
    // legend corner) and asks for a repaint, which then only draws it. Every operation that
    // changes the picture does this itself; addPoint leaves it to its caller.
    void refresh();
    // Time the plot does not receive begins: the next point of every series is not joined to
    // the one before it.
    void addGap();
    void removeSeries(int seriesId);
    void removeAllSeries();
    void clearData();
    void setWindow(double seconds);
    void setAutoScale(bool on);
    void setYRange(double lower, double upper);
    void setPaused(bool paused);
    void setSeriesVisible(int seriesId, bool visible);

    // The text a value of the series is written as (its read-out and legend value); decimals
    // as for PlotSeries.
    void setSeriesFormat(int seriesId, int decimals, int significantDigits = 6);
    QString valueText(int seriesId, double value) const;
    double lastValue(int seriesId) const;
    int pointCount(int seriesId) const;
    // Newest point time over all series that hold points, hidden ones included.
    bool latestTime(double *time) const;
    bool paused() const { return isPaused; }

    double window() const { return windowSeconds; }
    bool autoScale() const { return autoScaleOn; }
    double yMinimum() const { return yMin; }
    double yMaximum() const { return yMax; }
    bool isSeriesVisible(int seriesId) const;
    int seriesCount() const { return int(series.size()); }
    // The series' points (an empty ring for an unknown id); valid until the series changes.
    PlotRing seriesRing(int seriesId) const;
    // The time span drawn now: it ends at the frozen end while paused, else at the newest point.
    PlotScale::TimeFrame timeFrame() const;
    // The area the curves are drawn in, for the current vertical range and widget size.
    QRectF plotRect() const;

    // Each visible series in a lane of its own, with its own value axis.
    void setSeparateAxes(bool on);
    bool separateAxes() const { return separateAxesOn; }
    // The lanes for the current time frame and size (empty without separate axes): each
    // lane's range comes from its own series' points in view, or the manual range.
    QList<Lane> lanes() const;
    // Time between the oldest point held and the newest; 0 without points.
    double heldSeconds() const;
    // The corner of the legend in the prepared picture.
    PlotScale::Corner legendCorner() const { return legendAt; }

Q_SIGNALS:
    // t relative to the right edge (negative inside the window).
    void cursorMoved(double t, bool inside);
    // The wheel changed the window.
    void windowZoomed(double seconds);
    // A double-click asked for the live picture; the widget un-pauses right after.
    void liveRequested();

protected:
    void mouseMoveEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    // Draws the prepared picture and the cursor; changes nothing.
    void paintEvent(QPaintEvent *event) override;

private:
    // What a paint draws, prepared by refresh() before it.
    struct Picture
    {
        PlotScale::TimeFrame frame;
        QSize size;                            // of the widget it was prepared for
        QRectF area;                           // the plot area, or the lanes' area
        bool lanesShown = false;
        QList<Lane> lanes;                     // with separate axes
        std::map<int, PlotScale::Curve> curves; // by series id; kept so drawing never allocates
    };

    void preparePicture();
    void prepareLanes();
    void updateAutoRange(const PlotScale::TimeFrame &frame);
    void paintGrid(QPainter &p, const QRectF &area, const PlotScale::TimeFrame &frame) const;
    void paintCurves(QPainter &p, const QRectF &area) const;
    void paintCursor(QPainter &p, const QRectF &area, const PlotScale::TimeFrame &frame) const;
    void paintLegend(QPainter &p, const QRectF &area) const;
    void drawPolyline(QPainter &p, const PlotScale::Curve &curve) const;
    void drawCurve(QPainter &p, const PlotScale::Curve &curve, const QColor &colour) const;
    // Size of the legend box for the visible series; empty when none is visible.
    QSize legendSize() const;
    // Adds the points of a curve that lie in each corner's legend box.
    void countCovered(const PlotScale::Curve &curve,
        const std::array<QRect, PlotScale::kCornerCount> &boxes);
    // The separate-axes picture: lanes, their scales and curves, the shared time axis.
    void paintLanes(QPainter &p, const PlotScale::TimeFrame &frame) const;
    // Draws the cursor's dashed line; the time under it.
    double paintCursorLine(
        QPainter &p, const QRectF &area, const PlotScale::TimeFrame &frame) const;
    // The series' point nearest to time t, false when it lies outside the frame.
    static bool pointNear(const PlotSeries &s, double t, const PlotScale::TimeFrame &frame,
        double &time, double &value);
    // The dot on a series' curve at the cursor and its value in a box beside the cursor line.
    void paintReadout(QPainter &p, const PlotSeries &s, QPointF dot, double value,
        const QRectF &area, int baseline) const;
    void paintLaneCursor(QPainter &p, const QList<Lane> &laneList, const QRectF &area,
        const PlotScale::TimeFrame &frame) const;
    QRectF laneArea(const QList<PlotScale::Range> &ranges) const;
    QList<PlotScale::Range> laneRanges(const PlotScale::TimeFrame &frame) const;
    // The time labels and the cursor count from here: the right edge, or while paused the
    // newest time held when pausing, so a panned picture reads how far back it is.
    double timeReference(const PlotScale::TimeFrame &frame) const;
    double oldestTime() const;
    bool anyVisible() const;
    // The plot area of the picture being drawn: the lanes' area with separate axes.
    QRectF currentArea() const;

    std::map<int, PlotSeries> series;   // by id: the legend lists series in order of addition
    int nextId = 1;
    double windowSeconds = 10.0;
    bool autoScaleOn = true;
    double yMin = 0.0;
    double yMax = 1.0;
    bool isPaused = false;
    double frozenEnd = 0.0;
    double pausedAt = 0.0;              // the frozen end when pausing: panning never passes it
    int hoverX = -1;
    bool separateAxesOn = false;
    bool dragging = false;
    double dragStartX = 0.0;
    double dragStartEnd = 0.0;
    int wheelRemainder = 0;             // eighths of a degree short of a whole notch
    PlotScale::Corner legendAt = PlotScale::Corner::TopRight;
    std::array<int, PlotScale::kCornerCount> covered {};
    Picture picture;
    // The polyline's segments, reused so that drawing does not allocate.
    mutable QList<QLineF> segments;
};
