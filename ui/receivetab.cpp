/*
 * Shows one table row per bus, identifier and frame format, updated in place by showFrame.
 * rowEntries maps each row key to its RowEntry. positionOf turns an entry into a table row: from
 * insertion in arrival order (newest on top), or from sortedRow while a column sort is active.
 * Each frame marks the sort dirty and feeds MessageActivity. A refresh timer then repaints tints
 * and rates and re-sorts at most every kLiveSortIntervalMs. A second timer checks declared cycle
 * times for late messages. Name and Data share the width left by the other columns, and that share
 * is worked out again whenever a width or the viewport changes.
 */
#include "receivetab.h"

#include "backend.h"

#include "changedbytesdelegate.h"
#include "columnwidth.h"
#include "messagesortkey.h"
#include "namedatawidths.h"

#include <QAction>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// The table's item roles, one value each, so no two of them can meet on one item.
constexpr int kIdRole = Qt::UserRole;
constexpr int kExtendedRole = Qt::UserRole + 1;
constexpr int kFlagsRole = Qt::UserRole + 2;
constexpr int kCycleLateRole = Qt::UserRole + 3;
constexpr int kBusRole = Qt::UserRole + 4;
static_assert(kIdRole != kExtendedRole && kExtendedRole != kFlagsRole && kFlagsRole != kCycleLateRole
                  && kCycleLateRole != kIdRole && kCycleLateRole != kExtendedRole
                  && kFlagsRole != kIdRole && kBusRole != kIdRole && kBusRole != kExtendedRole
                  && kBusRole != kFlagsRole && kBusRole != kCycleLateRole,
              "each item role holds one thing");

// Widths indexed by column number, starting at the first column; the Bus column gets kBusWidth
// separately below.
constexpr int kColumnWidths[] = {90, 150, 60, 60, 280, 80};
constexpr int kBusWidth = 50;

const QColor kErrorColour(255, 200, 200);
const QColor kReceivedColour(230, 255, 230);
const QColor kTransmittedColour(255, 240, 230);
constexpr qint64 kUsPerMs = 1000;

// Packs the frame's kind into one int, stored under kFlagsRole, so rowMatches can rebuild a
// FilterKey from the item alone.
int flagsOf(const CanMessage &msg)
{
    return (msg.isRx() ? 0 : ReceiveTab::FlagTransmitted) | (msg.isFd() ? ReceiveTab::FlagFd : 0)
           | (msg.isRemote() ? ReceiveTab::FlagRemote : 0)
           | (msg.isErrorFrame() ? ReceiveTab::FlagError : 0);
}

// An error frame is red whatever its direction.
QColor colourOf(const CanMessage &msg)
{
    if (msg.isErrorFrame())
        return kErrorColour;
    return msg.isRx() ? kReceivedColour : kTransmittedColour;
}

} // namespace

// Amber: a late message stands out from the green, orange and red row colours.
const QColor ReceiveTab::kCycleLateColour(255, 193, 7);

