#pragma once

#include <QRect>
#include <QScreen>
#include <QSize>
#include <QWidget>

// Where a top-level window first opens: at its preferred size where the screen's available area
// (without task bars and docks) has the room, smaller where it has not, centred in that area, so
// that no part of the window (its buttons, its status bar) starts off-screen.
inline QRect initialWindowGeometry(QSize preferred, const QRect &available)
{
    if (!available.isValid())
        return QRect(QPoint(0, 0), preferred);
    const QSize size = preferred.boundedTo(available.size());
    QRect placed(QPoint(0, 0), size);
    placed.moveCenter(available.center());
    return placed;
}

// Once the window is shown and its frame (title bar, borders) is known: moves and shrinks it so
// that the frame, too, lies within the available area.
inline void keepFrameOnScreen(QWidget *window)
{
    const QScreen *screen = window->screen();
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    const QRect frame = window->frameGeometry();
    if (available.contains(frame))
        return;
    const QRect client = window->geometry();
    const QRect fitted = initialWindowGeometry(frame.size(), available);
    window->setGeometry(fitted.adjusted(client.left() - frame.left(), client.top() - frame.top(),
                                        client.right() - frame.right(),
                                        client.bottom() - frame.bottom()));
}
