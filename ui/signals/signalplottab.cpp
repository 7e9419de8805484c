/*
 * A tab that plots decoded signal values over time and lists the plotted signals with their latest
 * values. addSignal adds a series to the plot widget and a row to the list, then
 * updateSubscriptions keeps one frame queue per distinct message. Frames handed to onFrame and
 * onFrames are copied into those fixed-size rings. The tick timer drains them, decodes each
 * plotted signal through the loaded database and adds points in seconds since t0 to the plot. A
 * step back in a message's timestamps or a jump restarts the time axis. Controls set the window,
 * range, pausing and visibility. suppressItemChanged keeps the tab's own row edits from reaching
 * onItemChanged.
 */
#include "signalplottab.h"

#include "backend.h"
#include "messagemultiplexing.h"
#include "signalplotwidget.h"
#include "signalrowtext.h"
#include "signaltooltip.h"
#include "theme.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <vector>

namespace {

// ColumnCount counts the columns, so it must stay last.
enum Column { ColSignal = 0, ColMessage, ColValue, ColUnit, ColumnCount };

// Widths of the first three columns; the unit column stretches to the rest.
constexpr int kColumnWidths[] = {170, 150, 100};
constexpr int kRowSpacing = 12;
constexpr int kPlotStretch = 4;
constexpr int kListStretch = 1;
constexpr double kRangeLimit = 1e9;
constexpr int kRangeDecimals = 3;
constexpr double kInitialLower = 0.0;
constexpr double kInitialUpper = 100.0;
// Indexes kWindowChoices.
constexpr int kInitialWindowIndex = 3;   // 10 s
constexpr int kValueDigits = 6;
// Significant digits a plotted point keeps (points are single precision).
constexpr int kPointDigits = 7;
constexpr double kUsPerSecond = 1'000'000.0;

// The seconds are whole numbers; onWindowZoomed compares zoomed spans against them exactly.
struct WindowChoice
{
    const char *text;
    int seconds;
};
constexpr WindowChoice kWindowChoices[] = {
    {"1 s", 1}, {"2 s", 2}, {"5 s", 5}, {"10 s", 10}, {"30 s", 30}, {"60 s", 60},
};

// Indexed by seriesColour modulo kColourCount.
constexpr QRgb kSeriesColours[SignalPlotTab::kColourCount] = {
    0x1F77B4, 0xD62728, 0x2CA02C, 0xFF7F0E, 0x9467BD, 0x17BECF, 0x8C564B, 0xE377C2,
};

} // namespace

