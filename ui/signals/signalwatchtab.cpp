/*
 * Shows a table of watched CAN signals and the latest decoded value of each. Frames reaching
 * onFrame or onFrames only copy their bytes into the LatestFrame kept in latest, keyed by
 * canMessageKey of identifier and extended flag. refreshValues runs on a timer, decodes those
 * bytes with the database's signal definitions and writes the row texts, but only while the widget
 * is visible. updateStatus trims latest to the messages of the watched entries and then calls
 * updateMultiplexing, which keeps a separate stored frame for each watched signal that a
 * multiplexor selects. Adding, removing, clearing and a database change all end in updateStatus,
 * so latest follows the entry list.
 */
#include "signalwatchtab.h"

#include "backend.h"
#include "signalrowtext.h"
#include "signaltooltip.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSet>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

// Column indices used by setText, setFont and setToolTip; ColumnCount must stay last because it is
// passed to setColumnCount as the number of columns.
enum Column { ColSignal = 0, ColMessage, ColValue, ColUnit, ColRaw, ColumnCount };

// Widths for the first four columns only; the Raw column gets no width because the last section
// stretches.
constexpr int kColumnWidths[] = {220, 200, 120, 70};
constexpr int kRowSpacing = 12;

} // namespace

SignalWatchTab::SignalWatchTab(QWidget *parent)
    : QWidget(parent),
      treeWidget(new QTreeWidget(this)),
      removeBtn(new QPushButton(tr("Remove"), this)),
      clearBtn(new QPushButton(tr("Clear"), this)),
      status(new QLabel(this)),
      refreshTimer(new QTimer(this))
{
    auto *layout = new QVBoxLayout(this);
    treeWidget->setColumnCount(ColumnCount);
    treeWidget->setHeaderLabels({tr("Signal"), tr("Message"), tr("Value"), tr("Unit"), tr("Raw")});
    treeWidget->setRootIsDecorated(false);
    treeWidget->setAlternatingRowColors(true);
    treeWidget->setSelectionBehavior(QAbstractItemView::SelectRows);
    treeWidget->setSelectionMode(QAbstractItemView::ExtendedSelection);
    treeWidget->setEditTriggers(QAbstractItemView::NoEditTriggers);
    treeWidget->setUniformRowHeights(true);
    treeWidget->header()->setStretchLastSection(true);
    // std::size gives 4 here, so columns 0 to 3 are sized.
    for (int c = 0; c < int(std::size(kColumnWidths)); ++c)
        treeWidget->setColumnWidth(c, kColumnWidths[c]);
    layout->addWidget(treeWidget, 1);

    auto *row = new QHBoxLayout;
    row->addWidget(removeBtn);
    row->addWidget(clearBtn);
    row->addSpacing(kRowSpacing);
    row->addWidget(status, 1);
    layout->addLayout(row);

    connect(removeBtn, &QPushButton::clicked, this, &SignalWatchTab::removeSelected);
    connect(clearBtn, &QPushButton::clicked, this, &SignalWatchTab::clearAll);
    connect(Backend::instance(), &Backend::dbcChanged, this, &SignalWatchTab::onDbcChanged);
    connect(refreshTimer, &QTimer::timeout, this, &SignalWatchTab::refreshValues);
    // The timer never stops; refreshValues returns at once while the tab is hidden.
    refreshTimer->start(kRefreshIntervalMs);
    // Starts with the empty-list text and with Remove and Clear disabled.
    updateStatus();
}

void SignalWatchTab::addSignal(quint32 canId, bool extended, const QString &signalName)
{
    // An entry is the same only with the same identifier, extended flag and signal name, so
    // standard and extended frames with equal identifiers are watched apart.
    const bool known = std::any_of(entries.cbegin(), entries.cend(), [&](const WatchEntry &e) {
        return e.identifier == canId && e.extended == extended && e.signalName == signalName;
    });
    if (known)
        return;

    WatchEntry entry;
    entry.identifier = canId;
    entry.extended = extended;
    entry.signalName = signalName;
    entry.messageName = Backend::instance()->messageName(canId, extended);
    // The item belongs to treeWidget; the entry keeps only a pointer, which removeSelected and
    // clearAll drop together with the item.
    entry.item = new QTreeWidgetItem(treeWidget);
    entry.item->setText(ColSignal, signalName);
    // The value stays kNoValueText until refreshValues finds a received frame of the message.
    entry.item->setText(ColValue, kNoValueText);
    const QFont mono = valueFont(treeWidget->font());
    entry.item->setFont(ColValue, mono);
    entry.item->setFont(ColRaw, mono);
    setMessageText(entry);
    setToolTips(entry);
    // Appending before updateStatus matters: updateStatus rebuilds latest from entries, which
    // gives a newly watched message an empty slot so onFrame starts storing its frames.
    entries.append(entry);
    updateStatus();
}

