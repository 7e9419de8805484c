#pragma once

#include <QHeaderView>
#include <QTableView>
#include <QTreeView>

// Gives a column its fixed width, widened where the (bold) header text would not fit in it.
// The header is polished first: the style sheet's bold font is what must fit.
inline void setFittingColumnWidth(QTableView *view, int column, int width)
{
    view->horizontalHeader()->ensurePolished();
    view->setColumnWidth(column, qMax(width, view->horizontalHeader()->sectionSizeHint(column)));
}

// The same for a tree's columns.
inline void setFittingColumnWidth(QTreeView *view, int column, int width)
{
    view->header()->ensurePolished();
    view->setColumnWidth(column, qMax(width, view->header()->sectionSizeHint(column)));
}

// Room for a cell text like sample in the view's font, with the cell's padding on both sides.
inline int textColumnWidth(QAbstractItemView *view, const QString &sample)
{
    constexpr int kCellPaddingPx = 16;
    view->ensurePolished();
    return view->fontMetrics().horizontalAdvance(sample) + kCellPaddingPx;
}

// The width of the view's shown columns other than the two given.
inline int otherColumnsWidth(const QTableView *view, int columnCount, int first, int second)
{
    int width = 0;
    for (int col = 0; col < columnCount; ++col) {
        if (col != first && col != second && !view->isColumnHidden(col))
            width += view->columnWidth(col);
    }
    return width;
}
