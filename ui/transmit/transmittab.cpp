#include "transmittab.h"

#include "backend.h"
#include "caninterface.h"
#include "cyclicschedule.h"
#include "theme.h"
#include "transmitframe.h"
#include "transmitprobe.h"

#include "columnwidth.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

const char *const kActiveProperty = "active";
const QString kIdPlaceholder = QStringLiteral("0x123");
constexpr int kIdEditMaxWidth = 80;
constexpr int kButtonMinWidth = 70;
constexpr int kCycleSpinMinWidth = 90;
constexpr int kDefaultLength = 8;
constexpr int kColumnWidths[] = { 90, 60, 60, 280, 80, 60, 80 };
const QString kProblemStyle = QStringLiteral("color: #c0392b;");

QString fileFilter()
{
    return QStringLiteral("PCAN Transmit List (*.xmt);;XML Files (*.xml);;All Files (*)");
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
    lengthSpin = new QSpinBox(this);
    lengthSpin->setObjectName(QStringLiteral("lengthSpin"));
    lengthSpin->setRange(0, kClassicMaxLength);
    lengthSpin->setValue(kDefaultLength);
    extBox = new QCheckBox(tr("Ext"), this);
    extBox->setObjectName(QStringLiteral("extBox"));
    fdBox = new QCheckBox(tr("FD"), this);
    fdBox->setObjectName(QStringLiteral("fdBox"));
    brsBox = new QCheckBox(tr("BRS"), this);
    brsBox->setObjectName(QStringLiteral("brsBox"));
    brsBox->setEnabled(false);
    rtrBox = new QCheckBox(tr("RTR"), this);
    rtrBox->setObjectName(QStringLiteral("rtrBox"));
    rtrBox->setToolTip(tr("Remote frame: ask another node to send this identifier.\n"
                          "The length is how many bytes are being asked for; no data is sent.\n"
                          "Classic frames only \u2014 CAN FD has no remote frame."));
    dataEdit = new QLineEdit(this);
    dataEdit->setObjectName(QStringLiteral("dataEdit"));
    dataEdit->setPlaceholderText(QStringLiteral("01 02 03 04 05 06 07 08"));

    addButton = new QPushButton(tr("Add"), this);
    addButton->setObjectName(QStringLiteral("addButton"));
    addButton->setStyleSheet(buttonStyle(ButtonBlue));
    addButton->setMinimumWidth(kButtonMinWidth);
    addButton->setToolTip(
        tr("Put this message in the list without sending it. Works with no device connected."));
    sendButton = new QPushButton(tr("Send"), this);
    sendButton->setObjectName(QStringLiteral("sendButton"));
    sendButton->setStyleSheet(buttonStyle(ButtonGreen));
    sendButton->setMinimumWidth(kButtonMinWidth);
    cycleSpin = new QSpinBox(this);
    cycleSpin->setObjectName(QStringLiteral("cycleSpin"));
    cycleSpin->setRange(0, kMaxCycleMs);
    cycleSpin->setSuffix(QStringLiteral(" ms"));
    cycleSpin->setMinimumWidth(kCycleSpinMinWidth);
    auto *resetButton = new QPushButton(tr("Reset"), this);
    resetButton->setObjectName(QStringLiteral("resetButton"));
    resetButton->setStyleSheet(buttonStyle(ButtonOrange));
    resetButton->setToolTip(
        tr("Reset the CAN controller of the connected channel and clear the received messages "
           "and all counters (CAN \u203a Reset).\nEscape does the same when no input field has "
           "the focus."));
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
    list->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    for (int col = 0; col < int(std::size(kColumnWidths)); ++col)
        setFittingColumnWidth(list, col, kColumnWidths[col]);

    auto *sendOnceButton = new QPushButton(tr("Send Once (Selected)"), this);
    sendOnceButton->setObjectName(QStringLiteral("sendOnceButton"));
    sendOnceButton->setStyleSheet(buttonStyle(ButtonBlue));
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
    commandRow->addWidget(resetButton);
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

    connect(fdBox, &QCheckBox::toggled, this, &TransmitTab::onFdToggled);
    connect(rtrBox, &QCheckBox::toggled, this, &TransmitTab::onRtrToggled);
    connect(sendButton, &QPushButton::clicked, this, &TransmitTab::onSendClicked);
    connect(addButton, &QPushButton::clicked, this, &TransmitTab::addTxMessage);
    connect(resetButton, &QPushButton::clicked, this, &TransmitTab::resetRequested);
    connect(sendOnceButton, &QPushButton::clicked, this, &TransmitTab::sendSelectedTxMessage);
    connect(clearButton, &QPushButton::clicked, this, &TransmitTab::clearList);
    // A refusal stays on show until the field it names is edited or a frame goes through.
    connect(idEdit, &QLineEdit::textEdited, editorMessage, &QLabel::clear);
    connect(dataEdit, &QLineEdit::textEdited, editorMessage, &QLabel::clear);

    // The sender reports on this thread, in batches taken from its thread.
    sender = new CyclicSender(this);
    connect(sender, &CyclicSender::frameSent, this, &TransmitTab::onFrameSent);
    connect(sender, &CyclicSender::frameFailed, this, &TransmitTab::onFrameFailed);
    sender->start();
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
    if (intf)
        sendsConfirmedByChannel = intf->confirmsSends();
    sender->setInterface(intf);
    // Rows started while no channel was set have no frame in the schedule yet; they get one
    // now. Rows already scheduled keep their place on their grid.
    if (intf)
        rebuildSchedule();
}

