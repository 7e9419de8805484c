#pragma once

#include "canmessage.h"
#include "messageactivity.h"
#include "cycletimemonitor.h"

#include <QElapsedTimer>
#include <QHash>
#include <QWidget>

#include <bitset>
#include <functional>

class Backend;
struct MessageSortKey;
class QAction;
class QMenu;
class QTimer;
class QTableWidget;
class QTableWidgetItem;
class QTimer;

// The upper half of the Messages tab: one row per bus, identifier and identifier format seen
// since the last clear, with the latest frame, its cycle time and count. New rows appear at the
// top; the display filter hides rows, it never removes them.
class ReceiveTab : public QWidget
{
    Q_OBJECT

public:
    // The Rate column comes after the first seven and starts hidden. The Bus column
    // shows only while frames of more than one bus came since the last clear; it sits before
    // CAN-ID on screen.
    enum Column {
        ColId, ColName, ColType, ColLength, ColData, ColCycle, ColCount, ColRate, ColBus,
        ColumnCount
    };
    // Frame flags kept with each row.
    enum RowFlag { FlagTransmitted = 0x1, FlagFd = 0x2, FlagRemote = 0x4, FlagError = 0x8 };

    explicit ReceiveTab(Backend *backend, QWidget *parent = nullptr);

    QTableWidget *table() const { return rows; }
    // Row of an identifier on a bus (numbered from 0), -1 when it has none.
    int rowOf(quint32 id, bool extended, quint8 bus = 0) const;

    // How often rows with a declared cycle time are judged against the clock.
    static constexpr int kCycleCheckIntervalMs = 250;
    // Background of a cycle-time cell while its message is later than its declared cycle.
    static const QColor kCycleLateColour;

    // Judges every row whose message declares a cycle time at nowUs (program clock): its
    // cycle-time cell turns to the late colour while its last interval, or the time since its
    // latest frame, is more than 1.5 times the declared cycle.
    void checkCycleTimes(qint64 nowUs);

    static QString typeText(const CanMessage &msg);
    static QString dataText(const CanMessage &msg);

    // Interactions added to the specified view: header sort, changed-byte highlight, Rate.
    // The highlight's fade, the rates and a live sort are brought up to date by refresh(),
    // which a timer calls every kRefreshIntervalMs while one of them is in use.
    static constexpr int kRefreshIntervalMs = 100;
    // Rows sorted by a column whose values change as frames arrive move at most this often,
    // so a row can be followed; the selected row is kept in view when they do.
    static constexpr int kLiveSortIntervalMs = 1000;
    // Per data byte, the tint strength 0..255 of the Data item (see ChangedBytesDelegate).
    static constexpr int kChangedBytesRole = Qt::UserRole + 3;
    // Monotonic milliseconds; tests pass their own.
    using Clock = std::function<qint64()>;
    void setClock(Clock clock);
    QAction *arrivalOrderAction() const { return arrivalOrderAct; }
    QAction *highlightChangedBytesAction() const { return highlightAct; }
    QAction *rateColumnAction() const { return rateAct; }
    // The header's context menu: the columns that can be shown or hidden.
    QMenu *columnMenu() const { return columnsMenu; }
    // The column the rows are sorted by, -1 in arrival order.
    int sortColumn() const { return sortedBy; }
    bool sortDescending() const { return descending; }
    bool highlightsChangedBytes() const { return highlightOn; }

Q_SIGNALS:
    void messageAdded(bool wasRx);
    // A batch of frames that count towards the bus was taken in: rx received, tx sent.
    void messagesAdded(qsizetype rx, qsizetype tx);
    void cleared();
    void filterRequested();

public Q_SLOTS:
    void updateFromMessage(const CanMessage &msg, bool countsTowardsBus);
    void updateFromMessage(const CanMessage &msg) { updateFromMessage(msg, true); }
    // Frames that arrived together (they count towards the bus): one messagesAdded for all.
    void updateFromMessages(const QList<CanMessage> &frames);
    void clear();
    // Empties the rows and their counts, and leaves the bus counters alone (no cleared()):
    // a replay starts its own counts this way.
    void clearRows();
    // A header click: sorts by that column, ascending first and flipping on each further click.
    void onHeaderClicked(int column);
    void sortByColumn(int column, bool descendingOrder);
    void restoreArrivalOrder();
    void setHighlightChangedBytes(bool on);
    void setRateColumnVisible(bool on);
    void refresh(qint64 nowMs);

private Q_SLOTS:
    void onDbcChanged();
    void onBusNamesChanged();
    void onDisplayFilterChanged();

private:
    // What the table keeps per identifier besides the cells' texts; the time stamp and the
    // count live here rather than in item data, so a frame changes only the cells it shows.
    struct RowEntry
    {
        int insertion; // rows inserted before this one
        int seatedAt; // the row count when its items were last put in their cells
        qint64 timestampUs; // of the latest frame
        qlonglong count;
        int sortedRow = 0; // the row's position while sorted by a column
    };

