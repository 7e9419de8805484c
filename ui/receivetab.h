#pragma once

#include "canmessage.h"

#include <QHash>
#include <QWidget>

class Backend;
class QTableWidget;
class QTableWidgetItem;

// The upper half of the Messages tab: one row per identifier seen since the last clear, with
// the latest frame, its cycle time and count. New identifiers appear at the top; the display
// filter hides rows, it never removes them.
class ReceiveTab : public QWidget
{
    Q_OBJECT

public:
    enum Column { ColId, ColName, ColType, ColLength, ColData, ColCycle, ColCount, ColumnCount };
    // Frame flags kept with each row.
    enum RowFlag { FlagTransmitted = 0x1, FlagFd = 0x2, FlagRemote = 0x4, FlagError = 0x8 };

    explicit ReceiveTab(Backend *backend, QWidget *parent = nullptr);

    QTableWidget *table() const { return rows; }
    // Row of an identifier, -1 when it has none.
    int rowOf(quint32 id, bool extended) const;

    static QString typeText(const CanMessage &msg);
    static QString dataText(const CanMessage &msg);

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

private Q_SLOTS:
    void onDbcChanged();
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
    };

    static quint64 rowKey(quint32 id, bool extended) { return canMessageKey(id, extended); }
    bool rowMatches(int row) const;
    void setRowBackground(int row, const QColor &colour);
    void reseatRow(int row);
    void showFrame(const CanMessage &msg);

    Backend *backend;
    QTableWidget *rows;
    // Rows are only ever inserted at the top and removed all at once, so a row's position is
    // rowCount - 1 - its insertion number: finding a row costs one hash lookup.
    QHash<quint64, RowEntry> rowEntries;
};