ReceiveTab::ReceiveTab(Backend *hub, QWidget *parent)
    : QWidget(parent), backend(hub), rows(new QTableWidget(this)), cycleTimer(new QTimer(this))
{
    rows->setColumnCount(ColumnCount);
    rows->setHorizontalHeaderLabels({tr("CAN-ID"), tr("Name"), tr("Type"), tr("Length"), tr("Data"),
                                     tr("Cycle Time (ms)"), tr("Count"), tr("Rate"), tr("Bus")});
    for (int col = 0; col < int(std::size(kColumnWidths)); ++col)
        setFittingColumnWidth(rows, col, kColumnWidths[col]);
    setFittingColumnWidth(rows, ColBus, kBusWidth);
    // Only the visual position moves to the front; the logical index stays ColBus for every item
    // and width call. The column stays hidden until noteBus sees a second bus.
    rows->horizontalHeader()->moveSection(ColBus, ColId);
    rows->setColumnHidden(ColBus, true);
    // Name and Data share what the other columns leave (fitNameAndData), so the count stays
    // in sight in a narrow window.
    rows->viewport()->installEventFilter(this);
    // fitNameAndData itself resizes Name and Data, so reacting to those two columns would set off
    // the refit again.
    connect(rows->horizontalHeader(), &QHeaderView::sectionResized, this, [this](int column) {
        if (column != ColName && column != ColData)
            fitNameAndData();
    });
    // One line per identifier: a narrow data cell is shortened, never wrapped onto a second
    // line, and the room of row numbers goes to the data.
    rows->setWordWrap(false);
    rows->verticalHeader()->setVisible(false);
    rows->setAlternatingRowColors(true);
    rows->setSelectionBehavior(QAbstractItemView::SelectRows);
    rows->setEditTriggers(QAbstractItemView::NoEditTriggers);

    auto *clearButton = new QPushButton(tr("Clear"), this);
    auto *filterButton = new QPushButton(tr("Filter..."), this);
    filterButton->setToolTip(tr("Choose which frames are drawn. Hides rows only — nothing is discarded."));
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(clearButton);
    buttons->addWidget(filterButton);
    buttons->addStretch();

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(rows, 1);
    layout->addLayout(buttons);

    connect(clearButton, &QPushButton::clicked, this, &ReceiveTab::clear);
    connect(filterButton, &QPushButton::clicked, this, &ReceiveTab::filterRequested);
    // backend may be null: the methods that use it check for that, apart from slots that are
    // connected only here.
    if (backend) {
        connect(backend, &Backend::dbcChanged, this, &ReceiveTab::onDbcChanged);
        connect(backend, &Backend::displayFilterChanged, this, &ReceiveTab::onDisplayFilterChanged);
        connect(backend, &Backend::busNamesChanged, this, &ReceiveTab::onBusNamesChanged);
    }
    setUpInteractions();
    connect(cycleTimer, &QTimer::timeout, this, &ReceiveTab::onCycleTick);
    cycleTimer->start(kCycleCheckIntervalMs);
    loadDeclaredCycleTimes();
}

QString ReceiveTab::typeText(const CanMessage &msg)
{
    if (msg.isRemote())
        return QStringLiteral("RTR");
    if (msg.isFd()) {
        // ESI: the sender was error passive when it sent the frame.
        const QString fd = msg.isBrs() ? QStringLiteral("FD+BRS") : QStringLiteral("FD");
        return msg.isEsi() ? fd + QStringLiteral("+ESI") : fd;
    }
    return QStringLiteral("2.0");
}

QString ReceiveTab::dataText(const CanMessage &msg)
{
    if (msg.isRemote())
        return {};
    return canDataText(msg.data(), msg.length());
}

int ReceiveTab::rowOf(quint32 id, bool extended, quint8 bus) const
{
    const auto it = rowEntries.constFind(rowKey(bus, id, extended));
    return it == rowEntries.cend() ? -1 : positionOf(*it);
}

int ReceiveTab::positionOf(const RowEntry &entry) const
{
    // Rows are only ever inserted at the top in arrival order, so the newest entry is at 0. With 5
    // rows, insertion 0 is at row 4 and insertion 4 is at row 0.
    return sortedBy < 0 ? rows->rowCount() - 1 - entry.insertion : entry.sortedRow;
}

int ReceiveTab::newRowPosition() const
{
    // In a sorted view a new row joins at the bottom, so no other row's sortedRow shifts; the next
    // re-sort gives it its place.
    return sortedBy < 0 ? 0 : rows->rowCount();
}

// A table item finds its own cell, for every change it reports, from the position it was given
// when set; once rows were inserted above it, QTableWidget searches every cell of the table
// instead. Putting the row's items back in their cells (same items, same cells) makes each
// later change cost a lookup again.
void ReceiveTab::reseatRow(int row)
{
    for (int col = 0; col < ColumnCount; ++col) {
        if (QTableWidgetItem *item = rows->takeItem(row, col))
            rows->setItem(row, col, item);
    }
}

void ReceiveTab::setRowBackground(int row, const QColor &colour)
{
    for (int col = 0; col < ColumnCount; ++col) {
        if (QTableWidgetItem *item = rows->item(row, col))
            item->setBackground(colour);
    }
}

void ReceiveTab::updateFromMessage(const CanMessage &msg, bool countsTowardsBus)
{
    // When countsTowardsBus is false the frame is shown but not counted.
    if (countsTowardsBus)
        Q_EMIT messageAdded(msg.isRx());
    showFrame(msg);
}