void SignalWatchTab::setMessageText(const WatchEntry &entry)
{
    entry.item->setText(ColMessage,
                        messageColumnText(entry.identifier, entry.extended, entry.messageName));
}

void SignalWatchTab::onFrame(const CanMessage &msg)
{
    // A remote request carries no data of its message, and an error frame none of any: the
    // values stay those of the last data frame.
    if (latest.isEmpty() || msg.isRemote() || msg.isErrorFrame())
        return;
    // Frames of messages that no entry watches find no slot and are ignored.
    const auto it = latest.find(canMessageKey(msg.id(), msg.isExtended()));
    if (it == latest.end())
        return;
    // The message's newest frame is stored whether or not it is multiplexed; signals that every
    // frame carries are decoded from this copy.
    store(*it, msg);
    // A multiplexed signal takes its value only from frames that carry it.
    const int n = std::min<int>(msg.length(), CanMessage::kMaxLength);
    // Each key of carried is the position of a watched, multiplexor-selected signal; only a frame
    // that carries it replaces its copy.
    for (auto carried = it->carried.begin(); carried != it->carried.end(); ++carried) {
        if (it->multiplexing.carries(carried.key(), msg.data(), n))
            store(*carried, msg);
    }
}

void SignalWatchTab::store(StoredFrame &frame, const CanMessage &msg)
{
    const int n = std::min<int>(msg.length(), CanMessage::kMaxLength);
    // Bytes beyond n keep whatever an earlier, longer frame left; length records how many bytes
    // are current.
    std::memcpy(frame.data.data(), msg.data(), size_t(n));
    frame.length = n;
    // received tells a real frame from the zero-filled default that updateStatus inserts for a
    // newly watched message.
    frame.received = true;
}

void SignalWatchTab::onFrames(const QList<CanMessage> &frames)
{
    // Skips the whole batch when nothing is watched.
    if (latest.isEmpty())
        return;
    for (const CanMessage &msg : frames)
        onFrame(msg);
}

void SignalWatchTab::refreshValues()
{
    // Hidden tab: nothing is decoded, and the rows catch up at the first tick after it is shown.
    if (!isVisible() || entries.isEmpty())
        return;
    const DbcDatabase &db = Backend::instance()->database();
    for (const WatchEntry &entry : std::as_const(entries)) {
        if (!entry.item)
            continue;
        const auto latestFrame = latest.constFind(canMessageKey(entry.identifier, entry.extended));
        // Rows of messages not yet received keep their current text.
        if (latestFrame == latest.cend() || !latestFrame->received)
            continue;
        const DbcSignal *sig = db.findSignal(entry.identifier, entry.extended, entry.signalName);
        // The signal is missing from the database now in use; the value says so and the unit is
        // blanked.
        if (!sig) {
            entry.item->setText(ColValue, tr("not in database"));
            entry.item->setText(ColUnit, QString());
            continue;
        }
        const StoredFrame *frame = &*latestFrame;
        // A multiplexed signal is decoded from the last frame that carried it, not from the
        // message's newest frame, which may carry another multiplexed signal.
        if (entry.selectedPos >= 0) {
            // Until a frame carries it, the row keeps its last value.
            const auto carried = latestFrame->carried.constFind(entry.selectedPos);
            if (carried == latestFrame->carried.cend() || !carried->received)
                continue;
            frame = &*carried;
        }
        bool ok = false;
        qint64 raw = 0;
        const double value = sig->decode(frame->data.data(), frame->length, &ok, &raw);
        // On a failed decode only the value text changes; unit and raw keep their earlier text.
        if (!ok) {
            entry.item->setText(ColValue, tr("short frame"));
            continue;
        }
        entry.item->setText(ColValue, sig->formatValue(value, raw));
        entry.item->setText(ColUnit, sig->unit);
        // The raw bytes are those of the frame just decoded, so for a multiplexed signal they come
        // from its carried frame.
        entry.item->setText(ColRaw, canDataText(frame->data.data(), frame->length));
    }
}