QString TransmitTab::editorProblem() const
{
    return editorMessage->text();
}

QString TransmitTab::checkedEditorId()
{
    TransmitFrame::EditorInput input;
    input.idText = idEdit->text();
    input.extended = extBox->isChecked();
    input.remote = rtrBox->isChecked();
    input.length = lengthSpin->value();
    input.dataText = dataEdit->text();
    const TransmitFrame::EditorCheck check = TransmitFrame::checkEditor(input);
    editorMessage->setText(check.problem);
    return check.ok() ? check.idText : QString();
}

void TransmitTab::setSendEnabled(bool connected)
{
    sendButton->setEnabled(connected);
    brsBox->setEnabled(fdBox->isChecked());
}

void TransmitTab::onFdToggled(bool on)
{
    brsBox->setEnabled(on);
    lengthSpin->setMaximum(on ? kFdMaxLength : kClassicMaxLength); // clamps the value
    rtrBox->setEnabled(!on);
}

void TransmitTab::onRtrToggled(bool on)
{
    fdBox->setEnabled(!on);
    dataEdit->setEnabled(!on);
    if (on)
        brsBox->setEnabled(false);
}

TransmitTab::RowValues TransmitTab::editorValues(const QString &idText) const
{
    RowValues v;
    v.idText = idText;
    v.extended = extBox->isChecked();
    v.brs = brsBox->isChecked();
    v.typeText
        = TransmitFrame::typeText(rtrBox->isChecked(), fdBox->isChecked(), brsBox->isChecked());
    v.lengthText = QString::number(lengthSpin->value());
    v.dataText = dataEdit->text().trimmed();
    v.cycleText = QString::number(cycleSpin->value());
    return v;
}

int TransmitTab::appendRow(const RowValues &v, bool imported)
{
    const int row = list->rowCount();
    list->insertRow(row);
    auto cell = [&](int col, const QString &text, bool editable) {
        auto *item = new QTableWidgetItem(text);
        Qt::ItemFlags flags = item->flags();
        item->setFlags(editable ? (flags | Qt::ItemIsEditable) : (flags & ~Qt::ItemIsEditable));
        list->setItem(row, col, item);
        return item;
    };
    QTableWidgetItem *id = cell(ColId, v.idText, false);
    id->setData(Qt::UserRole, v.extended);
    id->setData(Qt::UserRole + 1, v.brs);
    cell(ColType, v.typeText, false);
    cell(ColLength, v.lengthText, imported);
    cell(ColData, v.dataText, imported);
    cell(ColCycle, v.cycleText, true)->setData(Qt::UserRole, 0);
    cell(ColCount, QStringLiteral("0"), false);
    if (!imported)
        cell(ColComment, QString(), true);

    auto *button = new QPushButton;
    setTriggerActive(button, false);
    connect(button, &QPushButton::clicked, this, [this, button] {
        // Looked up at click time, so the row is right whatever happened to the list since.
        for (int r = 0; r < list->rowCount(); ++r) {
            if (list->cellWidget(r, ColTrigger) == button) {
                onRowCycleToggle(r);
                return;
            }
        }
    });
    list->setCellWidget(row, ColTrigger, button);
    return row;
}