void ReceiveTab::updateFromMessages(const QList<CanMessage> &frames)
{
    qsizetype rx = 0;
    for (const CanMessage &msg : frames)
        rx += msg.isRx() ? 1 : 0;
    // One signal for the whole batch carries the received and transmitted counts, instead of one
    // signal per frame.
    Q_EMIT messagesAdded(rx, frames.size() - rx);
    for (const CanMessage &msg : frames)
        showFrame(msg);
}

void ReceiveTab::showFrame(const CanMessage &msg)
{
    const QString type = typeText(msg);
    const QString length = QString::number(msg.length());
    const QString data = dataText(msg);
    const int flags = flagsOf(msg);
    const QColor colour = colourOf(msg);
    const qint64 timestamp = qint64(msg.timestampUs());

    int row = -1;
    const quint64 key = rowKey(msg.bus(), msg.id(), msg.isExtended());
    const auto entry = rowEntries.find(key);
    if (entry != rowEntries.end()) {
        row = positionOf(*entry);
        // seatedAt holds the row count when the row's items were last set. Rows are only inserted,
        // so a different count means rows may have arrived above it, and one reseat makes the
        // later updates cheap again.
        if (entry->seatedAt != rows->rowCount()) {
            reseatRow(row);
            entry->seatedAt = rows->rowCount();
        }
        rows->item(row, ColType)->setText(type);
        rows->item(row, ColLength)->setText(length);
        rows->item(row, ColData)->setText(data);
        const qint64 previous = entry->timestampUs;
        // A stored time of 0 shows no interval. The interval goes from microseconds to
        // milliseconds: 10000 µs shows as "10.000000".
        if (previous > 0) {
            rows->item(row, ColCycle)
                ->setText(QString::number((timestamp - previous) / 1000.0, 'f', 6));
        }
        entry->timestampUs = timestamp;
        rows->item(row, ColCount)->setText(QString::number(++entry->count));
        QTableWidgetItem *idItem = rows->item(row, ColId);
        // The row is repainted only when the colour changes, for example when a received
        // identifier is now transmitted.
        if (idItem->background().color() != colour)
            setRowBackground(row, colour);
        idItem->setData(kFlagsRole, flags);
    } else {
        const quint32 id = msg.id();
        const bool extended = msg.isExtended();
        // Equal to the number of rows already present, so the first row gets 0; positionOf depends
        // on this numbering.
        const int insertion = rows->rowCount();
        row = newRowPosition();
        rows->insertRow(row);
        rowEntries.insert(key, RowEntry{insertion, rows->rowCount(), timestamp, 1, row});
        auto *idItem = new QTableWidgetItem(canIdText(id, extended));
        idItem->setData(kIdRole, id);
        idItem->setData(kExtendedRole, extended);
        idItem->setData(kFlagsRole, flags);
        idItem->setData(kBusRole, msg.bus());
        rows->setItem(row, ColId, idItem);
        const QString name = backend ? backend->messageName(id, extended) : QString();
        rows->setItem(row, ColName, new QTableWidgetItem(name));
        noteNameWidth(name);
        rows->setItem(row, ColType, new QTableWidgetItem(type));
        rows->setItem(row, ColLength, new QTableWidgetItem(length));
        rows->setItem(row, ColData, new QTableWidgetItem(data));
        rows->setItem(row, ColCycle, new QTableWidgetItem(QStringLiteral("-")));
        rows->setItem(row, ColCount, new QTableWidgetItem(QStringLiteral("1")));
        rows->setItem(row, ColRate, new QTableWidgetItem(QStringLiteral("0")));
        rows->setItem(row, ColBus, new QTableWidgetItem(busText(msg.bus())));
        setRowBackground(row, colour);
        noteBus(msg.bus());
    }
    // The data width only grows, and a remote request shows no bytes, so it never widens Data.
    if (msg.length() > widestDataBytes && !msg.isRemote()) {
        widestDataBytes = msg.length();
        fitNameAndData();
    }
    // Only identifiers with a declared cycle time are watched. A frame can clear or set the late
    // mark right away.
    if (cycleMonitor.watches(key))
        paintCycleCell(row, cycleMonitor.onFrame(key, timestamp));
    // The frame may have changed the row's flags (its direction or kind), so the filter is applied
    // again.
    const bool hide = !rowMatches(row);
    if (rows->isRowHidden(row) != hide)
        rows->setRowHidden(row, hide);
    noteInteractions(key, msg);
}

