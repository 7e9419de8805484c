// Draws the window icon set: a dark rounded square carrying an amber hexagon outline crossed by
// a horizontal line, at every size the application registers.
//
//   build/resources/tools/raro_makeicons resources/icons
//
// The PNGs it writes are committed; run it again only when the mark changes.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QtMath>

#include <cstdio>

namespace {

constexpr int kSizes[] = {16, 24, 32, 48, 64, 128, 256};

QImage drawMark(int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    const qreal s = size;
    QPainterPath square;
    square.addRoundedRect(QRectF(0, 0, s, s), s * 0.2, s * 0.2);
    p.fillPath(square, QColor(0x26, 0x32, 0x38));

    const QPointF centre(s / 2, s / 2);
    const qreal radius = s * 0.32;
    QPolygonF hexagon;
    for (int i = 0; i < 6; ++i) {
        const qreal angle = qDegreesToRadians(60.0 * i - 90.0);
        hexagon << centre + QPointF(radius * qCos(angle), radius * qSin(angle));
    }
    QPen pen(QColor(0xFF, 0xB3, 0x00));
    pen.setWidthF(qMax(1.5, s * 0.07));
    pen.setJoinStyle(Qt::RoundJoin);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawPolygon(hexagon);
    p.drawLine(QPointF(s * 0.12, centre.y()), QPointF(s * 0.88, centre.y()));
    return image;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const QString outDir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    QDir().mkpath(outDir);
    for (int size : kSizes) {
        const QString path = QDir(outDir).filePath(QStringLiteral("mark-%1.png").arg(size));
        if (!drawMark(size).save(path)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
