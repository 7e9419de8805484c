/*
 * Builds the Trace tab: a row of buttons for recording, clearing, saving, loading and filtering, a
 * replay row, and a table of frames. Live frames go through recordMessage into the TraceStore's
 * pending queue, and a timer drains that queue into the table every kDisplayFlushMs through
 * flushDisplay. rebuildDisplay refills the queue from the store whenever the filter, the names or
 * the bus names change. Saves and loads go through TraceFileController. A loaded file can be
 * replayed through ReplayController: the frames it reaches are queued for the table and emitted as
 * replayFrame. Every question and message goes through the prompts callbacks rather than direct
 * dialog calls.
 */
#include "tracetab.h"

#include "backend.h"
#include "elidedlabel.h"
#include "theme.h"
#include "tracereader.h"
#include "tracewriter.h"

#include "columnwidth.h"
#include "namedatawidths.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QEvent>
#include <QFileDialog>
#include <QHash>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <array>
#include <vector>

namespace {

// Starting widths of columns 0 to 5, in column order. The columns after these get none here, and
// the last section stretches.
constexpr int kColumnWidthsPx[] = {140, 40, 90, 150, 70, 60};
constexpr int kRowHeightPx = 18;
constexpr int kStartButtonMinWidthPx = 80;
constexpr int kReplayButtonWidthPx = 34;
const QColor kTxColour(QStringLiteral("#1976D2"));
const QColor kRxColour(QStringLiteral("#2E7D32"));


// The 65 possible length texts, made once.
const QString &lengthText(quint8 length)
{
    static const auto texts = [] {
        std::array<QString, TraceEntry::kMaxLength + 1> all;
        for (int i = 0; i <= TraceEntry::kMaxLength; ++i)
            all[size_t(i)] = QString::number(i);
        return all;
    }();
    // A length above kMaxLength is shown as kMaxLength's text, so the index stays inside the
    // array.
    return texts[qMin<size_t>(length, TraceEntry::kMaxLength)];
}

} // namespace

// Each callback captures the tab and uses it as the dialog parent. The tab's methods reach dialogs
// only through these, never through QMessageBox or QFileDialog directly.
TraceTab::Prompts TraceTab::defaultPrompts(TraceTab *parent)
{
    TraceTab::Prompts p;
    // Save is the default button, so pressing Enter saves rather than discards.
    p.askSaveDiscardCancel = [parent](const QString &title, const QString &text) {
        return QMessageBox::question(parent, title, text,
                                     QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel,
                                     QMessageBox::Save);
    };
    p.askYesNo = [parent](const QString &title, const QString &text) {
        // No is the default, so the destructive choice needs an explicit Yes.
        return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::No)
               == QMessageBox::Yes;
    };
    p.inform = [parent](const QString &title, const QString &text) {
        QMessageBox::information(parent, title, text, QMessageBox::Ok);
    };
    p.warn = [parent](const QString &title, const QString &text) {
        QMessageBox::warning(parent, title, text, QMessageBox::Ok);
    };
    // The filter chosen in a dialog is kept and offered first the next time.
    p.savePath = [parent](const QString &title, const QString &name, const QString &filter) {
        // The reference lets the dialog write the chosen filter back into saveFilter.
        // saveWithDialog and saveTrace read it to pick the format.
        QString &chosen = parent->saveFilter;
        const QString path = QFileDialog::getSaveFileName(parent, title, name, filter, &chosen);
        return path;
    };
    p.openPath = [parent](const QString &title, const QString &filter) {
        QString &chosen = parent->openFilter;
        return QFileDialog::getOpenFileName(parent, title, QString(), filter, &chosen);
    };
    return p;
}

