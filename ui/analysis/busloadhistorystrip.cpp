/*
 * Draws a percent-load chart over time. setSamples stores the values and schedules a repaint.
 * paintEvent draws a dashed grid, the percent labels at the left and the second labels below, then
 * a filled area under a curve. plotArea reserves the room for the labels, and every position in
 * paintEvent is taken from it. The newest sample sits at the right edge, and the spacing between
 * samples is fixed until there are more than kFullHistory of them.
 */
#include "busloadhistorystrip.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <limits>

namespace {
const QColor kBackground(0xFA, 0xFA, 0xFA);
const QColor kFrame(0xBD, 0xBD, 0xBD);
const QColor kGrid(0xE0, 0xE0, 0xE0);
const QColor kArea(25, 118, 210, 40);
const QColor kCurve(0x19, 0x76, 0xD2);
const QColor kHint(0x75, 0x75, 0x75);
constexpr qreal kCurveWidthPx = 1.5;
// Dashed lines at a quarter, a half and three quarters of the height.
constexpr double kGridFractions[] = { 0.25, 0.5, 0.75 };
constexpr int kLabelGapPx = 4;
constexpr int kLabelledPercents[] = { 0, 50, 100 };

QString percentLabel(int percent)
{
    // The same text is used to measure the left margin and to draw the labels.
    return BusLoadHistoryStrip::tr("%1 %").arg(percent);
}
} // namespace

BusLoadHistoryStrip::BusLoadHistoryStrip(QWidget *parent)
    : QWidget(parent)
{
    setMinimumHeight(kMinimumHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void BusLoadHistoryStrip::setSamples(const QList<double> &values)
{
    samples = values;
    update();
}

QRect BusLoadHistoryStrip::plotArea() const
{
    const QFontMetrics fm = fontMetrics();
    // Leaves room for the widest label, "100 %", with a gap on each side; the right margin is one
    // digit wide.
    const int left = fm.horizontalAdvance(percentLabel(100)) + 2 * kLabelGapPx;
    // Half a text line above, so the top label is not cut; a text line below for the times.
    const int top = fm.height() / 2;
    const int bottom = fm.height() + kLabelGapPx;
    return rect().adjusted(left, top, -fm.horizontalAdvance(QLatin1Char('0')), -bottom);
}

void BusLoadHistoryStrip::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), kBackground);
    const QRectF r = plotArea();
    const QFontMetrics fm = fontMetrics();

    p.setPen(QPen(kGrid, 1, Qt::DashLine));
    for (double f : kGridFractions) {
        const qreal y = r.bottom() - r.height() * f;
        p.drawLine(QPointF(r.left(), y), QPointF(r.right(), y));
    }
    p.setPen(QPen(kFrame, 1, Qt::SolidLine));
    p.drawRect(r.adjusted(0.5, 0.5, -0.5, -0.5));

    // Load axis.
    p.setPen(kHint);
    for (int percent : kLabelledPercents) {
        const qreal y = r.bottom() - r.height() * percent / 100.0;
        const QRectF box(0, y - fm.height() / 2.0, r.left() - kLabelGapPx, fm.height());
        p.drawText(box, Qt::AlignRight | Qt::AlignVCenter, percentLabel(percent));
    }

    const qsizetype k = samples.size();
    // Time axis: the newest sample at the right edge, older ones leftwards.
    const qreal step = r.width() / (k < kFullHistory ? kFullHistory - 1 : qreal(k - 1));
    // 5 s × 1000 / 200 ms gives 25 samples between two time labels.
    const qreal stepsPerLabel = kTimeLabelStepS * 1000.0 / kSampleIntervalMs;
    // Labels are drawn right to left; one that would touch the one to its right is left out.
    qreal freeUpTo = std::numeric_limits<qreal>::max();
    for (int n = 0;; ++n) {
        const qreal x = r.right() - n * stepsPerLabel * step;
        if (x < r.left())
            break;
        const QString text = n == 0 ? tr("0 s") : tr("-%1 s").arg(n * kTimeLabelStepS);
        const int w = fm.horizontalAdvance(text);
        // Each label is centred on its tick but kept inside the widget on the right and from
        // starting left of the plot.
        const qreal left = std::max(r.left(), std::min(x - w / 2.0, qreal(width() - w)));
        if (left + w + kLabelGapPx > freeUpTo)
            continue;
        freeUpTo = left;
        p.drawText(QRectF(left, r.bottom() + kLabelGapPx / 2.0, w, fm.height()),
                   Qt::AlignHCenter | Qt::AlignTop, text);
    }

    // A single sample cannot form a line, so a hint is shown instead.
    if (k <= 1) {
        p.setPen(kHint);
        p.drawText(r, Qt::AlignCenter, tr("waiting for traffic"));
        return;
    }

    // The x of the oldest sample, chosen so that the newest lands exactly on r.right().
    const qreal x0 = r.right() - qreal(k - 1) * step;
    QPolygonF curve;
    curve.reserve(k);
    for (qsizetype i = 0; i < k; ++i) {
        // Values outside 0 to 100 are held at the edges of the plot.
        const double v = std::clamp(samples.at(i), 0.0, 100.0);
        curve.append(QPointF(x0 + qreal(i) * step, r.bottom() - r.height() * v / 100.0));
    }

    QPolygonF area = curve;
    // The polygon is closed by dropping to the bottom of the plot at both ends of the curve.
    area.append(QPointF(curve.last().x(), r.bottom()));
    area.append(QPointF(curve.first().x(), r.bottom()));
    p.setPen(Qt::NoPen);
    p.setBrush(kArea);
    p.drawPolygon(area);

    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(kCurve, kCurveWidthPx));
    p.drawPolyline(curve);
}
