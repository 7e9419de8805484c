/*
 * Draws a label's text with each line cut to the contents width and ended by an ellipsis, and on
 * hover shows the uncut text above the label's own tooltip. paintEvent and isElided measure each
 * line with the same font metrics against nearly the same width, and shownToolTip asks isElided
 * whether the full text must be added.
 */
#include "elidedlabel.h"

#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QToolTip>

ElidedLabel::ElidedLabel(QWidget *parent) : ElidedLabel(QString(), parent) {}

ElidedLabel::ElidedLabel(const QString &text, QWidget *parent) : QLabel(text, parent)
{
    // Preferred horizontally lets a layout squeeze the label below its text width; the vertical
    // policy is kept as QLabel set it.
    setSizePolicy(QSizePolicy::Preferred, sizePolicy().verticalPolicy());
}

QSize ElidedLabel::minimumSizeHint() const
{
    // Only the width shrinks; the height still comes from QLabel, so a text of several lines keeps
    // its rows.
    return {kMinimumWidthPx, QLabel::minimumSizeHint().height()};
}

bool ElidedLabel::isElided() const
{
    // Width left for text after the margin on both sides; a negative indent counts as none.
    const int room = contentsRect().width() - 2 * margin() - qMax(0, indent());
    const QFontMetrics metrics = fontMetrics();
    const QStringList lines = text().split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        if (metrics.horizontalAdvance(line) > room)
            return true;
    }
    return false;
}

QString ElidedLabel::shownToolTip() const
{
    if (!isElided())
        return toolTip();
    // Example: text "A" with own tooltip "B" gives "A", a blank line, then "B"; with no own
    // tooltip the text alone is shown.
    return toolTip().isEmpty() ? text() : text() + QStringLiteral("\n\n") + toolTip();
}

bool ElidedLabel::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        const QString tip = shownToolTip();
        if (tip.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(static_cast<QHelpEvent *>(event)->globalPos(), tip, this);
        // The event is handled here in both branches, so it never reaches QLabel, which would show
        // only the plain tooltip.
        return true;
    }
    return QLabel::event(event);
}

void ElidedLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QRect room = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    const QFontMetrics metrics = fontMetrics();
    QStringList lines = text().split(QLatin1Char('\n'));
    for (QString &line : lines)
        line = metrics.elidedText(line, Qt::ElideRight, room.width());
    style()->drawItemText(&painter, room, int(alignment()), palette(), isEnabled(),
                          lines.join(QLatin1Char('\n')), foregroundRole());
}