// The wall clock is read through the wallClockMs callback, for both the recording base and the
// time of the drop notice.
TraceTab::TraceTab(Backend *hub, QWidget *parent)
    : QWidget(parent), backend(hub), files(this), replay(new ReplayController(this)),
      prompts(defaultPrompts(this)),
      wallClockMs([] { return QDateTime::currentMSecsSinceEpoch(); }), rows(new QTableWidget(this))
{
    startStop = new QPushButton(tr("Start"), this);
    startStop->setStyleSheet(buttonStyle(ButtonGreen));
    startStop->setMinimumWidth(kStartButtonMinWidthPx);
    clearButton = new QPushButton(tr("Clear"), this);
    saveButton = new QPushButton(tr("Save CSV..."), this);
    saveButton->setStyleSheet(buttonStyle(ButtonBlue));
    loadButton = new QPushButton(tr("Load..."), this);
    loadButton->setStyleSheet(buttonStyle(ButtonBlue));
    loadButton->setToolTip(tr("Open a recorded trace: our own CSV, PCAN .trc, Vector ASC or BLF, a candump "
                              "log, pcapng or pcap."));
    filterButton = new QPushButton(tr("Filter..."), this);
    filterButton->setStyleSheet(buttonStyle(ButtonBlue));
    filterButton->setToolTip(tr("Choose which frames are drawn. Hides rows only — nothing is discarded."));
    autoScroll = new QCheckBox(tr("Auto-scroll"), this);
    autoScroll->setChecked(true);
    // Long with the filter notice: shortened rather than widening the window.
    frameCount = new ElidedLabel(this);

    auto *firstRow = new QHBoxLayout;
    firstRow->addWidget(startStop);
    firstRow->addWidget(clearButton);
    firstRow->addWidget(saveButton);
    firstRow->addWidget(loadButton);
    firstRow->addWidget(filterButton);
    firstRow->addWidget(autoScroll);
    firstRow->addStretch();

    // Drawn symbols: the fonts of many systems carry no pause or stop sign.
    auto replayButton = [this](MediaIcon icon, const QString &name, const QString &tip) {
        auto *button = new QPushButton(this);
        button->setIcon(mediaIcon(icon));
        button->setAccessibleName(name);
        button->setFixedWidth(kReplayButtonWidthPx);
        button->setToolTip(tip);
        return button;
    };
    playStop = replayButton(MediaIcon::Stop, tr("Stop"),
                            tr("Stop playback and return to the first frame"));
    stepBack = replayButton(MediaIcon::StepBack, tr("Step back"), tr("One frame back"));
    playPause = replayButton(MediaIcon::Play, tr("Play"),
                             tr("Replay the loaded trace. Nothing is sent to the bus."));
    stepForward = replayButton(MediaIcon::StepForward, tr("Step forward"), tr("One frame forward"));
    speeds = new QComboBox(this);
    for (const QString &text : TraceReplay::speedTexts())
        speeds->addItem(text, TraceReplay::speedFactor(text));
    speeds->setCurrentIndex(TraceReplay::kDefaultSpeedIndex);
    speeds->setToolTip(tr("Playback speed, against the times recorded in the file"));
    replayText = new QLabel(this);

    auto *replayRow = new QHBoxLayout;
    replayRow->addWidget(new QLabel(tr("Replay:"), this));
    replayRow->addWidget(playStop);
    replayRow->addWidget(stepBack);
    replayRow->addWidget(playPause);
    replayRow->addWidget(stepForward);
    replayRow->addWidget(speeds);
    replayRow->addWidget(replayText);
    replayRow->addStretch();
    // In the replay row, which has the room to spare in a narrow window.
    replayRow->addWidget(frameCount);

    rows->setColumnCount(ColumnCount);
    rows->setHorizontalHeaderLabels({tr("Time"), tr("Dir"), tr("CAN-ID"), tr("Name"), tr("Type"), tr("Length"),
                                     tr("Data"), tr("Bus")});
    // Moves Bus to sit visually right after Dir while its logical index stays last. It stays
    // hidden until noteBus sees a second bus.
    rows->horizontalHeader()->moveSection(ColBus, ColDir + 1);
    rows->setColumnHidden(ColBus, true);
    for (int col = 0; col < int(std::size(kColumnWidthsPx)); ++col)
        setFittingColumnWidth(rows, col, kColumnWidthsPx[col]);
    rows->horizontalHeader()->setStretchLastSection(true);
    // Viewport resizes reach eventFilter, which refits the Name column to the new width.
    rows->viewport()->installEventFilter(this);
    rows->verticalHeader()->setDefaultSectionSize(kRowHeightPx);
    rows->verticalHeader()->setVisible(false);
    rows->setAlternatingRowColors(true);
    rows->setSelectionBehavior(QAbstractItemView::SelectRows);
    rows->setEditTriggers(QAbstractItemView::NoEditTriggers);

    // Shown once the full store drops its oldest frames.
    dropNotice = new QLabel(this);
    dropNotice->setWordWrap(true);
    dropNotice->setStyleSheet(QStringLiteral("color: #c05000; font-weight: bold;"));
    recordToDisk = new QPushButton(tr("Record to File..."), this);
    recordToDisk->setToolTip(tr("Record every frame straight to files, with no frame limit "
                                "(File > Record to File...)"));
    auto *dropRow = new QHBoxLayout;
    dropRow->addWidget(dropNotice, 1);
    dropRow->addWidget(recordToDisk);
    dropNotice->hide();
    recordToDisk->hide();

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(firstRow);
    layout->addLayout(replayRow);
    layout->addLayout(dropRow);
    layout->addWidget(rows, 1);

    display = new QTimer(this);
    display->setInterval(kDisplayFlushMs);
    // Hands the controller replayAllowed, which refuses, and says why, while a measurement runs.
    replay->setGate([this] { return replayAllowed(); });
    // Each combo item carries the factor parsed from its text, so the controller starts at the
    // default index's 1.0.
    replay->setSpeedFactor(speeds->currentData().toDouble());

    connect(startStop, &QPushButton::clicked, this, &TraceTab::onStartStopClicked);
    connect(clearButton, &QPushButton::clicked, this, &TraceTab::onClearClicked);
    connect(recordToDisk, &QPushButton::clicked, this, &TraceTab::recordToDiskRequested);
    connect(saveButton, &QPushButton::clicked, this, &TraceTab::onSaveClicked);
    connect(loadButton, &QPushButton::clicked, this, &TraceTab::onLoadClicked);
    connect(filterButton, &QPushButton::clicked, this, &TraceTab::filterRequested);
    connect(playStop, &QPushButton::clicked, this, &TraceTab::onPlayStopClicked);
    connect(stepBack, &QPushButton::clicked, this, &TraceTab::onStepBackClicked);
    connect(playPause, &QPushButton::clicked, this, &TraceTab::onPlayPauseClicked);
    connect(stepForward, &QPushButton::clicked, this, &TraceTab::onStepForwardClicked);
    connect(display, &QTimer::timeout, this, &TraceTab::flushDisplay);
    connect(speeds, &QComboBox::currentIndexChanged, this,
            [this] { replay->setSpeedFactor(speeds->currentData().toDouble()); });
    connect(replay, &ReplayController::framesReached, this, &TraceTab::replayRange);
    connect(replay, &ReplayController::redrawRequested, this, &TraceTab::rebuildDisplay);
    connect(replay, &ReplayController::stateChanged, this, &TraceTab::onReplayStateChanged);
    if (backend) {
        connect(backend, &Backend::dbcChanged, this, &TraceTab::onDbcChanged);
        connect(backend, &Backend::displayFilterChanged, this, &TraceTab::onDisplayFilterChanged);
        // The Bus column shows bus names, so every row is rebuilt from the store.
        connect(backend, &Backend::busNamesChanged, this, [this] { rebuildDisplay(-1); });
        // A replay running when a device connects would mix into the live frames: pause it.
        connect(backend, &Backend::beginMeasurement, this, [this] {
            replay->pause();
            updateReplayControls();
        });
    }

    // Starts the periodic flush, sizes the Name column from the database, and then fills the table
    // from whatever the store already holds.
    display->start();
    measureNames();
    rebuildDisplay(-1);
    updateFrameCountLabel();
    updateReplayControls();
}

