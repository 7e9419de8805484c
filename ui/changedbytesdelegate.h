#pragma once

#include <QColor>
#include <QStyledItemDelegate>

// Draws the Messages view's Data cells with a fading tint behind the bytes that changed
// lately. The strengths come with the item (one byte per data byte, 0 to 255, under
// kStrengthsRole); a cell without them is drawn exactly as the default delegate draws it.
class ChangedBytesDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    static constexpr int kStrengthsRole = Qt::UserRole + 3;
    // The tint at full strength, laid over the row colour.
    static QColor tintColour(int strength);

    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
};