void ReceiveTab::loadDeclaredCycleTimes()
{
    QHash<quint64, qint64> cycles;
    if (backend) {
        // In file order, so that of two messages with one identifier the later counts, as for
        // the names.
        for (const DbcMessage &msg : backend->database().messages()) {
            // Milliseconds are stored as microseconds (100 ms becomes 100000). A later definition
            // without a cycle time removes an earlier one for the same key.
            if (msg.cycleTimeMs > 0)
                cycles.insert(canMessageKey(msg.id, msg.extended),
                              qRound64(msg.cycleTimeMs * kUsPerMs));
            else
                cycles.remove(canMessageKey(msg.id, msg.extended));
        }
    }
    cycleMonitor.setDeclared(std::move(cycles));
}

void ReceiveTab::onCycleTick()
{
    // Frames are stamped on the program clock only while a measurement runs; replayed frames
    // carry their recording's times and are judged by their intervals alone.
    if (backend && backend->isMeasurementRunning())
        checkCycleTimes(qint64(backend->currentTimestampUs()));
}

void ReceiveTab::checkCycleTimes(qint64 nowUs)
{
    for (int row = 0; row < rows->rowCount(); ++row) {
        const QTableWidgetItem *idItem = rows->item(row, ColId);
        if (!idItem)
            continue;
        const quint64 key = rowKeyOf(idItem);
        if (cycleMonitor.watches(key))
            paintCycleCell(row, cycleMonitor.isLate(key, nowUs));
    }
}

void ReceiveTab::paintCycleCell(int row, bool late)
{
    QTableWidgetItem *cell = rows->item(row, ColCycle);
    const QTableWidgetItem *idItem = rows->item(row, ColId);
    if (!cell || !idItem)
        return;
    // A cell that is not late takes the row's own colour again, which the ID item carries.
    const QColor colour = late ? kCycleLateColour : idItem->background().color();
    if (cell->background().color() != colour)
        cell->setBackground(colour);
    // The tooltip is rebuilt only when the late state flips. A declared 100000 µs reads "100 ms".
    if (cell->data(kCycleLateRole).toBool() == late)
        return;
    cell->setData(kCycleLateRole, late);
    const qint64 declaredUs = cycleMonitor.declaredUs(rowKeyOf(idItem));
    cell->setToolTip(late ? tr("Late: more than 1.5 times the declared cycle time of %1 ms")
                                .arg(declaredUs / kUsPerMs)
                          : QString());
}

bool ReceiveTab::rowMatches(int row) const
{
    // Without a backend there is no filter, so every row is shown.
    if (!backend)
        return true;
    const QTableWidgetItem *idItem = rows->item(row, ColId);
    if (!idItem)
        return true;
    const int flags = idItem->data(kFlagsRole).toInt();
    FilterKey key;
    key.id = idItem->data(kIdRole).toUInt();
    key.extended = idItem->data(kExtendedRole).toBool();
    key.transmitted = flags & FlagTransmitted;
    key.fd = flags & FlagFd;
    key.remote = flags & FlagRemote;
    key.error = flags & FlagError;
    key.bus = quint8(idItem->data(kBusRole).toUInt());
    return backend->displayFilter().matches(key);
}

quint64 ReceiveTab::rowKeyOf(const QTableWidgetItem *idItem)
{
    // Rebuilds the same key that showFrame computes from the message, from the roles of the ID
    // item.
    return rowKey(quint8(idItem->data(kBusRole).toUInt()), idItem->data(kIdRole).toUInt(),
                  idItem->data(kExtendedRole).toBool());
}

QString ReceiveTab::busText(quint8 bus) const
{
    return backend ? backend->busNames().text(bus) : BusNames::numberText(bus);
}

void ReceiveTab::noteBus(quint8 bus)
{
    // busesSeen is a bitset indexed by bus number, so each bus is handled once until clearRows
    // resets it.
    if (busesSeen.test(bus))
        return;
    busesSeen.set(bus);
    widenBusColumn(busText(bus));
    // Only the step from one bus to two shows the column; a third bus finds it already shown.
    if (busesSeen.count() == 2) {
        rows->setColumnHidden(ColBus, false);
        fitNameAndData();
    }
}

void ReceiveTab::widenBusColumn(const QString &text)
{
    // A long name widens the column; numbers keep its own width.
    const int width = qMax(textColumnWidth(rows, text), kBusWidth);
    // The column only ever widens, so a shorter name leaves it as wide as before.
    if (rows->columnWidth(ColBus) < width) {
        rows->setColumnWidth(ColBus, width);
        fitNameAndData();
    }
}