const FilterSet &TraceTab::displayFilter() const
{
    // Without a backend, a default-constructed FilterSet is used. It is static because a reference
    // to it is returned.
    static const FilterSet showAll;
    return backend ? backend->displayFilter() : showAll;
}

void TraceTab::present(const Outcome &outcome)
{
    // An outcome with empty text shows nothing. Otherwise the warning flag picks warn over inform.
    if (outcome.text.isEmpty())
        return;
    if (outcome.warning)
        prompts.warn(outcome.title, outcome.text);
    else
        prompts.inform(outcome.title, outcome.text);
}

// ---- recording and display ---------------------------------------------------------------

void TraceTab::recordMessage(const CanMessage &msg, bool isTx)
{
    // Counts only frames the store accepted, so nothing is counted while recording is off.
    if (store.record(msg, isTx, displayFilter()))
        ++unsavedFrames;
    // A droppedSinceMs of -1 means no drop has been noted yet. The notice is therefore set once,
    // at the first dropped frame, and again only after clear resets the value.
    if (droppedSinceMs < 0 && store.droppedCount() > 0)
        noteDropping();
}

void TraceTab::recordMessages(const QList<CanMessage> &frames, bool isTx)
{
    // Checked once up front, since record would refuse each frame anyway. The filter is also
    // fetched once for the whole batch instead of per frame.
    if (!store.isRecording())
        return;
    const FilterSet &filter = displayFilter();
    for (const CanMessage &msg : frames) {
        if (store.record(msg, isTx, filter))
            ++unsavedFrames;
    }
    if (droppedSinceMs < 0 && store.droppedCount() > 0)
        noteDropping();
}