void SignalWatchTab::onDbcChanged()
{
    for (WatchEntry &entry : entries) {
        // The new database may name the message differently or not know it.
        entry.messageName = Backend::instance()->messageName(entry.identifier, entry.extended);
        setMessageText(entry);
        setToolTips(entry);
    }
    // Multiplexing is rebuilt from the new database before refreshValues so each row decodes from
    // the right stored frame.
    updateMultiplexing();
    refreshValues();
    updateStatus();
}

void SignalWatchTab::updateStatus()
{
    // Each watched message keeps its stored frame, a newly watched one gets a default LatestFrame,
    // and messages no longer watched are dropped: removing the last signal of a message lowers
    // storedFrameCount by one.
    QHash<quint64, LatestFrame> kept;
    for (const WatchEntry &entry : std::as_const(entries)) {
        const quint64 k = canMessageKey(entry.identifier, entry.extended);
        if (!kept.contains(k))
            kept.insert(k, latest.value(k));
    }
    latest = std::move(kept);
    // New LatestFrame slots have no multiplexing yet, and dropped entries may leave unneeded
    // carried frames; both are put right here.
    updateMultiplexing();

    const bool any = !entries.isEmpty();
    removeBtn->setEnabled(any);
    clearBtn->setEnabled(any);
    if (any) {
        // latest was just rebuilt from entries, so its size is the number of distinct messages:
        // three signals from two messages read "3 signal(s) from 2 message(s)".
        status->setText(tr("%1 signal(s) from %2 message(s)").arg(entries.size()).arg(latest.size()));
    } else if (Backend::instance()->hasDatabase()) {
        status->setText(tr("Nothing watched — pick signals on the DBC tab and add them here."));
    } else {
        status->setText(tr("Nothing watched — load a database on the DBC tab first."));
    }
}

void SignalWatchTab::updateMultiplexing()
{
    const DbcDatabase &db = Backend::instance()->database();
    // Per message key, the carried frames to keep, by signal position; every message in latest
    // starts with an empty map.
    QHash<quint64, QHash<qsizetype, StoredFrame>> needed;
    for (auto it = latest.begin(); it != latest.end(); ++it) {
        // The key is read back as identifier in its low 32 bits and extended flag above them, so
        // this must match canMessageKey.
        const DbcMessage *msg = db.findMessage(quint32(it.key()), it.key() >> 32);
        // A message unknown to the database gets a default MessageMultiplexing.
        it->multiplexing = msg ? MessageMultiplexing(*msg) : MessageMultiplexing();
        needed.insert(it.key(), {});
    }
    for (WatchEntry &entry : entries) {
        const quint64 k = canMessageKey(entry.identifier, entry.extended);
        const DbcMessage *msg = db.findMessage(entry.identifier, entry.extended);
        const qsizetype pos = msg ? msg->signalPosition(entry.signalName) : -1;
        const auto frame = latest.constFind(k);
        const bool selected =
            frame != latest.cend()
            && frame->multiplexing.carriageOf(pos) == MessageMultiplexing::Carriage::BySelector;
        // Only signals selected by a multiplexor get a position; the others read the message's
        // newest frame.
        entry.selectedPos = selected ? pos : -1;
        if (selected)
            needed[k].insert(pos, frame->carried.value(pos, StoredFrame{}));
    }
    // Replacing carried drops the frames of positions no longer watched.
    for (auto it = latest.begin(); it != latest.end(); ++it)
        it->carried = needed.value(it.key());
}

void SignalWatchTab::setToolTips(const WatchEntry &entry)
{
    const DbcMessage *msg =
        Backend::instance()->database().findMessage(entry.identifier, entry.extended);
    const DbcSignal *sig = msg ? msg->findSignal(entry.signalName) : nullptr;
    // An unknown message or signal clears the tooltip.
    entry.item->setToolTip(ColSignal, sig ? signalToolTip(*msg, *sig) : QString());
    entry.item->setToolTip(ColMessage, msg ? messageToolTip(*msg) : QString());
}

void SignalWatchTab::removeSelected()
{
    // The selection is copied first because deleting items changes it.
    const QList<QTreeWidgetItem *> selected = treeWidget->selectedItems();
    for (QTreeWidgetItem *item : selected) {
        // The entry goes before its item is deleted, so no entry points to a deleted item.
        entries.removeIf([item](const WatchEntry &e) { return e.item == item; });
        delete item;
    }
    updateStatus();
}

void SignalWatchTab::clearAll()
{
    entries.clear();
    // clear deletes every item, matching the emptied entry list.
    treeWidget->clear();
    // With no entries, updateStatus also empties latest.
    updateStatus();
}
