/*
 * Runs the transmit tab: an editor row checked by TransmitFrame, and a table whose rows match the
 * TransmitRow entries index for index. A CyclicSender thread sends the cycling rows from a
 * schedule that is rebuilt here whenever a row starts or stops, or a channel is set. Single sends
 * go through sendRow on this thread. Cyclic sends come back as frameSent and frameFailed reports
 * keyed by msgId, which rowOfMsgId maps to a row. On channels that confirm sends, counts rise only
 * when an adapter echo matches; awaitingEcho and echoesAhead hold whichever side arrives first.
 * While showing is set, table changes are the code's own and are not taken as edits.
 */
#include "transmittab.h"

#include "backend.h"
#include "caninterface.h"
#include "cyclicschedule.h"
#include "dbctransmitsource.h"
#include "framelengthspinbox.h"
#include "signaleditordialog.h"
#include "theme.h"
#include "transmitprobe.h"

#include "columnwidth.h"

#include <QCheckBox>
#include <QColor>
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

#include <utility>

namespace {

const QString kIdPlaceholder = QStringLiteral("0x123");
constexpr int kIdEditMaxWidth = 80;
constexpr int kButtonMinWidth = 70;
constexpr int kCycleSpinMinWidth = 90;
constexpr int kDefaultLength = 8;
// One width for each column from CAN-ID up to Trigger; Comment, the last column, gets none and
// stretches instead.
constexpr int kColumnWidths[] = { 90, 60, 60, 280, 80, 60, 80 };
const QString kProblemStyle = QStringLiteral("color: #c0392b;");
const QColor kUnreadableRowColour(0xc0, 0x39, 0x2b);
// Unreadable rows of one import that get a Log line each; the rest are counted in one line.
constexpr int kLoggedUnreadableRows = 20;

QString fileFilter()
{
    return QStringLiteral("PCAN Transmit List (*.xmt);;XML Files (*.xml);;All Files (*)");
}

// A row shows the zeros its data is padded with; made shorter, it loses those past the new
// length, but never a byte that is not zero.
void dropPaddingPast(TransmitListRecord &cells)
{
    bool ok = false;
    const int length = cells.lengthText.value_or(QString()).trimmed().toInt(&ok);
    // A length cell that does not parse as a non-negative integer leaves the data exactly as
    // typed.
    if (!ok || length < 0)
        return;
    static const QRegularExpression whiteSpace(QStringLiteral("\\s+"));
    QStringList parts
        = cells.dataText.value_or(QString()).trimmed().split(whiteSpace, Qt::SkipEmptyParts);
    // Any non-zero or non-hex byte past the length returns with the data unchanged. Example:
    // length 2 with "11 22 00 00" becomes "11 22", while "11 00 22 00" stays as it is.
    while (parts.size() > length) {
        bool byteOk = false;
        if (parts.last().toUInt(&byteOk, 16) != 0 || !byteOk)
            return;
        parts.removeLast();
    }
    // Reached only when every byte past the length was zero; the bytes that remain are rejoined
    // with single spaces.
    cells.dataText = parts.join(QLatin1Char(' '));
}

} // namespace