void TraceTab::noteDropping()
{
    // Clamped at 0, so a negative clock reading cannot look like the -1 that means no drop yet.
    droppedSinceMs = qMax<qint64>(0, wallClockMs());
    const QString since = droppedSinceText();
    dropNotice->setText(tr("Oldest frames dropped since %1: the trace is full and keeps only the "
                           "newest %2 frames. Save it to keep what it holds, or record to disk.")
                            .arg(since)
                            .arg(TraceStore::kStoreLimit));
    dropNotice->show();
    recordToDisk->show();
    if (backend)
        backend->logMessage(QDateTime::currentDateTime(), log_level_warning,
                            tr("Trace: oldest frames dropped since %1 — the in-memory trace is full "
                               "(%2 frames) and now keeps only the newest.")
                                .arg(since)
                                .arg(TraceStore::kStoreLimit));
}

QString TraceTab::droppedSinceText() const
{
    if (droppedSinceMs < 0)
        return {};
    return QDateTime::fromMSecsSinceEpoch(droppedSinceMs).toString(QStringLiteral("HH:mm:ss"));
}

// Drains the pending queue into the table, keeping at most kDisplayLimit rows. Rows removed from
// the top lend their items to the rows added at the bottom.
void TraceTab::flushDisplay()
{
    std::deque<TraceEntry> &pending = store.pendingEntries();
    if (pending.empty()) {
        updateFrameCountLabel();
        return;
    }
    rows->setUpdatesEnabled(false);
    const qint64 limit = TraceStore::kDisplayLimit;
    qint64 first = 0;
    // A queue at or above the limit replaces the whole table: every row goes and only the newest
    // kDisplayLimit entries are added. For example, 12,000 pending entries give first = 2,000 and
    // 10,000 added rows.
    if (qint64(pending.size()) >= limit) {
        rows->setRowCount(0);
        first = qint64(pending.size()) - limit;
    }
    const qint64 adding = qint64(pending.size()) - first;
    // The rows over the limit once the new ones are added. With 9,500 rows and 800 adding, excess
    // is 300, so the top 300 rows are removed.
    const qint64 excess = rows->rowCount() + adding - limit;

    // Rows pushed off the top give their items to the new rows at the bottom: at bus rate the
    // table turns over constantly, and creating and destroying items is most of its cost.
    // The view is told about the new cells once, after they are filled, instead of per cell.
    QSignalBlocker quietModel(rows->model());
    std::array<std::vector<QTableWidgetItem *>, ColumnCount> spare;
    if (excess > 0) {
        for (int col = 0; col < ColumnCount; ++col) {
            spare[col].reserve(size_t(excess));
            // Items are taken out before their rows are removed so they survive for reuse.
            // QTableWidget deletes any item still in a removed row.
            for (int r = int(excess) - 1; r >= 0; --r) {
                if (QTableWidgetItem *item = rows->takeItem(r, col))
                    spare[col].push_back(item);
            }
        }
        // The view has to learn of the removed rows, so signals pass for this one call and are
        // blocked again for the cell updates.
        quietModel.unblock();
        rows->model()->removeRows(0, int(excess));
        quietModel.reblock();
    }
    // Takes a spare item from the column's pool when one is left, or makes a new one.
    auto itemFor = [&spare](int col, const QString &text) {
        std::vector<QTableWidgetItem *> &pool = spare[col];
        if (pool.empty())
            return new QTableWidgetItem(text);
        QTableWidgetItem *item = pool.back();
        pool.pop_back();
        item->setText(text);
        return item;
    };

    const int firstNewRow = rows->rowCount();
    int row = firstNewRow;
    quietModel.unblock();
    // The row-count change is likewise let through, so the view knows the new rows exist before
    // their cells are filled.
    rows->setRowCount(row + int(adding));
    quietModel.reblock();
    for (auto it = pending.cbegin() + first; it != pending.cend(); ++it, ++row) {
        const TraceEntry &e = *it;
        QTableWidgetItem *dir = itemFor(ColDir, traceDirectionText(e.isTx));
        dir->setForeground(e.isTx ? kTxColour : kRxColour);
        rows->setItem(row, ColTime, itemFor(ColTime, traceTimeText(e.time)));
        rows->setItem(row, ColDir, dir);
        rows->setItem(row, ColId, itemFor(ColId, traceIdText(e.id, e.extended)));
        rows->setItem(row, ColName,
                      itemFor(ColName, backend ? backend->messageName(e.id, e.extended) : QString()));
        rows->setItem(row, ColType, itemFor(ColType, traceTypeText(e)));
        rows->setItem(row, ColLength, itemFor(ColLength, lengthText(e.length)));
        rows->setItem(row, ColData, itemFor(ColData, traceDataText(e)));
        rows->setItem(row, ColBus,
                      itemFor(ColBus, backend ? backend->busNames().text(e.bus)
                                              : BusNames::numberText(e.bus)));
        noteBus(e.bus);
    }
    // Items not reused, when more rows were removed than added in a column, belong to no table now
    // and are deleted here.
    for (std::vector<QTableWidgetItem *> &pool : spare)
        qDeleteAll(pool);
    quietModel.unblock();
    // One dataChanged over the new block tells the view about every cell set while its signals
    // were blocked.
    if (adding > 0)
        Q_EMIT rows->model()->dataChanged(rows->model()->index(firstNewRow, 0),
                                          rows->model()->index(row - 1, ColumnCount - 1));
    // Swapping with an empty deque gives the queue's memory back, not just its elements.
    std::deque<TraceEntry>().swap(pending);
    rows->setUpdatesEnabled(true);
    if (autoScroll->isChecked())
        rows->scrollToBottom();
    updateFrameCountLabel();
}