void ReceiveTab::onBusNamesChanged()
{
    for (int row = 0; row < rows->rowCount(); ++row) {
        const QTableWidgetItem *idItem = rows->item(row, ColId);
        QTableWidgetItem *busItem = rows->item(row, ColBus);
        if (idItem && busItem)
            busItem->setText(busText(quint8(idItem->data(kBusRole).toUInt())));
    }
    for (int bus = 0; bus < int(busesSeen.size()); ++bus) {
        if (busesSeen.test(size_t(bus)))
            widenBusColumn(busText(quint8(bus)));
    }
    // The Bus column sorts by number: names change no row's place.
}

void ReceiveTab::clear()
{
    clearRows();
    Q_EMIT cleared();
}

void ReceiveTab::clearRows()
{
    // The sort mode survives, so later rows keep being placed by the current column.
    rows->setRowCount(0);
    rowEntries.clear();
    busesSeen.reset();
    if (!rows->isColumnHidden(ColBus)) {
        rows->setColumnHidden(ColBus, true);
        fitNameAndData();
    }
    activity.clear();
    sortDirty = false;
    widestDataBytes = 0;
    cycleMonitor.clearFrames();
}

void ReceiveTab::noteNameWidth(const QString &name)
{
    if (name.isEmpty())
        return;
    const int wanted = textColumnWidth(rows, name);
    // The wanted width only grows; onDbcChanged resets it before measuring all names again.
    if (wanted > nameWantedPx) {
        nameWantedPx = wanted;
        fitNameAndData();
    }
}

void ReceiveTab::fitNameAndData()
{
    const int others = otherColumnsWidth(rows, ColumnCount, ColName, ColData);
    QHeaderView *header = rows->horizontalHeader();
    // The widest data is measured as that many "00" pairs: 8 bytes give "00 00 00 00 00 00 00 00",
    // 23 characters, because chopped drops the trailing blank.
    const int dataWanted =
        widestDataBytes > 0
            ? textColumnWidth(rows, QStringLiteral("00 ").repeated(widestDataBytes).chopped(1))
            : 0;
    // Name asks for at least its default width. The header's size hints are the least either
    // column is given.
    const NameDataWidths widths = NameDataWidths::share(
        rows->viewport()->width() - others, qMax(nameWantedPx, kColumnWidths[ColName]), dataWanted,
        header->sectionSizeHint(ColName), header->sectionSizeHint(ColData));
    if (rows->columnWidth(ColName) != widths.name)
        rows->setColumnWidth(ColName, widths.name);
    if (rows->columnWidth(ColData) != widths.data)
        rows->setColumnWidth(ColData, widths.data);
}

bool ReceiveTab::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == rows->viewport() && event->type() == QEvent::Resize)
        fitNameAndData();
    return QWidget::eventFilter(watched, event);
}

void ReceiveTab::onDbcChanged()
{
    // Reset so that Name can shrink when the new names are shorter.
    nameWantedPx = 0;
    for (int row = 0; row < rows->rowCount(); ++row) {
        const QTableWidgetItem *idItem = rows->item(row, ColId);
        QTableWidgetItem *nameItem = rows->item(row, ColName);
        if (!idItem || !nameItem)
            continue;
        nameItem->setText(backend->messageName(idItem->data(kIdRole).toUInt(),
                                               idItem->data(kExtendedRole).toBool()));
        noteNameWidth(nameItem->text());
    }
    fitNameAndData();
    // New names make a sort by name stale; the refresh timer re-sorts it.
    if (sortedBy == ColName)
        sortDirty = true;
    onDeclaredCycleTimesChanged();
}

void ReceiveTab::onDeclaredCycleTimesChanged()
{
    loadDeclaredCycleTimes();
    for (int row = 0; row < rows->rowCount(); ++row) {
        const QTableWidgetItem *idItem = rows->item(row, ColId);
        if (!idItem)
            continue;
        // Judged without a current time, so every row is repainted against the new declared times.
        paintCycleCell(row, cycleMonitor.isLate(rowKeyOf(idItem), std::nullopt));
    }
}