    static quint64 rowKey(quint8 bus, quint32 id, bool extended)
    {
        return canBusMessageKey(bus, id, extended);
    }
    // The key of the row whose CAN-ID item this is.
    static quint64 rowKeyOf(const QTableWidgetItem *idItem);
    // A frame of this bus arrived: the Bus column shows from the second bus on.
    void noteBus(quint8 bus);
    QString busText(quint8 bus) const;
    void widenBusColumn(const QString &text);
    bool rowMatches(int row) const;
    void setRowBackground(int row, const QColor &colour);
    void reseatRow(int row);
    // Where a row is: derived from its arrival in arrival order, remembered while sorted.
    int positionOf(const RowEntry &entry) const;
    // Where a new identifier's row goes: the top in arrival order; the bottom while sorted
    // (no other row moves), until the next refresh sorts it in.
    int newRowPosition() const;

    void setUpInteractions();
    bool takeChoice(QAction *action, bool &current, bool on, const QString &setting);
    void noteInteractions(quint64 key, const CanMessage &msg);
    void updateRefreshTimer();
    void refreshHighlights(qint64 nowMs);
    void refreshRates(qint64 nowMs);
    // Puts the rows in the order of a column (-1: arrival order); rows, their hidden state and
    // the selection move together.
    void applyOrder(int column, bool descendingOrder);
    MessageSortKey sortKeyAt(int row, const RowEntry &entry) const;
    // The declared cycle times of the database in use.
    void loadDeclaredCycleTimes();
    void onCycleTick();
    // After a database change: rows of messages that no longer declare a cycle lose the colour.
    void onDeclaredCycleTimesChanged();
    // Paints a row's cycle-time cell for its message being late or not.
    void paintCycleCell(int row, bool late);
    void showFrame(const CanMessage &msg);
    // Shares the room between Name and Data (see NameDataWidths) after the view or the texts
    // it must hold changed.
    void fitNameAndData();
    // A new name shown: Name may need more room.
    void noteNameWidth(const QString &name);
    bool eventFilter(QObject *watched, QEvent *event) override;

    Backend *backend;
    QTableWidget *rows;
    // Rows are only ever inserted at the top and removed all at once, so a row's position is
    // rowCount - 1 - its insertion number: finding a row costs one hash lookup.
    QHash<quint64, RowEntry> rowEntries;
    // Buses met since the last clear.
    std::bitset<256> busesSeen;

    MessageActivity activity;
    QElapsedTimer viewClock;
    Clock clock;
    // The room the widest name shown and the longest data seen need, in pixels and bytes.
    int nameWantedPx = 0;
    int widestDataBytes = 0;
    // When the rows were last put in order (clock milliseconds).
    qint64 lastSortMs = 0;
    QTimer *refreshTimer = nullptr;
    QAction *arrivalOrderAct = nullptr;
    QAction *highlightAct = nullptr;
    QAction *rateAct = nullptr;
    QMenu *columnsMenu = nullptr;
    int sortedBy = -1;
    bool descending = false;
    bool sortDirty = false;
    bool highlightOn = false;
    bool rateShown = false;
    CycleTimeMonitor cycleMonitor;
    QTimer *cycleTimer;
};