// The plot, list and buttons start without a parent and take one when the splitter and layouts
// adopt them.
SignalPlotTab::SignalPlotTab(QWidget *parent)
    : QWidget(parent),
      windowChoice(new QComboBox(this)),
      autoScaleCheck(new QCheckBox(tr("Auto scale"), this)),
      lower(new QDoubleSpinBox(this)),
      upper(new QDoubleSpinBox(this)),
      pauseBtn(new QPushButton(tr("Pause"), this)),
      cursor(new QLabel(this)),
      plot(new SignalPlotWidget),
      list(new QTreeWidget),
      removeBtn(new QPushButton(tr("Remove"))),
      clearBtn(new QPushButton(tr("Clear"))),
      status(new QLabel(this)),
      tickTimer(new QTimer(this))
{
    auto *layout = new QVBoxLayout(this);

    auto *controls = new QHBoxLayout;
    controls->addWidget(new QLabel(tr("Window:"), this));
    for (const WindowChoice &choice : kWindowChoices)
        windowChoice->addItem(tr(choice.text));
    // Set before the connections below, so onWindowChanged does not run; the window is handed to
    // the plot explicitly at the end.
    windowChoice->setCurrentIndex(kInitialWindowIndex);
    controls->addWidget(windowChoice);
    controls->addSpacing(kRowSpacing);
    autoScaleCheck->setChecked(true);
    controls->addWidget(autoScaleCheck);
    // The range boxes start disabled because auto scale starts on. Without keyboard tracking, a
    // half-typed value is not applied.
    for (QDoubleSpinBox *box : {lower, upper}) {
        box->setRange(-kRangeLimit, kRangeLimit);
        box->setDecimals(kRangeDecimals);
        box->setEnabled(false);
        box->setKeyboardTracking(false);
    }
    lower->setValue(kInitialLower);
    upper->setValue(kInitialUpper);
    controls->addWidget(lower);
    controls->addWidget(new QLabel(tr("to"), this));
    controls->addWidget(upper);
    controls->addSpacing(kRowSpacing);
    pauseBtn->setCheckable(true);
    pauseBtn->setStyleSheet(buttonStyle(ButtonBlue));
    controls->addWidget(pauseBtn);
    controls->addStretch();
    cursor->setStyleSheet(QStringLiteral("color: %1;").arg(QStringLiteral("#757575")));
    controls->addWidget(cursor);
    layout->addLayout(controls);

    auto *splitter = new QSplitter(Qt::Horizontal, this);
    splitter->addWidget(plot);
    auto *side = new QWidget;
    auto *sideLayout = new QVBoxLayout(side);
    sideLayout->setContentsMargins(0, 0, 0, 0);
    list->setColumnCount(ColumnCount);
    list->setHeaderLabels({tr("Signal"), tr("Message"), tr("Value"), tr("Unit")});
    list->setRootIsDecorated(false);
    list->setAlternatingRowColors(true);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setUniformRowHeights(true);
    list->header()->setStretchLastSection(true);
    for (int c = 0; c < int(std::size(kColumnWidths)); ++c)
        list->setColumnWidth(c, kColumnWidths[c]);
    sideLayout->addWidget(list, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(removeBtn);
    buttons->addWidget(clearBtn);
    buttons->addStretch();
    sideLayout->addLayout(buttons);
    splitter->addWidget(side);
    splitter->setStretchFactor(0, kPlotStretch);
    splitter->setStretchFactor(1, kListStretch);
    layout->addWidget(splitter, 1);
    layout->addWidget(status);

    // Spin box edits act only on editingFinished, the other controls on every change.
    connect(windowChoice, &QComboBox::currentIndexChanged, this, &SignalPlotTab::onWindowChanged);
    connect(autoScaleCheck, &QCheckBox::toggled, this, &SignalPlotTab::onAutoScaleToggled);
    connect(lower, &QDoubleSpinBox::editingFinished, this, &SignalPlotTab::onYRangeChanged);
    connect(upper, &QDoubleSpinBox::editingFinished, this, &SignalPlotTab::onYRangeChanged);
    connect(pauseBtn, &QPushButton::toggled, this, &SignalPlotTab::onPauseToggled);
    connect(plot, &SignalPlotWidget::cursorMoved, this, &SignalPlotTab::onCursorMoved);
    connect(list, &QTreeWidget::itemChanged, this, &SignalPlotTab::onItemChanged);
    connect(removeBtn, &QPushButton::clicked, this, &SignalPlotTab::removeSelected);
    connect(clearBtn, &QPushButton::clicked, this, &SignalPlotTab::clearAll);
    // A new database changes names, units and decoding, and onDbcChanged clears the held data.
    connect(Backend::instance(), &Backend::dbcChanged, this, &SignalPlotTab::onDbcChanged);
    connect(Backend::instance(), &Backend::beginMeasurement, this,
            &SignalPlotTab::onMeasurementChanged);
    connect(Backend::instance(), &Backend::endMeasurement, this,
            &SignalPlotTab::onMeasurementChanged);
    connect(tickTimer, &QTimer::timeout, this, &SignalPlotTab::tick);
    // Frames only queue in onFrame; decoding and drawing happen at this interval in tick.
    tickTimer->start(kTickIntervalMs);

    // Matches the initial combo index, since the change signal was not connected yet when it was
    // set.
    plot->setWindow(kWindowChoices[kInitialWindowIndex].seconds);
    // Reorders the outer layout built above, so it has to run after it.
    setUpPlotInteractions();
    updateSubscriptions();
}

// Additions to the specified controls: the Separate axes switch, the window box following the
// wheel zoom, and a double-click resuming the live picture. The switch shares the status line's
// row, at its right end: the control row already needs most of a narrow window's width once
// the cursor read-out shows.
void SignalPlotTab::setUpPlotInteractions()
{
    separateAxesCheck = new QCheckBox(tr("Separate axes"), this);
    separateAxesCheck->setToolTip(tr("Draw each signal in its own lane with its own value axis"));
    // The layout installed on this widget in the constructor is a QVBoxLayout.
    auto *outer = qobject_cast<QVBoxLayout *>(layout());
    const int statusAt = outer->indexOf(status);
    outer->removeWidget(status);
    auto *bottom = new QHBoxLayout;
    bottom->addWidget(status, 1);
    bottom->addSpacing(kRowSpacing);
    bottom->addWidget(separateAxesCheck);
    // The status label goes back at its old index, now inside a row that also holds the checkbox.
    outer->insertLayout(statusAt, bottom);
    connect(separateAxesCheck, &QCheckBox::toggled, plot, &SignalPlotWidget::setSeparateAxes);
    connect(plot, &SignalPlotWidget::windowZoomed, this, &SignalPlotTab::onWindowZoomed);
    connect(plot, &SignalPlotWidget::liveRequested, this, &SignalPlotTab::onLiveRequested);
}

void SignalPlotTab::onWindowZoomed(double seconds)
{
    // A zoomed span that is not one of the choices shows as one more item after them, which
    // onWindowChanged ignores; picking a choice again removes it.
    constexpr int kZoomedIndex = int(std::size(kWindowChoices));
    // With signals blocked, no change of index reaches onWindowChanged, which would otherwise set
    // the plot window again to the choice.
    const QSignalBlocker blocker(windowChoice);
    for (int i = 0; i < kZoomedIndex; ++i) {
        // An exact match only: 10.0 selects "10 s", while 12.5 falls through to the extra item.
        if (kWindowChoices[i].seconds == seconds) {
            windowChoice->setCurrentIndex(i);
            if (windowChoice->count() > kZoomedIndex)
                windowChoice->removeItem(kZoomedIndex);
            return;
        }
    }
    // Three significant digits: 12.5 shows "12.5 s", 0.125 shows "0.125 s" and 16 shows "16 s".
    const QString text = tr("%1 s").arg(QString::number(seconds, 'g', 3));
    if (windowChoice->count() > kZoomedIndex)
        windowChoice->setItemText(kZoomedIndex, text);
    else
        windowChoice->addItem(text);
    windowChoice->setCurrentIndex(kZoomedIndex);
}

void SignalPlotTab::onLiveRequested()
{
    // Unchecking emits toggled only when the button was checked, and onPauseToggled then resumes
    // the plot.
    pauseBtn->setChecked(false);
}

SignalPlotTab::~SignalPlotTab() = default;

// In the order the signals were added.
QList<SignalPlotTab::PlottedSignal> SignalPlotTab::plottedSignals() const
{
    QList<PlottedSignal> out;
    out.reserve(entries.size());
    for (const PlotEntry &entry : entries)
        out.append({ entry.identifier, entry.extended, entry.signalName });
    return out;
}

// The counter keeps growing as signals are added, and the modulo cycles the colours.
QColor SignalPlotTab::seriesColour(int counter)
{
    return QColor::fromRgb(kSeriesColours[counter % kColourCount]);
}

QString SignalPlotTab::unitOf(quint32 id, bool extended, const QString &signalName) const
{
    const DbcSignal *sig = Backend::instance()->database().findSignal(id, extended, signalName);
    // An unknown signal gets an empty unit.
    return sig ? sig->unit : QString();
}

void SignalPlotTab::setValueFormat(const PlotEntry &entry)
{
    // As many decimals as the factor and offset need, the way every view writes the signal;
    // float signals in general notation, to the precision a plotted point keeps.
    const DbcSignal *sig = Backend::instance()->database().findSignal(
        entry.identifier, entry.extended, entry.signalName);
    // With no database signal the plot falls back to general notation with kValueDigits.
    if (!sig)
        plot->setSeriesFormat(entry.seriesId, -1, kValueDigits);
    else if (sig->valueType == SignalValueType::Integer)
        plot->setSeriesFormat(entry.seriesId, sig->decimals());
    else
        plot->setSeriesFormat(entry.seriesId, -1, kPointDigits);
}

void SignalPlotTab::setMessageText(const PlotEntry &entry)
{
    entry.item->setText(ColMessage,
                        messageColumnText(entry.identifier, entry.extended, entry.messageName));
}

void SignalPlotTab::addSignal(quint32 canId, bool extended, const QString &signalName)
{
    // The same signal of the same message is plotted once; a second add does nothing.
    const bool known = std::any_of(entries.cbegin(), entries.cend(), [&](const PlotEntry &e) {
        return e.identifier == canId && e.extended == extended && e.signalName == signalName;
    });
    if (known)
        return;

    const QString unit = unitOf(canId, extended, signalName);
    const QColor colour = seriesColour(colourCounter);
    // Removing a signal does not step the counter back, so colours repeat only after wrapping or
    // clearAll.
    ++colourCounter;

    PlotEntry entry;
    entry.identifier = canId;
    entry.extended = extended;
    entry.signalName = signalName;
    entry.messageName = Backend::instance()->messageName(canId, extended);
    entry.seriesId = plot->addSeries(signalName, unit, colour);
    setValueFormat(entry);

    // Setting up the row must not run onItemChanged.
    suppressItemChanged = true;
    entry.item = new QTreeWidgetItem;
    entry.item->setFlags(entry.item->flags() | Qt::ItemIsUserCheckable);
    entry.item->setText(ColSignal, signalName);
    entry.item->setCheckState(ColSignal, Qt::Checked);
    entry.item->setForeground(ColSignal, colour);
    entry.item->setText(ColValue, kNoValueText);
    entry.item->setFont(ColValue, valueFont(list->font()));
    entry.item->setText(ColUnit, unit);
    // The series id stored on the row is how onItemChanged finds the series again.
    entry.item->setData(ColSignal, Qt::UserRole, entry.seriesId);
    setMessageText(entry);
    setToolTips(entry);
    list->addTopLevelItem(entry.item);
    suppressItemChanged = false;

    entries.append(entry);
    // Creates the message's queue if it is the first signal plotted from it.
    updateSubscriptions();
}

void SignalPlotTab::updateSubscriptions()
{
    // The map is rebuilt: one queue per distinct message among the entries, with the first entry
    // of a message deciding.
    std::unordered_map<quint64, FrameQueue> kept;
    for (const PlotEntry &entry : std::as_const(entries)) {
        const quint64 k = canMessageKey(entry.identifier, entry.extended);
        if (kept.count(k))
            continue;
        const auto old = queues.find(k);
        if (old != queues.end()) {
            // An existing queue is moved across with its pending frames, dropped count and last
            // timestamp.
            kept.emplace(k, std::move(old->second));
            continue;
        }
        FrameQueue queue;
        queue.identifier = entry.identifier;
        queue.extended = entry.extended;
        // A new message gets a fresh ring of kQueueCells cells.
        queue.cells = std::make_unique<FrameCell[]>(kQueueCells);
        kept.emplace(k, std::move(queue));
    }
    // Queues of messages no longer plotted are dropped here with any frames still waiting.
    queues = std::move(kept);

    const bool any = !entries.isEmpty();
    removeBtn->setEnabled(any);
    clearBtn->setEnabled(any);
    updateStatus();
}

void SignalPlotTab::onFrame(const CanMessage &msg)
{
    // Remote and error frames carry no signal data.
    if (queues.empty() || msg.isRemote() || msg.isErrorFrame())
        return;
    const auto it = queues.find(canMessageKey(msg.id(), msg.isExtended()));
    if (it == queues.end())
        return;
    FrameQueue &queue = it->second;
    FrameCell &cell = queue.cells[queue.head];
    // The copy stops at CanMessage::kMaxLength bytes.
    const quint8 n = std::min<quint8>(msg.length(), CanMessage::kMaxLength);
    cell.timestampUs = qint64(msg.timestampUs());
    cell.length = n;
    std::memcpy(cell.data, msg.data(), n);
    // When the ring is full, head keeps advancing over the oldest cell; count stays at capacity
    // and the loss is counted in dropped.
    queue.head = (queue.head + 1) % kQueueCells;
    if (queue.count < kQueueCells)
        ++queue.count;
    else
        ++queue.dropped;
}

void SignalPlotTab::onFrames(const QList<CanMessage> &frames)
{
    if (queues.empty())
        return;
    for (const CanMessage &msg : frames)
        onFrame(msg);
}

void SignalPlotTab::tick()
{
    if (entries.isEmpty())
        return;

    const DbcDatabase &db = Backend::instance()->database();
    std::vector<PlotTarget> targets;
    bool added = false;
    for (auto &[k, queue] : queues) {
        if (queue.count == 0)
            continue;
        // The oldest waiting cell: with head 2, count 5 and 8 cells it is cell 5.
        const int first = (queue.head - queue.count + kQueueCells) % kQueueCells;
        const int n = queue.count;
        // Paused, the points are still added: the picture stands still, the data does not.
        queue.count = 0;
        const DbcMessage *msg = db.findMessage(queue.identifier, queue.extended);
        if (!msg)
            continue;
        const MessageMultiplexing multiplexing(*msg);
        collectTargets(k, *msg, multiplexing, targets);
        if (targets.empty())
            continue;

        for (int i = 0; i < n; ++i) {
            const FrameCell &cell = queue.cells[(first + i) % kQueueCells];
            const qint64 ts = cell.timestampUs;
            // Queues are drained one message at a time in map order, so stamps across messages
            // arrive out of order. Only a step back within one message's own frames counts.
            const bool backwards = queue.decodedAny && ts < queue.lastStampUs;
            if (!haveT0) {
                t0 = ts;
                newestTimestampUs = ts;
                haveT0 = true;
            } else if (backwards || ts - newestTimestampUs > kJumpLimitUs) {
                restartTimeAxis(ts);
            } else {
                newestTimestampUs = std::max(newestTimestampUs, ts);
            }
            queue.lastStampUs = ts;
            queue.decodedAny = true;
            // Points are single precision, so times close to t0 keep the most resolution: near
            // 1000 s the spacing is about 61 µs.
            const float t = float(double(ts - t0) / kUsPerSecond);
            for (const auto &[seriesId, sig, selectedPos] : targets) {
                // A multiplexed signal has no point from a frame that carries another one.
                if (selectedPos >= 0 && !multiplexing.carries(selectedPos, cell.data, cell.length))
                    continue;
                bool ok = false;
                const double value = sig->decode(cell.data, cell.length, &ok);
                if (ok) {
                    plot->addPoint(seriesId, t, float(value));
                    added = true;
                }
            }
        }
    }
    // The plot is redrawn only when a point was added.
    if (added)
        plot->refresh();

    // A series without points (after a database change or a time jump cleared the curves)
    // keeps the row's last value: the em dash stands only until the first point.
    suppressItemChanged = true;
    for (const PlotEntry &entry : std::as_const(entries)) {
        if (plot->pointCount(entry.seriesId) > 0)
            entry.item->setText(ColValue,
                                plot->valueText(entry.seriesId, plot->lastValue(entry.seriesId)));
    }
    suppressItemChanged = false;
    updateStatus();
}

void SignalPlotTab::collectTargets(quint64 key, const DbcMessage &msg,
                                   const MessageMultiplexing &multiplexing,
                                   std::vector<PlotTarget> &targets) const
{
    // The same vector is reused for each message, so it is emptied first.
    targets.clear();
    for (const PlotEntry &entry : std::as_const(entries)) {
        if (canMessageKey(entry.identifier, entry.extended) != key)
            continue;
        const qsizetype pos = msg.signalPosition(entry.signalName);
        // A signal the message no longer has, for example after a database change, yields no
        // target.
        if (pos < 0)
            continue;
        const bool selected =
            multiplexing.carriageOf(pos) == MessageMultiplexing::Carriage::BySelector;
        // Stores a pointer into msg.signals, valid only while this message of the database is in
        // use during the tick.
        targets.push_back({entry.seriesId, &msg.signals.at(pos), selected ? pos : -1});
    }
}

void SignalPlotTab::setToolTips(const PlotEntry &entry)
{
    const DbcMessage *msg =
        Backend::instance()->database().findMessage(entry.identifier, entry.extended);
    // Without the message or signal in the database, the tooltips are cleared.
    const DbcSignal *sig = msg ? msg->findSignal(entry.signalName) : nullptr;
    entry.item->setToolTip(ColSignal, sig ? signalToolTip(*msg, *sig) : QString());
    entry.item->setToolTip(ColMessage, msg ? messageToolTip(*msg) : QString());
}

void SignalPlotTab::updateStatus()
{
    if (entries.isEmpty()) {
        status->setText(Backend::instance()->hasDatabase()
                            ? tr("Nothing plotted — pick signals on the DBC tab and add them here.")
                            : tr("Nothing plotted — load a database on the DBC tab first."));
        return;
    }
    // Sums over all series, the hidden ones included.
    qint64 points = 0;
    for (const PlotEntry &entry : std::as_const(entries))
        points += plot->pointCount(entry.seriesId);
    quint64 dropped = 0;
    for (const auto &[k, queue] : queues)
        dropped += queue.dropped;
    QString text = tr("%1 signal(s) from %2 message(s), %3 points held")
                       .arg(entries.size())
                       .arg(qulonglong(queues.size()))
                       .arg(points);
    // The dropped counts accumulate per queue and are reset only when a queue is recreated.
    if (dropped > 0)
        text += tr("  —  %1 frame(s) not plotted, arriving faster than they could be decoded")
                    .arg(dropped);
    status->setText(text);
}

void SignalPlotTab::onDbcChanged()
{
    suppressItemChanged = true;
    // Names, tooltips, units and formats are refreshed from the new database for every row.
    for (PlotEntry &entry : entries) {
        entry.messageName = Backend::instance()->messageName(entry.identifier, entry.extended);
        setMessageText(entry);
        setToolTips(entry);
        entry.item->setText(ColUnit, unitOf(entry.identifier, entry.extended, entry.signalName));
        setValueFormat(entry);
    }
    suppressItemChanged = false;
    // Points decoded with the old database are discarded, and the next decoded frame becomes the
    // new t0.
    plot->clearData();
    unsetTimeOrigin();
    updateStatus();
}

void SignalPlotTab::unsetTimeOrigin()
{
    // Each queue forgets its last stamp too, so the first frame afterwards is not compared with a
    // stamp from before.
    haveT0 = false;
    for (auto &[k, queue] : queues)
        queue.decodedAny = false;
}

void SignalPlotTab::restartTimeAxis(qint64 stampUs)
{
    // The old points lie on the old axis and are cleared before the origin moves.
    plot->clearData();
    // Every message's last frame belongs to the old axis and is forgotten: another message's
    // first frame of a replay played again is older than it, and must not restart the axis
    // a second time.
    unsetTimeOrigin();
    t0 = stampUs;
    newestTimestampUs = stampUs;
    haveT0 = true;
}

void SignalPlotTab::onMeasurementChanged()
{
    // Connecting or disconnecting: the frames still waiting belong to the time before, and the
    // curves do not join across the time in between.
    tick();
    // The gap goes in after the drained frames, so it falls between them and the first frame after
    // the change.
    plot->addGap();
}

void SignalPlotTab::onItemChanged(QTreeWidgetItem *item, int column)
{
    // Only the check box column drives visibility; rows being filled in by the tab itself are
    // ignored.
    if (suppressItemChanged || column != ColSignal || !item)
        return;
    plot->setSeriesVisible(item->data(ColSignal, Qt::UserRole).toInt(),
                           item->checkState(ColSignal) == Qt::Checked);
}

void SignalPlotTab::onWindowChanged(int index)
{
    // An index past the choices is the zoomed span's extra item, and the plot already has that
    // window.
    if (index < 0 || index >= int(std::size(kWindowChoices)))
        return;
    plot->setWindow(kWindowChoices[index].seconds);
    // The zoomed span's item goes once a choice is picked.
    if (windowChoice->count() > int(std::size(kWindowChoices))) {
        const QSignalBlocker blocker(windowChoice);
        windowChoice->removeItem(int(std::size(kWindowChoices)));
    }
}

void SignalPlotTab::onAutoScaleToggled(bool on)
{
    // The range boxes are editable only in manual mode.
    lower->setEnabled(!on);
    upper->setEnabled(!on);
    // toggled arrives after the state changes, so onYRangeChanged sees auto scale off and applies
    // the boxes' values right away.
    if (on)
        plot->setAutoScale(true);
    else
        onYRangeChanged();
}

void SignalPlotTab::onYRangeChanged()
{
    // An empty or inverted range is ignored, and the plot keeps its previous one.
    if (autoScaleCheck->isChecked() || upper->value() <= lower->value())
        return;
    plot->setYRange(lower->value(), upper->value());
}

void SignalPlotTab::onPauseToggled(bool paused)
{
    // Pausing freezes the picture only: the points of the pause were kept and show on resume,
    // joined to the rest, since nothing was missed.
    plot->setPaused(paused);
    pauseBtn->setText(paused ? tr("Resume") : tr("Pause"));
}

void SignalPlotTab::onCursorMoved(double dt, bool inside)
{
    // Three decimals of seconds; the text empties when the cursor leaves the plot area.
    cursor->setText(inside ? tr("cursor: %1 s").arg(dt, 0, 'f', 3) : QString());
}

void SignalPlotTab::removeSelected()
{
    const QList<QTreeWidgetItem *> selected = list->selectedItems();
    for (QTreeWidgetItem *item : selected) {
        const auto it = std::find_if(entries.begin(), entries.end(),
                                     [item](const PlotEntry &e) { return e.item == item; });
        // Only rows that belong to an entry are removed.
        if (it == entries.end())
            continue;
        plot->removeSeries(it->seriesId);
        entries.erase(it);
        // Deleting the item also takes it out of the tree.
        delete item;
    }
    // Messages that no longer have a plotted signal lose their queues.
    updateSubscriptions();
}

void SignalPlotTab::clearAll()
{
    // Entries go first, since list->clear deletes the items their pointers refer to.
    entries.clear();
    list->clear();
    plot->removeAllSeries();
    // The colours start again from the first.
    colourCounter = 0;
    updateSubscriptions();
    // Runs after updateSubscriptions has emptied the queues, so it only resets the time origin.
    unsetTimeOrigin();
}