// Shows the filtered newest rows among the first n stored entries; -1 means the whole store.
void TraceTab::rebuildDisplay(qint64 n)
{
    rows->setRowCount(0);
    if (store.isEmpty()) {
        // With no frames, the queue is emptied too, so a later flush cannot add rows left over
        // from before.
        store.pendingEntries().clear();
        updateFrameCountLabel();
        return;
    }
    store.collectForDisplay(n, displayFilter());
    if (!store.pendingEntries().empty())
        flushDisplay();
    else
        updateFrameCountLabel();
}

void TraceTab::updateFrameCountLabel()
{
    const bool filterOn = displayFilter().hasEnabledRule();
    // Skips setText when nothing the label shows has changed, since flushDisplay calls this on
    // every timer tick, even an idle one.
    if (store.size() == labelStoreSize && rows->rowCount() == labelRowCount && filterOn == labelFilterOn)
        return;
    labelStoreSize = store.size();
    labelRowCount = rows->rowCount();
    labelFilterOn = filterOn;
    // The filter notice on a line of its own, so that a narrow window shows it whole.
    frameCount->setText(TraceStore::frameCountText(labelStoreSize, labelRowCount, filterOn)
                            .replace(QStringLiteral("   ["), QStringLiteral("\n[")));
}

void TraceTab::onDbcChanged()
{
    measureNames();
    rebuildDisplay(-1);
}

