// Draws the window icon set: a dark rounded square carrying an amber hexagon outline crossed by
// a horizontal line, at every size the application registers; and the small triangles the
// style sheet puts on drop-down lists and spin boxes (arrow-up/down, normal and disabled, at
// 1x and 2x).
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

// A triangle pointing up or down, 10 x 6 units, drawn at the given scale.
QImage drawArrow(bool up, const QColor &colour, int scale)
{
    QImage image(10 * scale, 6 * scale, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(scale, scale);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    const QPolygonF down({QPointF(1, 1), QPointF(9, 1), QPointF(5, 5.5)});
    const QPolygonF upward({QPointF(1, 5), QPointF(9, 5), QPointF(5, 0.5)});
    p.drawPolygon(up ? upward : down);
    return image;
}

struct Arrow
{
    const char *name;
    bool up;
    QRgb colour;
};

constexpr Arrow kArrows[] = {
    {"arrow-down", false, 0xFF455A64},
    {"arrow-up", true, 0xFF455A64},
    {"arrow-down-disabled", false, 0xFFB0BEC5},
    {"arrow-up-disabled", true, 0xFFB0BEC5},
};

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
    for (const Arrow &arrow : kArrows) {
        for (int scale : {1, 2}) {
            const QString name = QString::fromLatin1(arrow.name)
                                 + (scale == 2 ? QStringLiteral("@2x.png") : QStringLiteral(".png"));
            const QString path = QDir(outDir).filePath(name);
            if (!drawArrow(arrow.up, QColor::fromRgba(arrow.colour), scale).save(path)) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
                return 1;
            }
        }
    }
    return 0;
}
