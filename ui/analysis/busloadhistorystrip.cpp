#include "busloadhistorystrip.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace {
const QColor kBackground(0xFA, 0xFA, 0xFA);
const QColor kFrame(0xBD, 0xBD, 0xBD);
const QColor kGrid(0xE0, 0xE0, 0xE0);
const QColor kArea(25, 118, 210, 40);
const QColor kCurve(0x19, 0x76, 0xD2);
const QColor kHint(0x75, 0x75, 0x75);
constexpr qreal kCurveWidthPx = 1.5;
constexpr double kGridFractions[] = { 0.25, 0.5, 0.75 };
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

void BusLoadHistoryStrip::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect();
    p.fillRect(r, kBackground);
    p.setPen(QPen(kFrame, 1, Qt::SolidLine));
    p.drawRect(r.adjusted(0.5, 0.5, -0.5, -0.5));

    p.setPen(QPen(kGrid, 1, Qt::DashLine));
    for (double f : kGridFractions) {
        const qreal y = r.bottom() - r.height() * f;
        p.drawLine(QPointF(r.left(), y), QPointF(r.right(), y));
    }

    const qsizetype k = samples.size();
    if (k <= 1) {
        p.setPen(kHint);
        p.drawText(r, Qt::AlignCenter, tr("waiting for traffic"));
        return;
    }

    const qreal step = r.width() / (k < kFullHistory ? kFullHistory - 1 : qreal(k - 1));
    const qreal x0 = r.right() - qreal(k - 1) * step;
    QPolygonF curve;
    curve.reserve(k);
    for (qsizetype i = 0; i < k; ++i) {
        const double v = std::clamp(samples.at(i), 0.0, 100.0);
        curve.append(QPointF(x0 + qreal(i) * step, r.bottom() - r.height() * v / 100.0));
    }

    QPolygonF area = curve;
    area.append(QPointF(curve.last().x(), r.bottom()));
    area.append(QPointF(curve.first().x(), r.bottom()));
    p.setPen(Qt::NoPen);
    p.setBrush(kArea);
    p.drawPolygon(area);

    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(kCurve, kCurveWidthPx));
    p.drawPolyline(curve);
}