TransmitTab::TransmitTab(QWidget *parent)
    : QWidget(parent)
    , backend(Backend::instance())
    , monotonicClock(&CyclicSender::monotonicNowNs)
{
    CyclicSender::registerMetaTypes();

    idEdit = new QLineEdit(this);
    idEdit->setObjectName(QStringLiteral("idEdit"));
    idEdit->setPlaceholderText(kIdPlaceholder);
    idEdit->setMaximumWidth(kIdEditMaxWidth);
    extBox = new QCheckBox(tr("Ext"), this);
    extBox->setObjectName(QStringLiteral("extBox"));
    lengthSpin = new FrameLengthSpinBox(this);
    lengthSpin->setObjectName(QStringLiteral("lengthSpin"));
    lengthSpin->setValue(kDefaultLength);
    fdBox = new QCheckBox(tr("FD"), this);
    fdBox->setObjectName(QStringLiteral("fdBox"));
    brsBox = new QCheckBox(tr("BRS"), this);
    brsBox->setObjectName(QStringLiteral("brsBox"));
    // BRS starts disabled because FD starts unticked; onFdToggled enables it together with FD.
    brsBox->setEnabled(false);
    rtrBox = new QCheckBox(tr("RTR"), this);
    rtrBox->setObjectName(QStringLiteral("rtrBox"));
    rtrBox->setToolTip(tr("Remote frame: ask another node to send this identifier.\n"
                          "The length is how many bytes are being asked for; no data is sent.\n"
                          "Classic frames only \u2014 CAN FD has no remote frame."));
    dataEdit = new QLineEdit(this);
    dataEdit->setObjectName(QStringLiteral("dataEdit"));
    dataEdit->setPlaceholderText(QStringLiteral("01 02 03 04 05 06 07 08"));

    cycleSpin = new QSpinBox(this);
    cycleSpin->setObjectName(QStringLiteral("cycleSpin"));
    // A cycle of 0 ms means a single send rather than a cycle (see onSendClicked).
    cycleSpin->setRange(0, kMaxCycleMs);
    cycleSpin->setSuffix(QStringLiteral(" ms"));
    cycleSpin->setMinimumWidth(kCycleSpinMinWidth);
    sendButton = new QPushButton(tr("Send"), this);
    sendButton->setObjectName(QStringLiteral("sendButton"));
    sendButton->setStyleSheet(buttonStyle(ButtonGreen));
    sendButton->setMinimumWidth(kButtonMinWidth);
    addButton = new QPushButton(tr("Add"), this);
    addButton->setObjectName(QStringLiteral("addButton"));
    addButton->setStyleSheet(buttonStyle(ButtonBlue));
    addButton->setMinimumWidth(kButtonMinWidth);
    addButton->setToolTip(
        tr("Put this message in the list without sending it. Works with no device connected."));
    editorMessage = new QLabel(this);
    editorMessage->setObjectName(QStringLiteral("editorMessage"));
    editorMessage->setStyleSheet(kProblemStyle);
    editorMessage->setWordWrap(true);

    list = new QTableWidget(0, ColumnCount, this);
    list->setObjectName(QStringLiteral("list"));
    list->setHorizontalHeaderLabels({ tr("CAN-ID"), tr("Type"), tr("Length"), tr("Data"),
        tr("Cycle Time"), tr("Count"), tr("Trigger"), tr("Comment") });
    list->horizontalHeader()->setStretchLastSection(true);
    list->setAlternatingRowColors(true);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    // These triggers only reach the cells that appendRow marks editable.
    list->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    // Tab moves on to the buttons below the list instead of walking its cells.
    list->setTabKeyNavigation(false);
    for (int col = 0; col < int(std::size(kColumnWidths)); ++col)
        setFittingColumnWidth(list, col, kColumnWidths[col]);

    auto *sendOnceButton = new QPushButton(tr("Send Once (Selected)"), this);
    sendOnceButton->setObjectName(QStringLiteral("sendOnceButton"));
    sendOnceButton->setStyleSheet(buttonStyle(ButtonBlue));
    auto *signalsButton = new QPushButton(tr("Signals..."), this);
    signalsButton->setObjectName(QStringLiteral("signalsButton"));
    signalsButton->setToolTip(tr("Add a message of the loaded DBC, sent by its signal values, "
                                 "with a counter and a checksum if it needs them."));
    auto *clearButton = new QPushButton(tr("Clear"), this);
    clearButton->setObjectName(QStringLiteral("clearButton"));

    auto *editorRow = new QHBoxLayout;
    editorRow->addWidget(new QLabel(tr("ID:"), this));
    editorRow->addWidget(idEdit);
    editorRow->addWidget(extBox);
    editorRow->addWidget(new QLabel(tr("DLC:"), this));
    editorRow->addWidget(lengthSpin);
    editorRow->addWidget(fdBox);
    editorRow->addWidget(brsBox);
    editorRow->addWidget(rtrBox);
    editorRow->addWidget(new QLabel(tr("Data:"), this));
    editorRow->addWidget(dataEdit, 1);
    auto *commandRow = new QHBoxLayout;
    commandRow->addWidget(new QLabel(tr("Cycle:"), this));
    commandRow->addWidget(cycleSpin);
    commandRow->addWidget(sendButton);
    commandRow->addWidget(addButton);
    commandRow->addWidget(signalsButton);
    commandRow->addWidget(editorMessage, 1);
    auto *bottomRow = new QHBoxLayout;
    bottomRow->addWidget(sendOnceButton);
    bottomRow->addWidget(clearButton);
    bottomRow->addStretch();
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(editorRow);
    layout->addLayout(commandRow);
    layout->addWidget(list, 1);
    layout->addLayout(bottomRow);

    // Tab follows the form as it reads.
    const QList<QWidget *> order { idEdit, extBox, lengthSpin, fdBox, brsBox, rtrBox, dataEdit,
        cycleSpin, sendButton, addButton, signalsButton, list, sendOnceButton, clearButton };
    for (qsizetype i = 1; i < order.size(); ++i)
        setTabOrder(order.at(i - 1), order.at(i));

    connect(fdBox, &QCheckBox::toggled, this, &TransmitTab::onFdToggled);
    connect(rtrBox, &QCheckBox::toggled, this, &TransmitTab::onRtrToggled);
    connect(sendButton, &QPushButton::clicked, this, &TransmitTab::onSendClicked);
    connect(addButton, &QPushButton::clicked, this, &TransmitTab::addTxMessage);
    connect(sendOnceButton, &QPushButton::clicked, this, &TransmitTab::sendSelectedTxMessage);
    connect(clearButton, &QPushButton::clicked, this, &TransmitTab::requestClear);
    // -1 opens the signal editor to add a new DBC row rather than edit an existing one.
    connect(signalsButton, &QPushButton::clicked, this, [this] { openSignalEditor(-1); });
    // Return in either text field sends, as the Send button would.
    for (QLineEdit *edit : { idEdit, dataEdit }) {
        connect(edit, &QLineEdit::returnPressed, this, [this] {
            // Return does nothing while Send is disabled, for the reasons its tooltip gives.
            if (sendButton->isEnabled())
                onSendClicked();
        });
    }
    // A refusal stays on show until the field it names is edited or a frame goes through.
    connect(idEdit, &QLineEdit::textEdited, editorMessage, &QLabel::clear);
    connect(dataEdit, &QLineEdit::textEdited, editorMessage, &QLabel::clear);
    connect(list, &QTableWidget::itemChanged, this, &TransmitTab::onItemChanged);
    connect(list, &QTableWidget::itemSelectionChanged, this, &TransmitTab::onSelectionChanged);
    // A DBC row's cells are not edited in place: its signals are, in the signal editor.
    connect(list, &QTableWidget::cellDoubleClicked, this, [this](int r, int column) {
        // On a DBC row, double-clicking cycle or comment still edits in place; any other column
        // opens its signals.
        if (r >= 0 && r < rows.size() && rows.at(r).cells.dbc && column != ColCycle
            && column != ColComment)
            openSignalEditor(r);
    });
    connect(backend, &Backend::dbcChanged, this, &TransmitTab::onDbcChanged);

    // Every question, notice and file path the tab asks for goes through these function objects;
    // askYesNo answers No by default.
    prompts.askYesNo = [this](const QString &title, const QString &text) {
        return QMessageBox::question(
                   this, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
            == QMessageBox::Yes;
    };
    prompts.inform = [this](const QString &title, const QString &text) {
        QMessageBox::information(this, title, text);
    };
    prompts.warn = [this](const QString &title, const QString &text) {
        QMessageBox::warning(this, title, text);
    };
    prompts.savePath = [this](const QString &title, const QString &name, const QString &filter) {
        return QFileDialog::getSaveFileName(this, title, name, filter);
    };
    prompts.openPath = [this](const QString &title, const QString &filter) {
        return QFileDialog::getOpenFileName(this, title, QString(), filter);
    };

    // The sender reports on this thread, in batches taken from its thread.
    sender = new CyclicSender(this);
    connect(sender, &CyclicSender::frameSent, this, &TransmitTab::onFrameSent);
    connect(sender, &CyclicSender::frameFailed, this, &TransmitTab::onFrameFailed);
    sender->start();
    // Gives Send its first enabled state and tooltip from the connection flags.
    updateSendButton();
}

TransmitTab::~TransmitTab()
{
    // Joined before the rows go: the thread must not outlive the tab it reports to.
    sender->stop();
}

void TransmitTab::setInterface(CanInterface *intf)
{
    channel = intf;
    // Kept after the channel is detached: reports of the cyclic sender still arriving belong to
    // the channel that sent them.
    if (intf) {
        sendsConfirmedByChannel = intf->confirmsSends();
        // Echoes of an earlier connection can no longer come.
        if (intf != channelLastSet) {
            awaitingEcho.clear();
            echoesAhead.clear();
        }
        channelLastSet = intf;
        // onFrameFailed uses lastChannelId to rebuild a failed frame for the right interface after
        // channel has become null.
        lastChannelId = intf->id();
    }
    sender->setInterface(intf);
    // Rows started while no channel was set have no frame in the schedule yet; they get one
    // now. Rows already scheduled keep their place on their grid.
    if (intf)
        rebuildSchedule();
}

// The label's text: the last refusal shown, or empty after a success or after an edit that cleared
// it.
QString TransmitTab::editorProblem() const
{
    return editorMessage->text();
}

std::optional<TransmitFrame::EditorCheck> TransmitTab::checkedEditor()
{
    TransmitFrame::EditorInput input;
    input.idText = idEdit->text();
    input.extended = extBox->isChecked();
    input.fd = fdBox->isChecked();
    input.brs = brsBox->isChecked();
    input.remote = rtrBox->isChecked();
    input.length = lengthSpin->value();
    input.dataText = dataEdit->text();
    input.cycleMs = cycleSpin->value();
    TransmitFrame::EditorCheck check = TransmitFrame::checkEditor(input);
    // Set on success too, so an earlier refusal disappears from the label.
    editorMessage->setText(check.problem);
    if (!check.ok())
        return std::nullopt;
    return check;
}

void TransmitTab::setSendEnabled(bool isConnected)
{
    connected = isConnected;
    if (!connected) {
        // Disconnecting resets the modes to FD allowed and not listen-only, until setSendModes
        // reports those of the next connection.
        fdAllowed = true;
        listenOnly = false;
    }
    // BRS can be used exactly when FD is ticked.
    brsBox->setEnabled(fdBox->isChecked());
    updateSendButton();
}

void TransmitTab::setSendModes(bool canSendFd, bool isListenOnly)
{
    fdAllowed = canSendFd;
    listenOnly = isListenOnly;
    updateSendButton();
}

void TransmitTab::updateSendButton()
{
    QString reason;
    // The first condition that fails, in this order, becomes the tooltip; an empty reason enables
    // Send. Only the editor's FD box is checked here; a list row's FD frame is checked by
    // sendRefusal.
    if (!connected)
        reason = tr("Connect to a bus to send.");
    else if (listenOnly)
        reason = tr("The bus is open in listen-only mode, which sends nothing. Disconnect and "
                    "untick Listen-only to send.");
    else if (fdBox->isChecked() && !fdAllowed)
        reason = tr("The bus is open without CAN FD, so it cannot send a CAN FD frame. Untick "
                    "FD, or reconnect with FD ticked on an adapter that has it.");
    sendButton->setEnabled(reason.isEmpty());
    sendButton->setToolTip(reason.isEmpty()
            ? tr("Send this message now, or start it when a cycle time is set. With a row "
                 "selected, that row is updated; otherwise a row is added.")
            : reason);
}

QString TransmitTab::sendRefusal(const TransmitRow &row) const
{
    // Checks the same things as updateSendButton except the connection, which its callers check
    // themselves. The order is: an unreadable row, then listen-only, then an FD frame on a bus
    // without FD. Empty means the row may be sent.
    if (!row.frame)
        return tr("This row is not sent: %1").arg(row.problem);
    if (listenOnly)
        return tr("The bus is open in listen-only mode, which sends nothing.");
    if (row.frame->fd && !fdAllowed)
        return tr("The bus is open without CAN FD, so this CAN FD row is not sent.");
    return QString();
}

void TransmitTab::onFdToggled(bool on)
{
    brsBox->setEnabled(on);
    lengthSpin->setFd(on); // clamps the value, or moves it to a CAN FD length
    // CAN FD has no remote frames, so RTR is off while FD is on; onRtrToggled does the reverse.
    rtrBox->setEnabled(!on);
    updateSendButton();
}

void TransmitTab::onRtrToggled(bool on)
{
    fdBox->setEnabled(!on);
    dataEdit->setEnabled(!on);
    // Unticking RTR leaves BRS disabled; it is enabled again with the next FD toggle.
    if (on)
        brsBox->setEnabled(false);
}

void TransmitTab::readRow(TransmitRow &row) const
{
    // Rebuilds frame, problem and cycleMs from row.cells and, for a row that reads, rewrites the
    // cells too; DBC rows go to readDbcRow.
    if (row.cells.dbc) {
        readDbcRow(row);
        return;
    }
    // A byte row never keeps a DBC source, so a send does not try to encode it.
    row.source.reset();
    const TransmitRowReader::Result read = TransmitRowReader::read(row.cells);
    if (!read.ok()) {
        row.frame.reset();
        row.problem = read.problem;
        // An unreadable row still keeps its cycle time if the cycle cell reads, and 0 otherwise.
        row.cycleMs
            = TransmitRowReader::readCycle(row.cells.cycleText.value_or(QString())).value_or(0);
        return;
    }
    row.frame = read.frame;
    row.problem.clear();
    row.cycleMs = read.cycleMs;
    // The texts of what the row sends: the identifier as sent, every byte including padding.
    const std::optional<QString> comment = row.cells.comment;
    row.cells = TransmitRowReader::record(read.frame, read.cycleMs);
    // The record replaces every cell, so the comment has to be carried over by hand.
    row.cells.comment = comment;
}

void TransmitTab::readDbcRow(TransmitRow &row) const
{
    const DbcTransmitSettings settings = *row.cells.dbc;
    const std::optional<QString> comment = row.cells.comment;
    // Each failure path clears frame and source together, so an unreadable DBC row has no encoder.
    auto unreadable = [&](const QString &problem) {
        row.frame.reset();
        row.source.reset();
        row.problem = problem;
        row.cycleMs
            = TransmitRowReader::readCycle(row.cells.cycleText.value_or(QString())).value_or(0);
    };
    if (settings.messageName.isEmpty()) {
        unreadable(tr("its signal settings do not read"));
        return;
    }
    const DbcMessage *msg = nullptr;
    for (const DbcMessage &candidate : backend->database().messages()) {
        // Matched by full name or short name; the first match wins.
        if (candidate.name == settings.messageName || candidate.shortName == settings.messageName) {
            msg = &candidate;
            break;
        }
    }
    if (!msg) {
        // An empty message list is taken to mean no DBC is loaded, and it gives a different hint.
        unreadable(backend->database().messages().isEmpty()
                ? tr("load the DBC that has message %1").arg(settings.messageName)
                : tr("the loaded DBC has no message %1").arg(settings.messageName));
        return;
    }
    QString problem;
    const std::optional<int> cycle
        = TransmitRowReader::readCycle(row.cells.cycleText.value_or(QString()), &problem);
    if (!cycle) {
        unreadable(problem);
        return;
    }
    DbcFrameBuilder builder(*msg, settings.values, settings.counter, settings.checksum);
    QByteArray payload = builder.peekPayload(&problem);
    // Success is decided by an empty problem text alone; the payload is used only then.
    if (!problem.isEmpty()) {
        unreadable(problem);
        return;
    }
    // A CAN FD frame has only some lengths: the payload is padded to the next one.
    TransmitRowFrame frame;
    frame.id = msg->id;
    frame.extended = msg->extended;
    // A payload longer than kClassicMaxLength makes the frame FD, with the length that
    // fdLengthAtLeast returns. The append below fills the gap with zero bytes, and adds none when
    // the sizes already match.
    frame.fd = payload.size() > kClassicMaxLength;
    frame.length
        = frame.fd ? TransmitRowReader::fdLengthAtLeast(int(payload.size())) : int(payload.size());
    payload.append(frame.length - payload.size(), '\0');
    frame.data = payload;
    if (row.source)
        row.source->update(settings); // the counter goes on
    else
        row.source = std::make_shared<DbcTransmitSource>(std::move(builder));
    row.frame = frame;
    row.problem.clear();
    row.cycleMs = *cycle;
    row.cells = TransmitRowReader::record(frame, *cycle);
    row.cells.comment = comment;
    // Put back after record, in the same way as the comment.
    row.cells.dbc = settings;
}

SignalEditorDialog *TransmitTab::signalEditor() const
{
    return signalEditorDialog.data();
}

void TransmitTab::openSignalEditor(int r)
{
    if (!backend->hasDatabase()) {
        editorMessage->setText(tr("Load a DBC file to send messages by their signals."));
        return;
    }
    // An index past the list, or a row without a DBC source, opens nothing; -1 means a new row.
    if (r >= rows.size() || (r >= 0 && !rows.at(r).source))
        return;
    // Only one editor is open at a time: the open one is closed, and WA_DeleteOnClose deletes it.
    if (signalEditorDialog)
        signalEditorDialog->close();
    auto *dialog = new SignalEditorDialog(backend->database(), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    signalEditorDialog = dialog;
    if (r < 0) {
        connect(dialog, &SignalEditorDialog::addRequested, this,
            [this, dialog](const DbcTransmitSettings &settings, int cycleMs) {
                // addDbcRow leaves its refusal in editorMessage, and the dialog shows the same
                // text.
                if (addDbcRow(settings, cycleMs) < 0)
                    dialog->showRefusal(editorMessage->text());
            });
    } else {
        // The row is followed by its frames, not by its index, which a clear may change.
        const std::weak_ptr<DbcTransmitSource> edited = rows.at(r).source;
        dialog->editRow(*rows.at(r).cells.dbc, rows.at(r).cycleMs);
        connect(dialog, &SignalEditorDialog::applyRequested, this,
            [this, dialog, edited](const DbcTransmitSettings &settings, int cycleMs) {
                const std::shared_ptr<DbcTransmitSource> source = edited.lock();
                // Stops at the first row that holds the same source. A source that no longer locks
                // skips the loop and reaches the refusal below.
                for (int i = 0; source && i < rows.size(); ++i) {
                    if (rows.at(i).source != source)
                        continue;
                    const QString refusal = setDbcSettings(i, settings);
                    dialog->showRefusal(refusal);
                    if (refusal.isEmpty() && cycleMs != rows.at(i).cycleMs)
                        list->item(i, ColCycle)->setText(QString::number(cycleMs));
                    return;
                }
                dialog->showRefusal(tr("The row is no longer in the list."));
            });
    }
    dialog->show();
}

void TransmitTab::onDbcChanged()
{
    // The editor lists the database that was; it is not kept open on another one.
    if (signalEditorDialog)
        signalEditorDialog->close();
    // Only DBC rows that did not read are read again; a sendable DBC row keeps the frame and
    // encoder it built from the earlier database.
    for (int r = 0; r < rows.size(); ++r) {
        if (!rows.at(r).cells.dbc || rows.at(r).sendable())
            continue;
        readRow(rows[r]);
        showRow(r);
    }
}

int TransmitTab::addDbcRow(const DbcTransmitSettings &settings, int cycleMs)
{
    // Returns the new row's index, or -1 with the problem left in editorMessage.
    TransmitRow row;
    row.cells.dbc = settings;
    row.cells.cycleText = QString::number(cycleMs);
    // An empty but present comment, because appendRecords treats a record with a comment as not
    // imported.
    row.cells.comment = QString();
    readRow(row);
    if (!row.sendable()) {
        editorMessage->setText(row.problem);
        return -1;
    }
    editorMessage->clear();
    return appendRow(row);
}

QString TransmitTab::setDbcSettings(int r, const DbcTransmitSettings &settings)
{
    if (r < 0 || r >= rows.size() || !rows.at(r).cells.dbc)
        return tr("This row is not sent by its signals.");
    TransmitRow &row = rows[r];
    if (row.source) {
        // The source is updated first; if it refuses, the row and its cells stay as they were.
        if (const QString refusal = row.source->update(settings); !refusal.isEmpty())
            return refusal;
    }
    row.cells.dbc = settings;
    readRow(row);
    showRow(r);
    unsavedChanges = true;
    // Empty means the new settings read; otherwise the row is now unreadable and its problem is
    // returned.
    return row.sendable() ? QString() : row.problem;
}

int TransmitTab::appendRow(const TransmitRow &row)
{
    const int r = list->rowCount();
    rows.append(row);
    // itemChanged caused by building the cells is ignored while showing is set.
    const bool wasShowing = std::exchange(showing, true);
    list->insertRow(r);
    auto cell = [&](int col, bool editable) {
        auto *item = new QTableWidgetItem;
        Qt::ItemFlags flags = item->flags();
        item->setFlags(editable ? (flags | Qt::ItemIsEditable) : (flags & ~Qt::ItemIsEditable));
        list->setItem(r, col, item);
    };
    cell(ColId, false);
    cell(ColType, false);
    // A DBC row's bytes come from its signals.
    cell(ColLength, row.imported && !row.cells.dbc);
    cell(ColData, row.imported && !row.cells.dbc);
    cell(ColCycle, true);
    cell(ColCount, false);
    // A row without a comment cell keeps a null item in that column, and showRow skips it.
    if (!row.imported)
        cell(ColComment, true);

    auto *button = new QPushButton;
    connect(button, &QPushButton::clicked, this, [this, button] {
        // Looked up at click time, so the row is right whatever happened to the list since.
        for (int i = 0; i < list->rowCount(); ++i) {
            if (list->cellWidget(i, ColTrigger) == button) {
                onRowCycleToggle(i);
                return;
            }
        }
    });
    list->setCellWidget(r, ColTrigger, button);
    showing = wasShowing;
    // The cells exist now; showRow fills their texts, colours and the trigger button.
    showRow(r);
    unsavedChanges = true;
    return r;
}

void TransmitTab::showRow(int r)
{
    const TransmitRow &row = rows.at(r);
    const bool wasShowing = std::exchange(showing, true);
    // An unreadable row puts its problem as the tooltip on every cell and its text in
    // kUnreadableRowColour; a readable row clears both.
    const QString tip = row.sendable() ? QString() : row.problem;
    auto show = [&](int col, const QString &text) {
        QTableWidgetItem *item = list->item(r, col);
        if (!item)
            return;
        item->setText(text);
        item->setToolTip(tip);
        if (row.sendable())
            item->setData(Qt::ForegroundRole, QVariant());
        else
            item->setForeground(kUnreadableRowColour);
    };
    // Example: id text 0x123 with message Engine shows as "0x123 Engine".
    show(ColId,
        row.cells.dbc ? QStringLiteral("%1 %2").arg(
            row.cells.idText.value_or(QString()), row.cells.dbc->messageName)
                      : row.cells.idText.value_or(QString()));
    show(ColType, row.cells.typeText.value_or(QString()));
    show(ColLength, row.cells.lengthText.value_or(QString()));
    show(ColData, row.cells.dataText.value_or(QString()));
    show(ColCycle, row.cells.cycleText.value_or(QString()));
    show(ColCount, QString::number(row.count));
    show(ColComment, row.cells.comment.value_or(QString()));
    if (row.source && row.cells.dbc) {
        // The signals a DBC row sends; its counter and checksum change with every frame.
        const DbcFrameBuilder frames = row.source->snapshot();
        QStringList lines;
        // A signal found in the message is formatted with its unit; an unknown one shows the plain
        // number, and trimmed drops the space left by an empty unit.
        for (const auto &[name, value] : row.cells.dbc->values) {
            const DbcSignal *sig = frames.message().findSignal(name);
            QString text = QString::number(value);
            if (sig) {
                // The raw value is passed only when the physical value maps to raw bits.
                const std::optional<quint64> bits = sig->rawFromPhysical(value);
                text = sig->formatValue(
                    value, bits ? std::optional<qint64>(sig->rawValue(*bits)) : std::nullopt);
            }
            lines << QStringLiteral("%1 = %2 %3")
                         .arg(name, text, sig ? sig->unit : QString())
                         .trimmed();
        }
        if (row.cells.dbc->counter.enabled())
            lines << tr("%1 counts up with every frame").arg(row.cells.dbc->counter.signalName);
        if (row.cells.dbc->checksum.enabled())
            lines << tr("%1: %2 of every frame")
                         .arg(row.cells.dbc->checksum.signalName,
                             FrameChecksum::kindText(row.cells.dbc->checksum.kind));
        if (QTableWidgetItem *data = list->item(r, ColData))
            data->setToolTip(lines.join(QLatin1Char('\n')));
    }
    if (QPushButton *button = triggerButton(r))
        setTriggerActive(button, row.cycling);
    showing = wasShowing;
}

void TransmitTab::onItemChanged(QTableWidgetItem *item)
{
    // Only user edits get past this; changes made while showing are the code's own.
    if (showing || !item)
        return;
    const int r = item->row();
    if (r < 0 || r >= rows.size())
        return;
    TransmitRow &row = rows[r];
    switch (item->column()) {
    case ColCycle: {
        QString problem;
        const std::optional<int> cycle = TransmitRowReader::readCycle(item->text(), &problem);
        if (!cycle) {
            // Refused: the cell goes back to the cycle time the row has.
            editorMessage->setText(problem);
            break;
        }
        editorMessage->clear();
        row.cells.cycleText = QString::number(*cycle);
        // A readable row takes the new cycle directly. An unreadable row is read again, so its
        // cycle and problem match the cells.
        if (row.sendable())
            row.cycleMs = *cycle;
        else
            readRow(row);
        unsavedChanges = true;
        break;
    }
    case ColLength:
    case ColData:
        // Only imported rows have editable length and data; for any other row showRow below puts
        // the row's text back.
        if (!row.imported)
            break;
        (item->column() == ColLength ? row.cells.lengthText : row.cells.dataText) = item->text();
        if (item->column() == ColLength)
            dropPaddingPast(row.cells);
        readRow(row);
        // Set even when empty, so a good edit clears an earlier refusal.
        editorMessage->setText(row.problem);
        unsavedChanges = true;
        break;
    case ColComment:
        // The list counts as unsaved only if the comment really changed.
        if (row.cells.comment != item->text())
            unsavedChanges = true;
        row.cells.comment = item->text();
        break;
    default:
        break; // the other cells show the row; they are not a way to change it
    }
    // Every path ends here, so a refused or ignored edit is overwritten by the row's own texts.
    showRow(r);
}

int TransmitTab::selectedRow() const
{
    const QModelIndexList selected = list->selectionModel()->selectedRows();
    // -1 unless exactly one row is selected.
    return selected.size() == 1 ? selected.front().row() : -1;
}

void TransmitTab::onSelectionChanged()
{
    const int r = selectedRow();
    // A DBC row is edited by its signals, not by the byte editor.
    if (r >= 0 && rows.at(r).sendable() && !rows.at(r).cells.dbc)
        loadEditor(rows.at(r));
}

void TransmitTab::loadEditor(const TransmitRow &row)
{
    const TransmitRowFrame &frame = *row.frame;
    // Unticking RTR first runs onRtrToggled, which enables FD and data again before FD is set; the
    // toggle handlers then leave the boxes enabled to match the row.
    rtrBox->setChecked(false);
    fdBox->setChecked(frame.fd);
    brsBox->setChecked(frame.brs);
    rtrBox->setChecked(frame.remote);
    extBox->setChecked(frame.extended);
    idEdit->setText(row.cells.idText.value_or(QString()));
    // Set after FD, because setFd may clamp or move the length.
    lengthSpin->setValue(frame.length);
    dataEdit->setText(TransmitRowReader::dataText(frame.data));
    cycleSpin->setValue(row.cycleMs);
}

void TransmitTab::addTxMessage()
{
    // Works without a channel; a refusal stays in editorMessage, where checkedEditor put it.
    const std::optional<TransmitFrame::EditorCheck> check = checkedEditor();
    if (!check)
        return;
    TransmitRow row;
    row.cells = check->record;
    row.cells.comment = QString();
    readRow(row);
    appendRow(row);
}

QPushButton *TransmitTab::triggerButton(int row) const
{
    return qobject_cast<QPushButton *>(list->cellWidget(row, ColTrigger));
}

void TransmitTab::setTriggerActive(QPushButton *button, bool active)
{
    button->setText(active ? tr("Stop") : tr("Start"));
    button->setStyleSheet(buttonStyle(active ? ButtonRed : ButtonGreen));
}

void TransmitTab::sendRow(int r)
{
    // The probe check and timer start come before the early returns, so Build covers the refusal
    // check, building the frame, encoding and the time stamp.
    const bool probing = TransmitProbe::enabledInEnvironment();
    QElapsedTimer elapsed;
    if (probing)
        elapsed.start();
    // No open channel or a row index out of range sends nothing and shows no message.
    if (!channel || !channel->isOpen() || r < 0 || r >= rows.size())
        return;
    const QString refusal = sendRefusal(rows.at(r));
    if (!refusal.isEmpty()) {
        editorMessage->setText(refusal);
        return;
    }
    CanMessage frame = TransmitFrame::message(*rows.at(r).frame, channel->id());
    // A DBC row's frame carries its values as they are now, and its next counter value.
    if (rows.at(r).source && !CyclicSender::fillPayload(frame, *rows.at(r).source)) {
        editorMessage->setText(tr("This row is not sent: its signal values cannot be encoded."));
        return;
    }
    frame.setTimestampUs(backend->currentTimestampUs());
    const qint64 beforeSend = probing ? elapsed.nsecsElapsed() : 0;
    if (!channel->sendMessage(frame)) {
        // A send call that fails is still matched against echoes on confirming channels, since the
        // frame may still reach the bus, as onFrameFailed describes.
        if (sendsConfirmedByChannel)
            awaitEcho(r, frame);
        Q_EMIT messageSendFailed();
        return;
    }
    const qint64 afterSend = probing ? elapsed.nsecsElapsed() : 0;
    // A channel that confirms its sends reports the frame sent when the adapter echoes it.
    if (sendsConfirmedByChannel) {
        awaitEcho(r, frame);
    } else {
        countSent(r);
        Q_EMIT messageSent(frame);
    }
    if (probing) {
        const qint64 done = elapsed.nsecsElapsed();
        // Allocated on the first probed send, so a run without the variable never holds the
        // histograms, about 240 KB in all.
        if (!probeData)
            probeData = std::make_unique<TransmitProbe>();
        // Example: 3 us to build, 40 us to send and 5 us to report record Build 3000 ns, Send
        // 40000 ns and Report 5000 ns.
        probeData->record(TransmitProbe::Build, beforeSend);
        probeData->record(TransmitProbe::Send, afterSend - beforeSend);
        probeData->record(TransmitProbe::Report, done - afterSend);
    }
}

void TransmitTab::onSendClicked()
{
    if (!channel || !channel->isOpen())
        return;
    const std::optional<TransmitFrame::EditorCheck> check = checkedEditor();
    if (!check)
        return;
    TransmitRow fromEditor;
    fromEditor.cells = check->record;
    // Read back into a row, so sendRefusal can check it like any row in the list.
    readRow(fromEditor);
    if (const QString refusal = sendRefusal(fromEditor); !refusal.isEmpty()) {
        editorMessage->setText(refusal);
        return;
    }
    // Only the selected row is updated; without one a row is added, so two rows with one
    // identifier (two pages of a multiplexed message) both stay.
    int r = selectedRow();
    // The editor's bytes never replace a DBC row's signals: they go into a row of their own.
    if (r >= 0 && rows.at(r).cells.dbc)
        r = -1;
    if (r < 0) {
        fromEditor.cells.comment = QString();
        r = appendRow(fromEditor);
    } else {
        // A cycling row is stopped before its frame changes; it starts again below if the cycle
        // spin is non-zero.
        if (rows.at(r).cycling)
            onRowCycleToggle(r);
        TransmitRow &row = rows[r];
        const std::optional<QString> comment = row.cells.comment;
        row.cells = fromEditor.cells;
        row.cells.comment = comment;
        readRow(row);
        showRow(r);
        unsavedChanges = true;
    }
    // 0 sends once. Otherwise the row starts cycling, which also sends its first frame at once.
    if (cycleSpin->value() == 0)
        sendRow(r);
    else
        onRowCycleToggle(r);
}

void TransmitTab::sendSelectedTxMessage()
{
    // Uses the table's current row, which need not be selected.
    const int r = list->currentRow();
    if (r >= 0)
        sendRow(r);
}

qint64 TransmitTab::phaseOffset(int periodMs, qint64 nowNs) const
{
    // Takes the next due times of rows already cycling at the same period and lets CyclicSchedule
    // choose an offset among them; a period of 1 ms or less gets none.
    if (periodMs <= 1)
        return 0;
    QList<qint64> dues;
    for (const TransmitRow &row : rows) {
        if (!row.cycling || row.cycleMs != periodMs)
            continue;
        // Rows with no due time stored are left out.
        const auto it = nextDue.constFind(row.msgId);
        if (it != nextDue.cend())
            dues.append(it.value());
    }
    return CyclicSchedule::phaseOffset(periodMs * CyclicSchedule::kNsPerMs, nowNs, dues);
}

void TransmitTab::onRowCycleToggle(int r)
{
    if (r < 0 || r >= rows.size() || !triggerButton(r))
        return;
    TransmitRow &row = rows[r];
    if (row.cycling) {
        // rowOfMsgId keeps the old id, so reports still arriving for it find the row and count.
        nextDue.remove(row.msgId);
        row.msgId = 0;
        row.cycling = false;
        showRow(r);
        rebuildSchedule();
        return;
    }
    // A row that cannot be sent does not start; while disconnected nothing is checked but the
    // row itself, and the schedule takes it when a channel comes.
    const QString refusal = channel ? sendRefusal(row) : (row.sendable() ? QString() : row.problem);
    if (!refusal.isEmpty()) {
        editorMessage->setText(refusal);
        return;
    }
    // Without a cycle time, Start only sends once and the row stays stopped.
    if (row.cycleMs <= 0) {
        sendRow(r);
        return;
    }
    // Each start takes a new id from nextMsgId; ids are not reused, even after a clear.
    const int id = nextMsgId++;
    row.msgId = id;
    row.cycling = true;
    rowOfMsgId.insert(id, r);
    sendRow(r);
    const qint64 nowNs = monotonicClock();
    // Example: a 100 ms row started at t with an offset of 20 ms is first due at t + 120 ms,
    // because its first frame was just sent above.
    nextDue.insert(id,
        nowNs + phaseOffset(rows.at(r).cycleMs, nowNs)
            + rows.at(r).cycleMs * CyclicSchedule::kNsPerMs);
    showRow(r);
    // Hands the sender every cycling row, this one included.
    rebuildSchedule();
}

QList<CyclicSender::Entry> TransmitTab::buildSchedule(qint64 nowNs) const
{
    QList<CyclicSender::Entry> entries;
    // Empty without a channel. Rows that sendRefusal refuses now, such as FD rows after a
    // reconnect without FD, are left out but still show as cycling.
    if (!channel)
        return entries;
    for (const TransmitRow &row : rows) {
        if (!row.cycling || row.cycleMs <= 0 || row.msgId == 0 || !sendRefusal(row).isEmpty())
            continue;
        CyclicSender::Entry entry;
        entry.msg = TransmitFrame::message(*row.frame, channel->id());
        entry.source = row.source;
        entry.msgId = row.msgId;
        entry.periodMs = row.cycleMs;
        // A row with no stored due time is first due one period after nowNs.
        entry.nextDueNs = nextDue.value(row.msgId, nowNs + row.cycleMs * CyclicSchedule::kNsPerMs);
        entries.append(entry);
    }
    return entries;
}

void TransmitTab::rebuildSchedule()
{
    sender->setSchedule(buildSchedule(monotonicClock()));
}

void TransmitTab::onFrameSent(int msgId, CanMessage msg)
{
    // A msgId that is no longer mapped, or whose row is past the end, is not counted; on a channel
    // that does not confirm, messageSent is still emitted.
    const auto it = rowOfMsgId.constFind(msgId);
    const bool known = it != rowOfMsgId.cend() && it.value() < rows.size();
    if (sendsConfirmedByChannel) {
        if (known)
            awaitEcho(it.value(), msg);
        return;
    }
    if (known)
        countSent(it.value());
    Q_EMIT messageSent(msg);
}

namespace {

// Whether an echo is the adapter's copy of a sent frame (time stamp and direction aside).
bool echoes(const CanMessage &echo, const CanMessage &sent)
{
    if (echo.id() != sent.id() || echo.isExtended() != sent.isExtended()
        || echo.isFd() != sent.isFd() || echo.isBrs() != sent.isBrs()
        || echo.isRemote() != sent.isRemote() || echo.length() != sent.length())
        return false;
    // Remote frames carry no data, so a remote echo matches on the header alone.
    if (echo.isRemote())
        return true;
    for (quint8 i = 0; i < echo.length(); ++i) {
        if (echo.byteAt(i) != sent.byteAt(i))
            return false;
    }
    return true;
}

} // namespace

void TransmitTab::awaitEcho(int r, const CanMessage &frame)
{
    // If the echo arrived first, it is used up and the row counted. Otherwise the frame waits, and
    // the oldest waiting frame is dropped once kMaxAwaitingEcho are pending.
    for (auto it = echoesAhead.begin(); it != echoesAhead.end(); ++it) {
        if (echoes(*it, frame)) {
            echoesAhead.erase(it);
            countSent(r);
            return;
        }
    }
    if (awaitingEcho.size() == kMaxAwaitingEcho)
        awaitingEcho.pop_front();
    awaitingEcho.push_back({ r, frame });
}

void TransmitTab::confirmSent(const CanMessage &echo)
{
    // The first waiting frame that matches is removed and its row counted; an echo that nothing
    // awaits is kept in echoesAhead for a send reported later.
    for (auto it = awaitingEcho.begin(); it != awaitingEcho.end(); ++it) {
        if (echoes(echo, it->frame)) {
            const int r = it->row;
            awaitingEcho.erase(it);
            // Only the range of the row index is checked here.
            if (r < rows.size())
                countSent(r);
            return;
        }
    }
    if (echoesAhead.size() == kMaxEchoesAhead)
        echoesAhead.pop_front();
    echoesAhead.push_back(echo);
}

void TransmitTab::countSent(int r)
{
    ++rows[r].count;
    if (QTableWidgetItem *count = list->item(r, ColCount)) {
        // The table shows the row's count; the cell change is not an edit of the row.
        const bool wasShowing = std::exchange(showing, true);
        count->setText(QString::number(rows.at(r).count));
        showing = wasShowing;
    }
}

void TransmitTab::onFrameFailed(int msgId)
{
    // The frame may still reach the bus after its send gave up waiting; its echo then counts.
    // Also when the report comes after the channel was taken away (a disconnect): the echo may
    // still be collected then.
    const auto it = rowOfMsgId.constFind(msgId);
    // lastChannelId is used because channel may already be null by now.
    if (sendsConfirmedByChannel && it != rowOfMsgId.cend() && it.value() < rows.size()
        && rows.at(it.value()).frame)
        awaitEcho(it.value(), TransmitFrame::message(*rows.at(it.value()).frame, lastChannelId));
    Q_EMIT messageSendFailed();
}

void TransmitTab::stopAllCycles()
{
    // Stops every row and empties nextDue; rowOfMsgId is kept, so late reports still count.
    for (int r = 0; r < rows.size(); ++r) {
        TransmitRow &row = rows[r];
        const bool wasCycling = row.cycling;
        row.cycling = false;
        row.msgId = 0;
        if (wasCycling)
            showRow(r);
    }
    nextDue.clear();
    // The rebuilt schedule is empty, since no row cycles now.
    rebuildSchedule();
}

void TransmitTab::resetCounters()
{
    for (int r = 0; r < rows.size(); ++r) {
        rows[r].count = 0;
        // showRow rewrites every cell of the row, not only Count.
        showRow(r);
    }
}

void TransmitTab::requestClear()
{
    // An empty list is cleared without asking, and cleared is still emitted.
    if (rows.isEmpty()) {
        clearAfterAnswer(true);
        return;
    }
    clearAfterAnswer(prompts.askYesNo(tr("Clear Transmit List"),
        tr("Remove all %n message(s) from the transmit list?", nullptr, int(rows.size()))));
}

void TransmitTab::clearAfterAnswer(bool clear)
{
    if (clear)
        clearList();
}

void TransmitTab::clearList()
{
    // Rows that are gone must not go on sending unseen.
    stopAllCycles();
    // After the cycles stop, the id map and both echo queues are emptied, so reports for removed
    // rows are no longer counted.
    rowOfMsgId.clear();
    awaitingEcho.clear();
    echoesAhead.clear();
    // Clearing a list that is already empty leaves unsavedChanges as it was.
    if (!rows.isEmpty())
        unsavedChanges = true;
    rows.clear();
    list->setRowCount(0);
    Q_EMIT cleared();
}

int TransmitTab::appendRecords(const TransmitListRecords &records)
{
    int unreadable = 0;
    // Repaints are held off while the rows are added.
    list->setUpdatesEnabled(false);
    for (const TransmitListRecord &record : records) {
        TransmitRow row;
        row.cells = record;
        // A record without a comment counts as imported: editable length and data, and no comment
        // cell.
        row.imported = !record.comment.has_value();
        readRow(row);
        const int r = appendRow(row);
        // Example: 25 unreadable rows give 20 lines that name their rows, numbered from 1, and one
        // line for the 5 more.
        if (!row.sendable() && ++unreadable <= kLoggedUnreadableRows) {
            backend->logMessage(QDateTime::currentDateTime(), log_level_warning,
                tr("Transmit list: row %1 (%2) is not sent: %3")
                    .arg(r + 1)
                    .arg(record.idText.value_or(QString()), row.problem));
        }
    }
    list->setUpdatesEnabled(true);
    // A broken file of thousands of rows says so once more, not thousands of times.
    if (unreadable > kLoggedUnreadableRows) {
        backend->logMessage(QDateTime::currentDateTime(), log_level_warning,
            tr("Transmit list: %n more row(s) are not sent; their tooltips say why.", nullptr,
                unreadable - kLoggedUnreadableRows));
    }
    return unreadable;
}

TransmitListRecords TransmitTab::records() const
{
    TransmitListRecords out;
    // Unreadable rows are included; the export message counts the rows that save leaves out.
    out.reserve(rows.size());
    for (const TransmitRow &row : rows)
        out.append(row.cells);
    return out;
}

int TransmitTab::importFile(const QString &path)
{
    // -1 when the file does not load; otherwise the number of records appended, readable or not.
    const TransmitListFile::LoadResult loaded = TransmitListFile::load(path);
    if (!loaded.ok)
        return -1;
    appendRecords(loaded.records);
    return int(loaded.records.size());
}

TransmitListFile::SaveResult TransmitTab::exportFile(const QString &path)
{
    const TransmitListFile::SaveResult result
        = TransmitListFile::save(path, records(), QCoreApplication::applicationName());
    // unsavedChanges is cleared only after a successful save.
    if (result.ok)
        unsavedChanges = false;
    return result;
}

void TransmitTab::importXml()
{
    const QString path = prompts.openPath(tr("Import Transmit List"), fileFilter());
    if (path.isEmpty())
        return;
    // Rows from before stay out of the count, so only the imported rows are counted as unreadable.
    const int before = rowCount();
    const int count = importFile(path);
    if (count < 0) {
        prompts.warn(tr("Error"), tr("Cannot open file"));
        return;
    }
    int unreadable = 0;
    for (int r = before; r < rowCount(); ++r)
        unreadable += rows.at(r).sendable() ? 0 : 1;
    QString text = tr("Imported %1 messages").arg(count);
    if (unreadable > 0) {
        text += QLatin1Char('\n')
            + tr("%n of them do not read and will not be sent; the Log and the rows' tooltips "
                 "say why.",
                nullptr, unreadable);
    }
    prompts.inform(tr("Import"), text);
}

void TransmitTab::exportXml()
{
    exportWithDialog();
}

bool TransmitTab::exportWithDialog()
{
    // True only when a file was written; an empty list, a cancelled dialog or a failed write give
    // false.
    if (rows.isEmpty()) {
        prompts.inform(tr("Export"), tr("The transmit list is empty"));
        return false;
    }
    const QString path = prompts.savePath(
        tr("Export Transmit List"), QStringLiteral("transmit.xmt"), fileFilter());
    if (path.isEmpty())
        return false;
    const TransmitListFile::SaveResult result = exportFile(path);
    if (!result.ok) {
        prompts.warn(tr("Error"), tr("Cannot write file"));
        return false;
    }
    QString text = tr("Exported %1 messages").arg(result.written);
    // Example: 10 rows with 2 that do not read may be written as 8, with a note about the 2 left
    // out.
    if (result.written < rowCount()) {
        text += QLatin1Char('\n')
            + tr("%n row(s) that do not read were left out.", nullptr, rowCount() - result.written);
    }
    prompts.inform(tr("Export"), text);
    return true;
}