void TransmitTab::addTxMessage()
{
    const QString idText = checkedEditorId();
    if (!idText.isEmpty())
        appendRow(editorValues(idText), false);
}

void TransmitTab::writeRowFromEditor(int row)
{
    const RowValues v = editorValues(QString());
    list->item(row, ColId)->setData(Qt::UserRole, v.extended);
    list->item(row, ColId)->setData(Qt::UserRole + 1, v.brs);
    auto setText = [&](int col, const QString &text) {
        if (QTableWidgetItem *item = list->item(row, col))
            item->setText(text);
    };
    setText(ColType, v.typeText);
    setText(ColLength, v.lengthText);
    setText(ColData, v.dataText);
    setText(ColCycle, v.cycleText);
}

QPushButton *TransmitTab::triggerButton(int row) const
{
    return qobject_cast<QPushButton *>(list->cellWidget(row, ColTrigger));
}

void TransmitTab::setTriggerActive(QPushButton *button, bool active)
{
    button->setText(active ? tr("Stop") : tr("Start"));
    button->setStyleSheet(buttonStyle(active ? ButtonRed : ButtonGreen));
    button->setProperty(kActiveProperty, active);
}

bool TransmitTab::buildFrame(int row, CanMessage &frame) const
{
    if (!channel || row < 0 || row >= list->rowCount())
        return false;
    const QTableWidgetItem *id = list->item(row, ColId);
    const QTableWidgetItem *type = list->item(row, ColType);
    const QTableWidgetItem *length = list->item(row, ColLength);
    const QTableWidgetItem *data = list->item(row, ColData);
    if (!id || !type || !length || !data || !list->item(row, ColCount))
        return false;
    TransmitFrame::Cells cells;
    cells.idText = id->text();
    cells.extended = id->data(Qt::UserRole).toBool();
    cells.brs = id->data(Qt::UserRole + 1).toBool();
    cells.typeText = type->text();
    cells.lengthText = length->text();
    cells.dataText = data->text();
    return TransmitFrame::build(cells, channel->id(), frame);
}

void TransmitTab::sendRow(int row)
{
    const bool probing = TransmitProbe::enabledInEnvironment();
    QElapsedTimer elapsed;
    if (probing)
        elapsed.start();
    if (!channel || !channel->isOpen())
        return;
    CanMessage frame;
    if (!buildFrame(row, frame))
        return;
    frame.setTimestampUs(backend->currentTimestampUs());
    QTableWidgetItem *count = list->item(row, ColCount);
    if (!count)
        return;
    const qint64 beforeSend = probing ? elapsed.nsecsElapsed() : 0;
    if (!channel->sendMessage(frame)) {
        Q_EMIT messageSendFailed();
        return;
    }
    const qint64 afterSend = probing ? elapsed.nsecsElapsed() : 0;
    count->setText(QString::number(count->text().toULongLong() + 1));
    // A channel that confirms its sends reports the frame sent when the adapter took it.
    if (!sendsConfirmedByChannel)
        Q_EMIT messageSent(frame);
    if (probing) {
        const qint64 done = elapsed.nsecsElapsed();
        if (!probeData)
            probeData = std::make_unique<TransmitProbe>();
        probeData->record(TransmitProbe::Build, beforeSend);
        probeData->record(TransmitProbe::Send, afterSend - beforeSend);
        probeData->record(TransmitProbe::Report, done - afterSend);
    }
}

