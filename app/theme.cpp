#include "theme.h"

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QPolygonF>
#include <QStyleFactory>

namespace {

constexpr int kIconSizes[] = {16, 24, 32, 48, 64, 128, 256};

struct ButtonColours
{
    const char *colour;
    const char *darker;
};

constexpr ButtonColours kButtonColours[] = {
    {"#4CAF50", "#388E3C"}, // ButtonGreen
    {"#F44336", "#C62828"}, // ButtonRed
    {"#FF9800", "#EF6C00"}, // ButtonOrange
    {"#2196F3", "#1565C0"}, // ButtonBlue
};

constexpr int kMediaIconSizes[] = {16, 32};
const QColor kMediaColour(0x37, 0x47, 0x4F);
const QColor kMediaDisabledColour(0xB0, 0xBE, 0xC5);

// Drawn on a 16-unit grid, scaled to the pixmap's size.
QPixmap drawMedia(MediaIcon kind, int size, const QColor &colour)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 16.0, size / 16.0);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    const QPolygonF rightTriangle({{4, 2.5}, {13, 8}, {4, 13.5}});
    const QPolygonF leftTriangle({{12, 2.5}, {3, 8}, {12, 13.5}});
    switch (kind) {
    case MediaIcon::Play:
        p.drawPolygon(rightTriangle);
        break;
    case MediaIcon::Pause:
        p.drawRect(QRectF(3.5, 2.5, 3.5, 11));
        p.drawRect(QRectF(9, 2.5, 3.5, 11));
        break;
    case MediaIcon::Stop:
        p.drawRect(QRectF(3, 3, 10, 10));
        break;
    case MediaIcon::StepBack:
        p.drawRect(QRectF(2, 2.5, 2.5, 11));
        p.drawPolygon(leftTriangle.translated(1.5, 0));
        break;
    case MediaIcon::StepForward:
        p.drawPolygon(rightTriangle.translated(-1.5, 0));
        p.drawRect(QRectF(11.5, 2.5, 2.5, 11));
        break;
    }
    return pixmap;
}

} // namespace

// Q_INIT_RESOURCE must stand outside any namespace.
static void initResources()
{
    Q_INIT_RESOURCE(orvalink);
}

void applyTheme(QApplication *app)
{
    if (!app)
        return;
    initResources();
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));

    QFile qss(QStringLiteral(":/styles/orvalink.qss"));
    if (qss.open(QIODevice::ReadOnly | QIODevice::Text))
        app->setStyleSheet(QString::fromUtf8(qss.readAll()));

    QIcon icon;
    for (int size : kIconSizes)
        icon.addFile(QStringLiteral(":/icons/mark-%1.png").arg(size));
    QApplication::setWindowIcon(icon);
}

QString buttonStyle(int role)
{
    // Callers pass only the four roles; anything else falls back to the first. A coloured
    // button draws no focus rectangle of its own, so the focused one gets a dark ring (the
    // padding gives back the extra border pixel, so it does not change size).
    const ButtonColours &c = kButtonColours[(role >= 0 && role <= ButtonBlue) ? role : 0];
    return QStringLiteral(
               "QPushButton { background-color: %1; color: white; font-weight: bold; border: 1px "
               "solid %2; border-radius: 3px; padding: 4px 10px; }QPushButton:hover:!pressed { "
               "background-color: %2; }QPushButton:disabled { background-color: #BDBDBD; color: "
               "#F5F5F5; border-color: #9E9E9E; }QPushButton:focus { border: 2px solid #263238; "
               "padding: 3px 9px; }")
        .arg(QLatin1String(c.colour), QLatin1String(c.darker));
}

QIcon mediaIcon(MediaIcon kind)
{
    QIcon icon;
    for (int size : kMediaIconSizes) {
        icon.addPixmap(drawMedia(kind, size, kMediaColour), QIcon::Normal);
        icon.addPixmap(drawMedia(kind, size, kMediaDisabledColour), QIcon::Disabled);
    }
    return icon;
}