void TraceTab::measureNames()
{
    // The widest message name in the database is measured here, once per database change, not for
    // each row.
    nameWantedPx = 0;
    if (backend) {
        for (const DbcMessage &msg : backend->database().messages())
            nameWantedPx = qMax(nameWantedPx, textColumnWidth(rows, msg.name));
    }
    fitNameColumn();
}

void TraceTab::fitNameColumn()
{
    // The room for Name and Data is the viewport width minus every other column.
    // NameDataWidths::share is given that room, Name's wanted width (at least its default), the
    // width of eight data bytes and both header hints.
    const int others = otherColumnsWidth(rows, ColumnCount, ColName, ColData);
    const QHeaderView *header = rows->horizontalHeader();
    const NameDataWidths widths = NameDataWidths::share(
        rows->viewport()->width() - others, qMax(nameWantedPx, kColumnWidthsPx[ColName]),
        textColumnWidth(rows, QStringLiteral("00 00 00 00 00 00 00 00")),
        header->sectionSizeHint(ColName), header->sectionSizeHint(ColData));
    // Set only on a change, since this runs on every viewport resize.
    if (rows->columnWidth(ColName) != widths.name)
        rows->setColumnWidth(ColName, widths.name);
}

bool TraceTab::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == rows->viewport() && event->type() == QEvent::Resize)
        fitNameColumn();
    // The event is passed on, so the viewport still handles its resize as usual.
    return QWidget::eventFilter(watched, event);
}

void TraceTab::onDisplayFilterChanged()
{
    rebuildDisplay(-1);
}

void TraceTab::noteBus(quint8 bus)
{
    // busesSeen holds one bit per bus number. The Bus column appears once a second distinct bus is
    // seen and stays until clear hides it.
    if (busesSeen.test(bus))
        return;
    busesSeen.set(bus);
    if (busesSeen.count() > 1)
        rows->setColumnHidden(ColBus, false);
}

void TraceTab::clear()
{
    // Nothing is cleared while a save or load is running.
    if (files.isBusy())
        return;
    replay->reset();
    loadedFile.clear();
    loadedStartUs = 0;
    busesSeen.reset();
    rows->setColumnHidden(ColBus, true);
    store.clear();
    unsavedFrames = 0;
    // Back to -1, so the drop notice fires again the next time the store fills.
    droppedSinceMs = -1;
    dropNotice->hide();
    recordToDisk->hide();
    rows->setRowCount(0);
    updateFrameCountLabel();
    updateReplayControls();
}

void TraceTab::onClearClicked()
{
    if (!files.isBusy() && confirmDiscardUnsaved(tr("clearing the trace")))
        clear();
}

bool TraceTab::confirmDiscardUnsaved(const QString &beforeWhat)
{
    const qint64 unsaved = unsavedFrameCount();
    if (unsaved <= 0)
        return true;
    // Without an asking callback, the action does not go ahead while unsaved frames remain.
    if (!prompts.askSaveDiscardCancel)
        return false;
    // The question closing the window asks, for another action.
    const QMessageBox::StandardButton answer = prompts.askSaveDiscardCancel(
        tr("Unsaved Trace"), tr("The trace holds %1 frames recorded since it was last saved.\n\n"
                                "Save them before %2?")
                                 .arg(unsaved)
                                 .arg(beforeWhat));
    return proceedAfterUnsavedAnswer(answer);
}

bool TraceTab::proceedAfterUnsavedAnswer(QMessageBox::StandardButton answer)
{
    switch (answer) {
    case QMessageBox::Save:
        // The action proceeds only if the save succeeded, so cancelling the save dialog cancels
        // the action too.
        return saveWithDialog();
    case QMessageBox::Discard:
        return true;
    default:
        return false;
    }
}