void TransmitTab::onSendClicked()
{
    if (!channel || !channel->isOpen())
        return;
    // The row is found by the identifier as sent, so "291" and "0x123" are one row.
    const QString key = checkedEditorId();
    if (key.isEmpty())
        return;
    int row = -1;
    for (int r = 0; r < list->rowCount(); ++r) {
        const QTableWidgetItem *id = list->item(r, ColId);
        if (id && id->text() == key) {
            row = r;
            break;
        }
    }
    if (row < 0) {
        row = appendRow(editorValues(key), false);
    } else {
        QPushButton *button = triggerButton(row);
        if (button && button->property(kActiveProperty).toBool())
            onRowCycleToggle(row);
        writeRowFromEditor(row);
    }
    if (cycleSpin->value() == 0)
        sendRow(row);
    else
        onRowCycleToggle(row);
}

void TransmitTab::sendSelectedTxMessage()
{
    const int row = list->currentRow();
    if (row >= 0)
        sendRow(row);
}

qint64 TransmitTab::phaseOffset(int periodMs, qint64 nowNs) const
{
    if (periodMs <= 1)
        return 0;
    QList<qint64> dues;
    for (int r = 0; r < list->rowCount(); ++r) {
        const QPushButton *button = triggerButton(r);
        const QTableWidgetItem *cycle = list->item(r, ColCycle);
        if (!button || !cycle || !button->property(kActiveProperty).toBool())
            continue;
        bool ok = false;
        if (cycle->text().toInt(&ok) != periodMs || !ok)
            continue;
        const auto it = nextDue.constFind(cycle->data(Qt::UserRole).toInt());
        if (it != nextDue.cend())
            dues.append(it.value());
    }
    return CyclicSchedule::phaseOffset(periodMs * CyclicSchedule::kNsPerMs, nowNs, dues);
}

void TransmitTab::onRowCycleToggle(int row)
{
    if (row < 0 || row >= list->rowCount())
        return;
    QPushButton *button = triggerButton(row);
    if (!button)
        return;
    QTableWidgetItem *cycle = list->item(row, ColCycle);
    if (button->property(kActiveProperty).toBool()) {
        if (cycle) {
            const int id = cycle->data(Qt::UserRole).toInt();
            nextDue.remove(id);
            cycle->setData(Qt::UserRole, 0);
        }
        setTriggerActive(button, false);
        rebuildSchedule();
        return;
    }
    bool ok = false;
    const int periodMs = cycle ? cycle->text().toInt(&ok) : 0;
    if (!ok || periodMs <= 0) {
        sendRow(row);
        return;
    }
    const int id = nextMsgId++;
    cycle->setData(Qt::UserRole, id);
    rowOfMsgId.insert(id, row);
    sendRow(row);
    const qint64 nowNs = monotonicClock();
    nextDue.insert(id, nowNs + phaseOffset(periodMs, nowNs) + periodMs * CyclicSchedule::kNsPerMs);
    setTriggerActive(button, true);
    rebuildSchedule();
}

