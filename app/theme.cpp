#include "theme.h"

#include <QApplication>
#include <QFile>
#include <QIcon>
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
    // Callers pass only the four roles; anything else falls back to the first.
    const ButtonColours &c = kButtonColours[(role >= 0 && role <= ButtonBlue) ? role : 0];
    return QStringLiteral(
               "QPushButton { background-color: %1; color: white; font-weight: bold; border: 1px "
               "solid %2; border-radius: 3px; padding: 4px 10px; }QPushButton:hover:!pressed { "
               "background-color: %2; }QPushButton:disabled { background-color: #BDBDBD; color: "
               "#F5F5F5; border-color: #9E9E9E; }")
        .arg(QLatin1String(c.colour), QLatin1String(c.darker));
}