void TraceTab::onStartStopClicked()
{
    if (files.isBusy())
        return;
    // Recording would otherwise add live frames after the loaded ones. After confirmation the file
    // is cleared, so the recording gets a fresh base.
    if (!store.isRecording() && !loadedFile.isEmpty()) {
        const QString question =
            tr("%1 is open. Starting a recording discards it.\n\nStart anyway?").arg(loadedFile);
        if (!prompts.askYesNo(tr("Start Recording"), question))
            return;
        clear();
    }
    if (store.isRecording()) {
        store.stopRecording();
        startStop->setText(tr("Start"));
        startStop->setStyleSheet(buttonStyle(ButtonGreen));
    } else {
        // The base is wall-clock microseconds, with a negative clock reading clamped to 0.
        store.startRecording(quint64(qMax<qint64>(0, wallClockMs())) * 1000);
        startStop->setText(tr("Stop"));
        startStop->setStyleSheet(buttonStyle(ButtonRed));
    }
}

// ---- files ---------------------------------------------------------------------------------

void TraceTab::onSaveClicked()
{
    saveWithDialog();
}

bool TraceTab::saveWithDialog()
{
    if (store.isEmpty()) {
        prompts.inform(tr("Save Trace"), tr("Trace is empty."));
        return false;
    }
    // The name gets the extension of the format chosen last.
    const TraceFormat chosen = saveFilter.isEmpty() ? TraceFormat::Csv : traceFormatFromFilter(saveFilter);
    // The quoted parts are literal: the name is trace_, then date and time digits, then a dot and
    // the chosen format's first suffix.
    const QString name = QDateTime::currentDateTime().toString(QStringLiteral("'trace_'yyyyMMdd_HHmmss'.'"))
                         + traceFormatInfo(chosen).suffixes.first();
    const QString path = prompts.savePath(tr("Save Trace as CSV"), name,
                                          TraceFileController::saveFileFilter());
    if (path.isEmpty())
        return false;
    const Outcome outcome = saveTrace(path);
    present(outcome);
    return outcome.ok;
}

TraceTab::Outcome TraceTab::saveTrace(const QString &path)
{
    TraceFileController::NameLookup names;
    if (backend)
        names = [this](quint32 id, bool extended) { return backend->messageName(id, extended); };
    // The extension names the format; a name without a known one takes the filter chosen.
    TraceFormat format = traceFormatFromName(path);
    // An unknown extension, or one whose format cannot be written, falls back to the chosen
    // filter's format, or to CSV when no filter was chosen.
    if (format == TraceFormat::Unknown || !traceFormatInfo(format).writable)
        format = saveFilter.isEmpty() ? TraceFormat::Csv : traceFormatFromFilter(saveFilter);
    // A loaded trace keeps the start time its file gave. A recorded one uses the wall-clock base
    // of its recording.
    const quint64 startUs = loadedFile.isEmpty() ? store.recordingBase() : loadedStartUs;
    const Outcome outcome = files.save(path, store, names, format, startUs);
    // Reset only on success, so after a failed save the next clear or load still asks.
    if (outcome.ok)
        unsavedFrames = 0;
    return outcome;
}

void TraceTab::onLoadClicked()
{
    // While recording, loadTrace returns its refusal, which is shown without any file dialog.
    if (store.isRecording()) {
        present(loadTrace(QString()));
        return;
    }
    if (files.isBusy() || !confirmDiscardUnsaved(tr("loading another file")))
        return;
    const QString path = prompts.openPath(tr("Open Trace"), TraceFileController::openFileFilter());
    if (path.isEmpty())
        return;
    present(loadTrace(path));
}

TraceTab::Outcome TraceTab::loadTrace(const QString &path)
{
    if (store.isRecording()) {
        Outcome refused;
        refused.title = tr("Load Trace");
        refused.text = tr("Stop the recording first — a file cannot be opened over a capture that is "
                          "still running.");
        return refused;
    }
    // The trace shown changes only once the file is read.
    TraceFileController::Loaded loaded = files.load(path, displayFilter().hasEnabledRule());
    if (!loaded.outcome.ok)
        return loaded.outcome;
    // clear also resets the replay, the bus set and the drop notice, which the new store then sets
    // up afresh.
    clear();
    store = std::move(loaded.store);
    loadedFile = loaded.fileName;
    loadedStartUs = loaded.startUs;
    // Stops once two buses are seen, because the Bus column is then already shown. A file from a
    // single bus is scanned to its end.
    for (const TraceEntry &e : store.entries()) {
        if (busesSeen.count() > 1)
            break;
        noteBus(e.bus);
    }
    // The replay takes the new store's frame times before the table is redrawn.
    replay->prepare(store.entries());
    rebuildDisplay(-1);
    updateReplayControls();
    return loaded.outcome;
}

