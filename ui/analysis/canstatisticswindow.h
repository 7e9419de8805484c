#pragma once

#include "canmessage.h"
#include "canstatistics.h"

#include <QHash>
#include <QWidget>

#include <bitset>
#include <functional>

class Backend;
class QLineEdit;
class QPushButton;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class QVariant;

// The "Statistics" tab: one row per identifier (number and format) and bus with its count,
// estimated frequency, last frame time, data changes and extended flag. The Bus column shows
// only while rows of more than one bus are shown since the last clear; it comes first on screen.
// Frames are counted as they arrive; the table is redrawn once a second while the tab is visible
// and a measurement runs.
class CanStatisticsWindow : public QWidget
{
    Q_OBJECT

public:
    enum Column {
        ColId,
        ColCount,
        ColFrequency,
        ColLastTime,
        ColChanges,
        ColExtended,
        ColBus,
        ColumnCount
    };
    static constexpr int kRefreshIntervalMs = 1000;

    // How the filter text selects rows.
    struct IdFilter
    {
        enum Kind { All, Number, Text } kind = All;
        quint32 number = 0;
        QString text;
    };

    // Wall-clock milliseconds since the epoch.
    using WallClockMs = std::function<qint64()>;

    CanStatisticsWindow(QWidget *parent, Backend *backend);

    // Replaces the wall clock used by the quiet rule (tests).
    void setClock(WallClockMs clock);

    // Writes the CSV export to path. False with the reason when the file cannot be written.
    bool saveCsv(const QString &path, QString *error = nullptr) const;

    // Reads the filter text: empty, a hexadecimal identifier with or without 0x, or else a
    // piece of identifier text.
    static IdFilter parseFilter(const QString &text);
    // Order of two sort keys of a column; descending reverses it.
    static bool keyLess(const QVariant &a, const QVariant &b, int column);

    const CanStatistics &statistics() const { return stats; }
    QTreeWidget *table() const { return tree; }
    QLineEdit *filterField() const { return filterEdit; }
    bool isRefreshing() const;
    int currentSortColumn() const { return sortColumn; }
    Qt::SortOrder currentSortOrder() const { return Qt::SortOrder(sortOrder); }
    QTreeWidgetItem *rowOf(uint32_t id, bool extended, quint8 bus = 0) const
    {
        return items.value(canBusMessageKey(bus, id, extended), nullptr);
    }

public Q_SLOTS:
    void addMessage(const CanMessage &msg);
    void addMessages(const QList<CanMessage> &frames);

private Q_SLOTS:
    void beginMeasurement();
    void endMeasurement();
    void clearStatistics();
    void updateDisplay();
    void exportToCsv();
    void onHeaderClicked(int column);
    void applyFilter();
    void onBusNamesChanged();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    // Widths from the header texts and a time text in the fonts the view is shown with.
    void fitColumns();
    bool rowsInOrder() const;
    void sortRows();
    bool rowLess(const QTreeWidgetItem *a, const QTreeWidgetItem *b) const;
    QString busText(quint8 bus) const;
    // A row of this bus was added: the Bus column shows from the second bus on.
    void noteBus(quint8 bus);

    Backend *backend;
    QTreeWidget *tree;
    QLineEdit *filterEdit;
    QPushButton *exportButton;
    QPushButton *clearButton;
    QPushButton *refreshButton;
    QTimer *refreshTimer;
    CanStatistics stats; // the records and the lock that guards them
    QHash<quint64, QTreeWidgetItem *> items; // by canBusMessageKey
    std::bitset<256> busesSeen; // buses of the rows since the last clear
    int sortColumn = 0;
    int sortOrder = 0; // 0 ascending, 1 descending
    bool visible = false;
    bool columnsFitted = false;
    WallClockMs nowMs;
};
