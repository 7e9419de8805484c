#pragma once

#include "plotscale.h"

#include <QColor>
#include <QString>
#include <QWidget>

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
    std::unique_ptr<float[]> times;    // seconds
    std::unique_ptr<float[]> values;
    std::unique_ptr<quint8[]> gaps;    // 1: no line joins the point to the one before
    int capacity = 0;
    int head = 0;                      // ring position of the next point
    int count = 0;                     // points held
    bool gapPending = false;           // the next point follows a gap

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
class SignalPlotWidget : public QWidget
{
    Q_OBJECT

public:
    explicit SignalPlotWidget(QWidget *parent = nullptr);
    ~SignalPlotWidget() override;

    int addSeries(const QString &name, const QString &unit, const QColor &colour);
    // Does not repaint: the caller asks for one repaint after a batch. The times of a series
    // rise: a point older than the series' newest restarts the series with it.
    void addPoint(int seriesId, float time, float value);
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

Q_SIGNALS:
    // t relative to the right edge (negative inside the window).
    void cursorMoved(double t, bool inside);

protected:
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void updateAutoRange(const PlotScale::TimeFrame &frame);
    void paintGrid(QPainter &p, const QRectF &area, const PlotScale::TimeFrame &frame);
    void paintCurves(QPainter &p, const QRectF &area, const PlotScale::TimeFrame &frame);
    void paintCursor(QPainter &p, const QRectF &area, const PlotScale::TimeFrame &frame);
    void paintLegend(QPainter &p, const QRectF &area);
    void drawPolyline(QPainter &p, const PlotScale::Curve &curve);

    std::map<int, PlotSeries> series;   // by id: the legend lists series in order of addition
    int nextId = 1;
    double windowSeconds = 10.0;
    bool autoScaleOn = true;
    double yMin = 0.0;
    double yMax = 1.0;
    bool isPaused = false;
    double frozenEnd = 0.0;
    int hoverX = -1;
    PlotScale::Curve curve;             // reused by every paint so drawing does not allocate
    QList<QLineF> segments;             // the polyline's segments, reused likewise
};