void ReceiveTab::onDisplayFilterChanged()
{
    for (int row = 0; row < rows->rowCount(); ++row) {
        const bool hide = !rowMatches(row);
        if (rows->isRowHidden(row) != hide)
            rows->setRowHidden(row, hide);
    }
}

// The interactions below are additions to the view: none of them changes the default look or
// the arrival order until the user asks for it.

namespace {

constexpr char kHighlightSetting[] = "messages/highlightChangedBytes";
constexpr char kRateSetting[] = "messages/rateColumn";

} // namespace

void ReceiveTab::setUpInteractions()
{
    viewClock.start();
    // The default clock gives milliseconds since the view started; setClock can replace it.
    clock = [this] { return viewClock.elapsed(); };
    // The delegate reads the strengths under its own role value, so both values have to be equal.
    static_assert(kChangedBytesRole == ChangedBytesDelegate::kStrengthsRole);
    rows->setItemDelegateForColumn(ColData, new ChangedBytesDelegate(rows));
    rows->setColumnHidden(ColRate, true);

    refreshTimer = new QTimer(this);
    refreshTimer->setInterval(kRefreshIntervalMs);
    // Created idle; updateRefreshTimer starts it only while a highlight, the Rate column or a sort
    // needs it.
    connect(refreshTimer, &QTimer::timeout, this, [this] { refresh(clock()); });

    QHeaderView *header = rows->horizontalHeader();
    header->setSectionsClickable(true);
    connect(header, &QHeaderView::sectionClicked, this, &ReceiveTab::onHeaderClicked);

    arrivalOrderAct = new QAction(tr("&Arrival Order"), this);
    arrivalOrderAct->setCheckable(true);
    arrivalOrderAct->setChecked(true);
    connect(arrivalOrderAct, &QAction::triggered, this, &ReceiveTab::restoreArrivalOrder);

    highlightAct = new QAction(tr("&Highlight Changed Bytes"), this);
    highlightAct->setCheckable(true);
    connect(highlightAct, &QAction::toggled, this, &ReceiveTab::setHighlightChangedBytes);

    rateAct = new QAction(tr("Rate"), this);
    rateAct->setCheckable(true);
    rateAct->setToolTip(tr("Frames per second over the last second"));
    connect(rateAct, &QAction::toggled, this, &ReceiveTab::setRateColumnVisible);

    columnsMenu = new QMenu(this);
    columnsMenu->addAction(rateAct);
    header->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(header, &QHeaderView::customContextMenuRequested, this, [this, header](QPoint pos) {
        columnsMenu->popup(header->viewport()->mapToGlobal(pos));
    });

    const QSettings settings;
    // Restoring through the setters checks the actions and shows the column the same way a user
    // choice does.
    setHighlightChangedBytes(settings.value(kHighlightSetting, false).toBool());
    setRateColumnVisible(settings.value(kRateSetting, false).toBool());
}

void ReceiveTab::setClock(Clock newClock)
{
    clock = std::move(newClock);
}

void ReceiveTab::noteInteractions(quint64 key, const CanMessage &msg)
{
    // Any frame can change a value the rows are sorted by, so a sorted view is marked stale.
    if (sortedBy >= 0)
        sortDirty = true;
    if (!highlightOn && !rateShown)
        return;
    // The clock is read only when highlights or rates are in use.
    const qint64 nowMs = clock();
    if (rateShown)
        activity.noteArrival(key, nowMs);
    // A remote request carries no data: the bytes shown stay those of the last data frame.
    if (highlightOn && !msg.isRemote())
        activity.noteData(key, msg.data(), msg.length(), nowMs);
}

void ReceiveTab::updateRefreshTimer()
{
    const bool needed = highlightOn || rateShown || sortedBy >= 0;
    if (needed && !refreshTimer->isActive())
        refreshTimer->start();
    else if (!needed)
        refreshTimer->stop();
}

void ReceiveTab::refresh(qint64 nowMs)
{
    if (highlightOn)
        refreshHighlights(nowMs);
    if (rateShown)
        refreshRates(nowMs);
    if (sortedBy >= 0 && sortDirty
        && (nowMs - lastSortMs >= kLiveSortIntervalMs || nowMs < lastSortMs)) {
        sortDirty = false;
        lastSortMs = nowMs;
        applyOrder(sortedBy, descending);
        const QModelIndex current = rows->currentIndex();
        // Keeps the current row in view after it moved, but only while it is selected.
        if (current.isValid() && rows->selectionModel()->isRowSelected(current.row(), QModelIndex()))
            rows->scrollTo(current, QAbstractItemView::EnsureVisible);
    }
}

