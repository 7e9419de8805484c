#pragma once

#include <QHeaderView>
#include <QTableView>

// Gives a column its fixed width, widened where the (bold) header text would not fit in it.
inline void setFittingColumnWidth(QTableView *view, int column, int width)
{
    view->setColumnWidth(column, qMax(width, view->horizontalHeader()->sectionSizeHint(column)));
}
