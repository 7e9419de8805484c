#pragma once

#include <QLabel>

// A label that never widens its window: it asks for little room, shortens each line of its text
// with "…" where the room is too small, and then shows the whole text in its tooltip (above the
// label's own tooltip, if it has one).
class ElidedLabel : public QLabel
{
    Q_OBJECT

public:
    explicit ElidedLabel(QWidget *parent = nullptr);
    explicit ElidedLabel(const QString &text, QWidget *parent = nullptr);

    // True when some line of the text does not fit the label's present width.
    bool isElided() const;
    // What hovering shows: the whole text first when it is shortened, then the own tooltip.
    QString shownToolTip() const;
    // Room asked for at least, in pixels.
    static constexpr int kMinimumWidthPx = 40;

    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
};