void ReceiveTab::refreshHighlights(qint64 nowMs)
{
    // markedKeys returns a copy of the keys, so dropMarks inside the loop does not disturb the
    // iteration.
    for (const quint64 key : activity.markedKeys()) {
        const auto entry = rowEntries.constFind(key);
        QTableWidgetItem *item =
            entry == rowEntries.cend() ? nullptr : rows->item(positionOf(*entry), ColData);
        const QByteArray tint = activity.tint(key, nowMs);
        // Once the fade is over, the row is no longer visited; the empty tint below still clears
        // its item.
        if (tint.isEmpty())
            activity.dropMarks(key);
        // A missing role reads as an empty array, which equals an empty tint, so a cleared item is
        // not set again.
        if (item && item->data(kChangedBytesRole).toByteArray() != tint)
            item->setData(kChangedBytesRole, tint.isEmpty() ? QVariant() : QVariant(tint));
    }
}

void ReceiveTab::refreshRates(qint64 nowMs)
{
    for (auto it = rowEntries.cbegin(); it != rowEntries.cend(); ++it) {
        QTableWidgetItem *item = rows->item(positionOf(*it), ColRate);
        const QString text = QString::number(activity.rate(it.key(), nowMs));
        if (item && item->text() != text) {
            item->setText(text);
            // A changed rate makes a sort by Rate stale.
            if (sortedBy == ColRate)
                sortDirty = true;
        }
    }
}

// A checkable view choice set from code or from its action: true when it changed (and was saved).
bool ReceiveTab::takeChoice(QAction *action, bool &current, bool on, const QString &setting)
{
    // setChecked sends toggled back into the setter, which then finds the action already matching
    // and does the work once; this outer call returns false.
    if (action->isChecked() != on) {
        action->setChecked(on); // comes back here through toggled
        return false;
    }
    // The state is already in effect, for example after the action was checked from code.
    if (on == current)
        return false;
    current = on;
    QSettings().setValue(setting, on);
    return true;
}

void ReceiveTab::setHighlightChangedBytes(bool on)
{
    if (!takeChoice(highlightAct, highlightOn, on, kHighlightSetting))
        return;
    if (!on) {
        // Only marked rows can still carry a tint: refreshHighlights cleared the others when their
        // marks were dropped.
        for (const quint64 key : activity.markedKeys()) {
            const auto entry = rowEntries.constFind(key);
            if (entry == rowEntries.cend())
                continue;
            if (QTableWidgetItem *item = rows->item(positionOf(*entry), ColData))
                item->setData(kChangedBytesRole, QVariant());
        }
        activity.dropAllMarks();
    }
    updateRefreshTimer();
}

void ReceiveTab::setRateColumnVisible(bool on)
{
    if (!takeChoice(rateAct, rateShown, on, kRateSetting))
        return;
    rows->setColumnHidden(ColRate, !on);
    if (on) {
        // Arrivals were not counted while the column was hidden, so the rates start from 0 and
        // fill in.
        refreshRates(clock());
    } else {
        // Arrivals are only counted while the column shows; a sort by it would go stale.
        activity.dropArrivals();
        if (sortedBy == ColRate)
            restoreArrivalOrder();
    }
    updateRefreshTimer();
}

void ReceiveTab::onHeaderClicked(int column)
{
    // Clicking the sorted column again flips the direction; any other column starts ascending.
    sortByColumn(column, column == sortedBy ? !descending : false);
}

void ReceiveTab::sortByColumn(int column, bool descendingOrder)
{
    if (column < 0 || column >= ColumnCount)
        return;
    // applyOrder has to read the positions in the current mode, so sortedBy changes only after it.
    applyOrder(column, descendingOrder);
    sortedBy = column;
    descending = descendingOrder;
    sortDirty = false;
    lastSortMs = clock();
    QHeaderView *header = rows->horizontalHeader();
    header->setSortIndicator(column, descendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder);
    header->setSortIndicatorShown(true);
    arrivalOrderAct->setChecked(false);
    updateRefreshTimer();
}

