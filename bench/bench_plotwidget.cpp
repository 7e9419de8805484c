// Cost of the plot widget's paint with full series, and of storing a point. The Plot tab
// repaints up to 20 times a second, so one paint must stay well below 50 ms.
#include "signalplotwidget.h"

#include <QCoreApplication>
#include <QImage>
#include <QMouseEvent>

#include "benchapplication.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <string>

namespace {

constexpr int kWidthPx = 1200;
constexpr int kHeightPx = 600;
constexpr int kSeries = 8;
constexpr double kSampleRateHz = 1000.0; // 65536 points span about 65 s

const QColor kColours[kSeries] = { QColor(0x1f, 0x77, 0xb4), QColor(0xff, 0x7f, 0x0e),
    QColor(0x2c, 0xa0, 0x2c), QColor(0xd6, 0x27, 0x28), QColor(0x94, 0x67, 0xbd),
    QColor(0x8c, 0x56, 0x4b), QColor(0xe3, 0x77, 0xc2), QColor(0x7f, 0x7f, 0x7f) };

// Eight full series of differing shapes: sines of several periods with a little ripple, so
// every pixel column holds a spread of values.
void fill(SignalPlotWidget &widget)
{
    for (int s = 0; s < kSeries; ++s) {
        const int id = widget.addSeries(
            QStringLiteral("Signal %1").arg(s + 1), QStringLiteral("V"), kColours[s]);
        const double period = 0.5 + s * 1.5;
        for (int i = 1; i <= PlotSeries::kCapacity; ++i) {
            const double t = i / kSampleRateHz;
            const double v = (s + 1) * std::sin(2.0 * std::numbers::pi * t / period)
                + 0.05 * std::sin(t * 977.0) + s * 3.0;
            widget.addPoint(id, float(t), float(v));
        }
    }
}

// Range 0: window in seconds; range 1: 1 with the hover cursor over the middle of the plot.
void BM_PlotPaint(benchmark::State &state)
{
    const double window = double(state.range(0));
    const bool hover = state.range(1) != 0;
    SignalPlotWidget widget;
    widget.resize(kWidthPx, kHeightPx);
    widget.setWindow(window);
    fill(widget);
    QImage image(kWidthPx, kHeightPx, QImage::Format_ARGB32_Premultiplied);
    if (hover) {
        const QRectF area = widget.plotRect();
        const QPointF pos = area.center();
        QMouseEvent move(QEvent::MouseMove, pos, widget.mapToGlobal(pos), Qt::NoButton,
            Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&widget, &move);
    }
    // The first paint settles the automatic range and the plot area.
    widget.render(&image);

    const PlotScale::TimeFrame frame = widget.timeFrame();
    PlotScale::Curve curve;
    PlotScale::buildCurve(widget.seriesRing(1), frame, { widget.yMinimum(), widget.yMaximum() },
        widget.plotRect(), &curve);
    for (auto _ : state) {
        widget.render(&image);
        benchmark::DoNotOptimize(image.constBits());
    }
    const int inWindow = PlotScale::lastIndexNotAfter(widget.seriesRing(1), frame.end)
        - PlotScale::firstIndexNotBefore(widget.seriesRing(1), frame.start) + 1;
    state.counters["points_per_series"] = inWindow;
    state.SetLabel(std::to_string(int(window)) + " s window, "
        + (curve.shape == PlotScale::CurveShape::Bars ? "column bars" : "polyline")
        + (hover ? ", cursor" : ""));
}
BENCHMARK(BM_PlotPaint)
    ->Args({ 60, 0 })
    ->Args({ 10, 0 })
    ->Args({ 1, 0 })
    ->Args({ 60, 1 })
    ->Args({ 1, 1 })
    ->Unit(benchmark::kMillisecond);

// Storing one point into a full ring: overwrites the oldest, never allocates.
void BM_PlotAddPoint(benchmark::State &state)
{
    SignalPlotWidget widget;
    const int id = widget.addSeries(QStringLiteral("s"), QString(), kColours[0]);
    float t = 0.0f;
    for (auto _ : state) {
        widget.addPoint(id, t, t);
        t += 0.001f;
    }
    benchmark::DoNotOptimize(widget.pointCount(id));
}
BENCHMARK(BM_PlotAddPoint);

} // namespace

int main(int argc, char **argv)
{
    BenchApplication app(argc, argv);
    return runBenchmarks(argc, argv);
}