// ---- replay --------------------------------------------------------------------------------

void TraceTab::updateReplayControls()
{
    const TraceReplay &state = replay->state();
    // Every replay control follows one test: a file is loaded and it holds frames.
    const bool replayable = !loadedFile.isEmpty() && !store.isEmpty();
    for (QWidget *w : {static_cast<QWidget *>(playStop), static_cast<QWidget *>(stepBack),
                       static_cast<QWidget *>(playPause), static_cast<QWidget *>(stepForward),
                       static_cast<QWidget *>(speeds)})
        w->setEnabled(replayable);
    // The accessible name records which icon is showing, so the icon changes only when the play
    // state and the name disagree.
    if (state.isPlaying() != (playPause->accessibleName() == tr("Pause"))) {
        playPause->setIcon(mediaIcon(state.isPlaying() ? MediaIcon::Pause : MediaIcon::Play));
        playPause->setAccessibleName(state.isPlaying() ? tr("Pause") : tr("Play"));
    }
    replayText->setText(replayable ? tr("Replay %1 / %2").arg(state.position()).arg(state.frameCount())
                                   : QString());
}

bool TraceTab::replayAllowed()
{
    if (backend && backend->isMeasurementRunning()) {
        prompts.inform(tr("Replay"),
                       tr("Disconnect the device first.\n\nReplayed frames are shown in the same lists as "
                          "live ones, so replaying while connected would mix a recording into the bus you "
                          "are watching."));
        return false;
    }
    return true;
}

void TraceTab::replayOne(int index)
{
    // An index outside the store is ignored.
    if (index < 0 || qint64(index) >= store.size())
        return;
    const TraceEntry &entry = store.entries()[size_t(index)];
    // The frame is queued for the table only when the filter shows it, but it is emitted whatever
    // the filter says.
    if (displayFilter().matches(TraceStore::filterKey(entry)))
        store.addPending(entry);
    Q_EMIT replayFrame(TraceStore::messageFromEntry(entry));
}

void TraceTab::replayRange(TraceReplay::Range range)
{
    // A non-empty range starting at entry 0 is the start of a pass through the file, and it is
    // announced before the first frame.
    if (range.first == 0 && !range.isEmpty())
        Q_EMIT replayStarted();
    for (int i = range.first; i < range.end; ++i)
        replayOne(i);
}

void TraceTab::highlightReplayPosition()
{
    // The table shows the replayed frame at the bottom, when the display filter shows it.
    flushDisplay();
    const int position = replay->state().position();
    // position - 1 is the index of the frame just passed. The last row is that frame only when the
    // filter shows it, so otherwise nothing is selected.
    const bool shown = position > 0 && rows->rowCount() > 0
                       && displayFilter().matches(
                           TraceStore::filterKey(store.entries()[size_t(position - 1)]));
    if (!shown) {
        rows->clearSelection();
        return;
    }
    const int row = rows->rowCount() - 1;
    rows->selectRow(row);
    rows->scrollToItem(rows->item(row, ColTime));
}

void TraceTab::onReplayStateChanged()
{
    updateReplayControls();
}

void TraceTab::onPlayPauseClicked()
{
    // Playing needs frames; with an empty store the click does nothing.
    if (!store.isEmpty())
        replay->togglePlay();
}

void TraceTab::onPlayStopClicked()
{
    replay->stop();
}

void TraceTab::onStepForwardClicked()
{
    replay->stepForward();
    highlightReplayPosition();
}

void TraceTab::onStepBackClicked()
{
    replay->stepBack();
    highlightReplayPosition();
}

qint64 TraceTab::unsavedFrameCount() const
{
    // Clamped to the store size, because unsavedFrames also counts frames the full store has since
    // dropped. The question never claims more frames than are held.
    return qMin(unsavedFrames, store.size());
}