void ReceiveTab::restoreArrivalOrder()
{
    // Checked before the early return, so the action shows arrival order even when it was already
    // in effect.
    arrivalOrderAct->setChecked(true);
    if (sortedBy < 0)
        return;
    // Column -1 orders by insertion, newest first, which is exactly what positionOf computes once
    // sortedBy is -1.
    applyOrder(-1, false);
    sortedBy = -1;
    descending = false;
    sortDirty = false;
    rows->horizontalHeader()->setSortIndicatorShown(false);
    updateRefreshTimer();
}

MessageSortKey ReceiveTab::sortKeyAt(int row, const RowEntry &entry) const
{
    const auto text = [&](int column) {
        const QTableWidgetItem *item = rows->item(row, column);
        return item ? item->text() : QString();
    };
    MessageSortKey key;
    if (const QTableWidgetItem *idItem = rows->item(row, ColId)) {
        key.id = idItem->data(kIdRole).toUInt();
        key.extended = idItem->data(kExtendedRole).toBool();
        key.bus = quint8(idItem->data(kBusRole).toUInt());
    }
    key.name = text(ColName);
    key.type = text(ColType);
    key.length = text(ColLength).toInt();
    key.data = text(ColData);
    bool measured = false;
    // "-" does not parse as a number, so cycleMs stays NaN and the row sorts after all measured
    // ones.
    const double cycle = text(ColCycle).toDouble(&measured);
    if (measured)
        key.cycleMs = cycle;
    // The count comes from the entry rather than from the cell text.
    key.count = entry.count;
    key.rate = text(ColRate).toInt();
    key.insertion = entry.insertion;
    return key;
}

void ReceiveTab::applyOrder(int column, bool descendingOrder)
{
    const int n = rows->rowCount();
    if (n == 0)
        return;
    // Positions are read in the current order, before the mode changes.
    QList<quint64> keyAt(n);
    QList<MessageSortKey> keys(n);
    for (auto it = rowEntries.cbegin(); it != rowEntries.cend(); ++it) {
        const int row = positionOf(*it);
        keyAt[row] = it.key();
        keys[row] = sortKeyAt(row, *it);
    }
    const QList<int> order = column < 0 ? messageArrivalOrder(keys)
                                        : messageRowOrder(keys, column, descendingOrder);
    bool moved = false;
    for (int p = 0; p < n; ++p) {
        // sortedRow is written for arrival order too, where positionOf does not read it.
        rowEntries[keyAt[order[p]]].sortedRow = p;
        moved = moved || order[p] != p;
    }
    if (!moved)
        return;

    // Selection and the current cell are saved by key, because every position may change.
    QSet<quint64> selected;
    for (const QModelIndex &index : rows->selectionModel()->selectedRows())
        selected.insert(keyAt[index.row()]);
    const QModelIndex current = rows->currentIndex();
    const quint64 currentKey = current.isValid() ? keyAt[current.row()] : 0;

    rows->setUpdatesEnabled(false);
    // takeItem empties every cell first, so setItem never finds an item already in the target
    // cell.
    QList<QTableWidgetItem *> taken(qsizetype(n) * ColumnCount);
    for (int row = 0; row < n; ++row) {
        for (int col = 0; col < ColumnCount; ++col)
            taken[row * ColumnCount + col] = rows->takeItem(row, col);
    }
    for (int p = 0; p < n; ++p) {
        for (int col = 0; col < ColumnCount; ++col) {
            // order[p] is the row's old position, so its items are found by that old position.
            if (QTableWidgetItem *item = taken[order[p] * ColumnCount + col])
                rows->setItem(p, col, item);
        }
        // Every item was just set at its final cell, so each row counts as freshly seated.
        rowEntries[keyAt[order[p]]].seatedAt = n;
    }
    // Hidden is a property of the position, not of the row: it is worked out again.
    for (int p = 0; p < n; ++p) {
        const bool hide = !rowMatches(p);
        if (rows->isRowHidden(p) != hide)
            rows->setRowHidden(p, hide);
    }
    QItemSelection selection;
    for (int p = 0; p < n; ++p) {
        const quint64 key = keyAt[order[p]];
        if (selected.contains(key))
            selection.select(rows->model()->index(p, 0), rows->model()->index(p, ColumnCount - 1));
        if (current.isValid() && key == currentKey)
            rows->selectionModel()->setCurrentIndex(rows->model()->index(p, current.column()),
                                                    QItemSelectionModel::NoUpdate);
    }
    rows->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    rows->setUpdatesEnabled(true);
}
