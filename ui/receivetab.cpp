#include "receivetab.h"

#include "backend.h"

#include "columnwidth.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

constexpr int kIdRole = Qt::UserRole;
constexpr int kExtendedRole = Qt::UserRole + 1;
constexpr int kFlagsRole = Qt::UserRole + 2;

constexpr int kColumnWidths[] = {90, 150, 60, 60, 280, 80};

const QColor kErrorColour(255, 200, 200);
const QColor kReceivedColour(230, 255, 230);
const QColor kTransmittedColour(255, 240, 230);

int flagsOf(const CanMessage &msg)
{
    return (msg.isRx() ? 0 : ReceiveTab::FlagTransmitted) | (msg.isFd() ? ReceiveTab::FlagFd : 0)
           | (msg.isRemote() ? ReceiveTab::FlagRemote : 0)
           | (msg.isErrorFrame() ? ReceiveTab::FlagError : 0);
}

QColor colourOf(const CanMessage &msg)
{
    if (msg.isErrorFrame())
        return kErrorColour;
    return msg.isRx() ? kReceivedColour : kTransmittedColour;
}

} // namespace

ReceiveTab::ReceiveTab(Backend *hub, QWidget *parent)
    : QWidget(parent), backend(hub), rows(new QTableWidget(this))
{
    rows->setColumnCount(ColumnCount);
    rows->setHorizontalHeaderLabels({tr("CAN-ID"), tr("Name"), tr("Type"), tr("Length"), tr("Data"),
                                     tr("Cycle Time"), tr("Count")});
    for (int col = 0; col < int(std::size(kColumnWidths)); ++col)
        setFittingColumnWidth(rows, col, kColumnWidths[col]);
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
    if (backend) {
        connect(backend, &Backend::dbcChanged, this, &ReceiveTab::onDbcChanged);
        connect(backend, &Backend::displayFilterChanged, this, &ReceiveTab::onDisplayFilterChanged);
    }
}

QString ReceiveTab::typeText(const CanMessage &msg)
{
    if (msg.isRemote())
        return QStringLiteral("RTR");
    if (msg.isFd())
        return msg.isBrs() ? QStringLiteral("FD+BRS") : QStringLiteral("FD");
    return QStringLiteral("2.0");
}

QString ReceiveTab::dataText(const CanMessage &msg)
{
    if (msg.isRemote())
        return {};
    return canDataText(msg.data(), msg.length());
}

int ReceiveTab::rowOf(quint32 id, bool extended) const
{
    const auto it = rowEntries.constFind(rowKey(id, extended));
    return it == rowEntries.cend() ? -1 : rows->rowCount() - 1 - it->insertion;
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
    if (countsTowardsBus)
        Q_EMIT messageAdded(msg.isRx());
    showFrame(msg);
}

void ReceiveTab::updateFromMessages(const QList<CanMessage> &frames)
{
    qsizetype rx = 0;
    for (const CanMessage &msg : frames)
        rx += msg.isRx() ? 1 : 0;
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
    const auto entry = rowEntries.find(rowKey(msg.id(), msg.isExtended()));
    if (entry != rowEntries.end()) {
        row = rows->rowCount() - 1 - entry->insertion;
        if (entry->seatedAt != rows->rowCount()) {
            reseatRow(row);
            entry->seatedAt = rows->rowCount();
        }
        rows->item(row, ColType)->setText(type);
        rows->item(row, ColLength)->setText(length);
        rows->item(row, ColData)->setText(data);
        const qint64 previous = entry->timestampUs;
        if (previous > 0) {
            rows->item(row, ColCycle)
                ->setText(QString::number((timestamp - previous) / 1000.0, 'f', 6));
        }
        entry->timestampUs = timestamp;
        rows->item(row, ColCount)->setText(QString::number(++entry->count));
        QTableWidgetItem *idItem = rows->item(row, ColId);
        if (idItem->background().color() != colour)
            setRowBackground(row, colour);
        idItem->setData(kFlagsRole, flags);
    } else {
        const quint32 id = msg.id();
        const bool extended = msg.isExtended();
        const int insertion = rows->rowCount();
        rows->insertRow(0);
        rowEntries.insert(rowKey(id, extended),
                          RowEntry{insertion, rows->rowCount(), timestamp, 1});
        row = 0;
        auto *idItem = new QTableWidgetItem(canIdText(id, extended));
        idItem->setData(kIdRole, id);
        idItem->setData(kExtendedRole, extended);
        idItem->setData(kFlagsRole, flags);
        rows->setItem(0, ColId, idItem);
        rows->setItem(0, ColName,
                      new QTableWidgetItem(backend ? backend->messageName(id, extended) : QString()));
        rows->setItem(0, ColType, new QTableWidgetItem(type));
        rows->setItem(0, ColLength, new QTableWidgetItem(length));
        rows->setItem(0, ColData, new QTableWidgetItem(data));
        rows->setItem(0, ColCycle, new QTableWidgetItem(QStringLiteral("-")));
        rows->setItem(0, ColCount, new QTableWidgetItem(QStringLiteral("1")));
        setRowBackground(0, colour);
    }
    const bool hide = !rowMatches(row);
    if (rows->isRowHidden(row) != hide)
        rows->setRowHidden(row, hide);
}

bool ReceiveTab::rowMatches(int row) const
{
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
    return backend->displayFilter().matches(key);
}

void ReceiveTab::clear()
{
    rows->setRowCount(0);
    rowEntries.clear();
    Q_EMIT cleared();
}

void ReceiveTab::onDbcChanged()
{
    for (int row = 0; row < rows->rowCount(); ++row) {
        const QTableWidgetItem *idItem = rows->item(row, ColId);
        QTableWidgetItem *nameItem = rows->item(row, ColName);
        if (!idItem || !nameItem)
            continue;
        nameItem->setText(backend->messageName(idItem->data(kIdRole).toUInt(),
                                               idItem->data(kExtendedRole).toBool()));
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