QList<CyclicSender::Entry> TransmitTab::buildSchedule(qint64 nowNs) const
{
    QList<CyclicSender::Entry> entries;
    for (int r = 0; r < list->rowCount(); ++r) {
        const QPushButton *button = triggerButton(r);
        const QTableWidgetItem *cycle = list->item(r, ColCycle);
        if (!button || !cycle || !button->property(kActiveProperty).toBool())
            continue;
        const int periodMs = cycle->text().toInt();
        const int id = cycle->data(Qt::UserRole).toInt();
        if (periodMs <= 0 || id == 0)
            continue;
        CyclicSender::Entry entry;
        if (!buildFrame(r, entry.msg))
            continue;
        entry.msgId = id;
        entry.periodMs = periodMs;
        entry.nextDueNs = nextDue.value(id, nowNs + periodMs * CyclicSchedule::kNsPerMs);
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
    const auto it = rowOfMsgId.constFind(msgId);
    if (it != rowOfMsgId.cend()) {
        if (QTableWidgetItem *count = list->item(it.value(), ColCount))
            count->setText(QString::number(count->text().toULongLong() + 1));
    }
    if (!sendsConfirmedByChannel)
        Q_EMIT messageSent(msg);
}

void TransmitTab::onFrameFailed(int)
{
    Q_EMIT messageSendFailed();
}

void TransmitTab::stopAllCycles()
{
    for (int r = 0; r < list->rowCount(); ++r) {
        if (QPushButton *button = triggerButton(r);
            button && button->property(kActiveProperty).toBool())
            setTriggerActive(button, false);
        if (QTableWidgetItem *cycle = list->item(r, ColCycle))
            cycle->setData(Qt::UserRole, 0);
    }
    nextDue.clear();
    rebuildSchedule();
}

void TransmitTab::resetCounters()
{
    for (int r = 0; r < list->rowCount(); ++r) {
        if (QTableWidgetItem *count = list->item(r, ColCount))
            count->setText(QStringLiteral("0"));
    }
}

void TransmitTab::clearList()
{
    // Rows that are gone must not go on sending unseen.
    stopAllCycles();
    rowOfMsgId.clear();
    list->setRowCount(0);
    Q_EMIT cleared();
}

int TransmitTab::importFile(const QString &path)
{
    const TransmitListFile::LoadResult loaded = TransmitListFile::load(path);
    if (!loaded.ok)
        return -1;
    list->setUpdatesEnabled(false);
    for (const TransmitListRecord &record : loaded.records) {
        RowValues v;
        v.idText = record.idText.value_or(QString());
        v.extended = record.extended;
        v.brs = record.brs;
        v.typeText = record.typeText.value_or(QStringLiteral("2.0"));
        v.lengthText = record.lengthText.value_or(QStringLiteral("8"));
        v.dataText = record.dataText.value_or(QString());
        v.cycleText = record.cycleText.value_or(QStringLiteral("0"));
        appendRow(v, true);
    }
    list->setUpdatesEnabled(true);
    return int(loaded.records.size());
}

TransmitListFile::SaveResult TransmitTab::exportFile(const QString &path)
{
    TransmitListRecords records;
    records.reserve(list->rowCount());
    for (int r = 0; r < list->rowCount(); ++r) {
        TransmitListRecord record;
        auto text = [&](int col) -> std::optional<QString> {
            if (const QTableWidgetItem *item = list->item(r, col))
                return item->text();
            return std::nullopt;
        };
        record.idText = text(ColId);
        record.typeText = text(ColType);
        record.lengthText = text(ColLength);
        record.dataText = text(ColData);
        record.cycleText = text(ColCycle);
        if (const QTableWidgetItem *id = list->item(r, ColId)) {
            record.extended = id->data(Qt::UserRole).toBool();
            record.brs = id->data(Qt::UserRole + 1).toBool();
        }
        records.append(record);
    }
    return TransmitListFile::save(path, records, QCoreApplication::applicationName());
}

void TransmitTab::importXml()
{
    const QString path
        = QFileDialog::getOpenFileName(this, tr("Import Transmit List"), QString(), fileFilter());
    if (path.isEmpty())
        return;
    const int count = importFile(path);
    if (count < 0) {
        QMessageBox::warning(this, tr("Error"), tr("Cannot open file"));
        return;
    }
    QMessageBox::information(this, tr("Import"), tr("Imported %1 messages").arg(count));
}

void TransmitTab::exportXml()
{
    if (list->rowCount() == 0) {
        QMessageBox::information(this, tr("Export"), tr("The transmit list is empty"));
        return;
    }
    const QString path = QFileDialog::getSaveFileName(
        this, tr("Export Transmit List"), QStringLiteral("transmit.xmt"), fileFilter());
    if (path.isEmpty())
        return;
    const TransmitListFile::SaveResult result = exportFile(path);
    if (!result.ok) {
        QMessageBox::warning(this, tr("Error"), tr("Cannot write file"));
        return;
    }
    QMessageBox::information(this, tr("Export"), tr("Exported %1 messages").arg(result.written));
}
