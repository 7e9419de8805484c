/*
 * Lets the user pick a message of the DBC database, set its signals' physical values, choose a
 * counter and a checksum, and see the next frame's bytes before adding or applying it as a
 * transmit row. onSearchEdited filters the database into messageList, with listedMessages mapping
 * each list row to a message position; chooseMessage copies that message, seeds every signal's
 * value and fills the role boxes. Every change runs refresh, which works out the signals the
 * multiplexor values select into shown, queues a table refill when that set changes, and rebuilds
 * the preview with a DbcFrameBuilder from settings(). Typed values pass through setValueText,
 * which refuses unreadable or out-of-range values before they reach values; the filling flag keeps
 * cell changes made by code from coming back as edits.
 */
#include "signaleditordialog.h"

#include "dbcdatabase.h"
#include "messagemultiplexing.h"
#include "theme.h"
#include "transmitrowreader.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

#include <cmath>

namespace {

constexpr int kMessageListHeight = 130;
constexpr int kMaxCycleMs = TransmitRowReader::kMaxCycleMs;
// Multiplexors nest; each pass over the values can only reveal one more level.
constexpr int kMaxMultiplexDepth = 8;
const QString kProblemStyle = QStringLiteral("color: #c0392b;");

// Trims spaces and drops a leading 0x or 0X before reading base 16; empty or non-hex text, or a
// number wider than 64 bits, gives nullopt and the caller uses its own default. Example: " 0x1d "
// reads as 29.
std::optional<quint64> readHex(const QString &text)
{
    QString t = text.trimmed();
    if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        t = t.mid(2);
    bool ok = false;
    const quint64 value = t.toULongLong(&ok, 16);
    return ok ? std::optional<quint64>(value) : std::nullopt;
}

// Pads to at least digits hex digits, upper-cases them and puts the prefix back in lower case:
// hexText(0x1d, 2) gives "0x1d", then "0X1D", then "0x1D". A wider value is not cut.
QString hexText(quint64 value, int digits)
{
    return QStringLiteral("0x%1")
        .arg(value, digits, 16, QLatin1Char('0'))
        .toUpper()
        .replace(QStringLiteral("0X"), QStringLiteral("0x"));
}

// Each value description as its raw value, then its text, joined by commas in the container's
// iteration order, e.g. "0 Off, 1 On".
QString statesText(const DbcSignal &sig)
{
    QStringList parts;
    for (auto it = sig.valueDescriptions.cbegin(); it != sig.valueDescriptions.cend(); ++it)
        parts << QStringLiteral("%1 %2").arg(it.key()).arg(it.value());
    return parts.join(QStringLiteral(", "));
}

// Uses the declared minimum and maximum when the signal has them, otherwise what its field can
// hold, each formatted by the signal itself.
QString rangeText(const DbcSignal &sig)
{
    const auto [low, high]
        = sig.hasDeclaredRange() ? std::pair { sig.minimum, sig.maximum } : sig.fieldRange();
    return QStringLiteral("%1 \u2026 %2").arg(sig.numberText(low), sig.numberText(high));
}

} // namespace

SignalEditorDialog::SignalEditorDialog(const DbcDatabase &database, QWidget *parent)
    : QDialog(parent)
    , db(database)
{
    setObjectName(QStringLiteral("signalEditor"));
    setWindowTitle(tr("Send by Signals"));

    searchEdit = new QLineEdit(this);
    searchEdit->setObjectName(QStringLiteral("searchEdit"));
    searchEdit->setPlaceholderText(tr("Message name or identifier"));
    searchEdit->setClearButtonEnabled(true);
    messageList = new QListWidget(this);
    messageList->setObjectName(QStringLiteral("messageList"));
    messageList->setMaximumHeight(kMessageListHeight);

    signalTable = new QTableWidget(0, ColumnCount, this);
    signalTable->setObjectName(QStringLiteral("signalTable"));
    signalTable->setHorizontalHeaderLabels(
        { tr("Signal"), tr("Value"), tr("Unit"), tr("Range"), tr("Value Descriptions") });
    signalTable->horizontalHeader()->setStretchLastSection(true);
    signalTable->verticalHeader()->setVisible(false);
    signalTable->setEditTriggers(QAbstractItemView::AllEditTriggers);

    counterBox = new QComboBox(this);
    counterBox->setObjectName(QStringLiteral("counterBox"));
    modulusSpin = new QSpinBox(this);
    modulusSpin->setObjectName(QStringLiteral("modulusSpin"));
    // 0 shows as "its range"; settings() passes the spin's value on as the modulus unchanged, 0
    // included.
    modulusSpin->setRange(0, 65536);
    modulusSpin->setSpecialValueText(tr("its range"));
    modulusSpin->setToolTip(tr("The counter runs 0 to modulus \u2212 1; \"its range\" runs it "
                               "over the signal's declared range, or over its whole field."));
    checksumBox = new QComboBox(this);
    checksumBox->setObjectName(QStringLiteral("checksumBox"));
    kindBox = new QComboBox(this);
    kindBox->setObjectName(QStringLiteral("kindBox"));
    for (ChecksumKind kind : FrameChecksum::kAllKinds)
        kindBox->addItem(FrameChecksum::kindText(kind), FrameChecksum::kindName(kind));
    // The box was filled in kAllKinds order, so an index taken from the enum's value selects that
    // kind only while kAllKinds lists the kinds in enum order; editRow relies on the same.
    kindBox->setCurrentIndex(int(ChecksumKind::Crc8SaeJ1850));
    // textEdited fires only for user edits, so the setText calls in editRow do not each run
    // refresh; editRow runs it once at its end.
    auto hexEdit = [this](const char *name, const QString &text, const QString &tip) {
        auto *edit = new QLineEdit(text, this);
        edit->setObjectName(QLatin1String(name));
        edit->setToolTip(tip);
        edit->setMaximumWidth(90);
        connect(edit, &QLineEdit::textEdited, this, &SignalEditorDialog::refresh);
        return edit;
    };
    // These start texts equal the fallbacks settings() uses when a field cannot be read as hex.
    polynomialEdit = hexEdit("polynomialEdit", QStringLiteral("0x1D"), tr("CRC-8 polynomial"));
    startEdit = hexEdit("startEdit", QStringLiteral("0xFF"), tr("CRC-8 start value"));
    xorEdit = hexEdit("xorEdit", QStringLiteral("0x00"), tr("CRC-8 final XOR"));
    dataIdEdit = hexEdit("dataIdEdit", QStringLiteral("0x0000"), tr("E2E data id"));
    dataIdsEdit = new QLineEdit(this);
    dataIdsEdit->setObjectName(QStringLiteral("dataIdsEdit"));
    dataIdsEdit->setPlaceholderText(tr("profile 2: 16 data ids, e.g. 0x01 0x02 \u2026"));
    connect(dataIdsEdit, &QLineEdit::textEdited, this, &SignalEditorDialog::refresh);

    cycleSpin = new QSpinBox(this);
    cycleSpin->setObjectName(QStringLiteral("cycleSpin"));
    cycleSpin->setRange(0, kMaxCycleMs);
    cycleSpin->setSuffix(QStringLiteral(" ms"));

    previewLabel = new QLabel(this);
    previewLabel->setObjectName(QStringLiteral("previewLabel"));
    previewLabel->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    previewLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    problemLabel = new QLabel(this);
    problemLabel->setObjectName(QStringLiteral("problemLabel"));
    problemLabel->setStyleSheet(kProblemStyle);
    problemLabel->setWordWrap(true);

    actionButton = new QPushButton(tr("Add"), this);
    actionButton->setObjectName(QStringLiteral("actionButton"));
    actionButton->setStyleSheet(buttonStyle(ButtonBlue));
    actionButton->setToolTip(tr("Put this message in the transmit list, sent by its signals."));
    auto *closeButton = new QPushButton(tr("Close"), this);
    closeButton->setObjectName(QStringLiteral("closeButton"));

    auto *counterRow = new QHBoxLayout;
    counterRow->addWidget(counterBox, 1);
    counterRow->addWidget(new QLabel(tr("Modulus:"), this));
    counterRow->addWidget(modulusSpin);
    auto *checksumRow = new QHBoxLayout;
    checksumRow->addWidget(checksumBox, 1);
    checksumRow->addWidget(kindBox, 1);
    auto *crcRow = new QHBoxLayout;
    crcRow->addWidget(new QLabel(tr("Polynomial:"), this));
    crcRow->addWidget(polynomialEdit);
    crcRow->addWidget(new QLabel(tr("Start:"), this));
    crcRow->addWidget(startEdit);
    crcRow->addWidget(new QLabel(tr("XOR:"), this));
    crcRow->addWidget(xorEdit);
    crcRow->addWidget(new QLabel(tr("Data ID:"), this));
    crcRow->addWidget(dataIdEdit);
    crcRow->addWidget(dataIdsEdit, 1);
    auto *form = new QFormLayout;
    form->addRow(tr("Counter:"), counterRow);
    form->addRow(tr("Checksum:"), checksumRow);
    form->addRow(QString(), crcRow);
    form->addRow(tr("Cycle:"), cycleSpin);
    form->addRow(tr("Bytes:"), previewLabel);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(problemLabel, 1);
    buttons->addWidget(actionButton);
    buttons->addWidget(closeButton);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(searchEdit);
    layout->addWidget(messageList);
    layout->addWidget(signalTable, 1);
    layout->addLayout(form);
    layout->addLayout(buttons);

    // textChanged, not textEdited: editRow's setText on the search field also re-filters the list,
    // which editRow then searches for the row's message.
    connect(searchEdit, &QLineEdit::textChanged, this, &SignalEditorDialog::onSearchEdited);
    // A row of -1 (list emptied or nothing current) is dropped by chooseMessage's range check.
    connect(messageList, &QListWidget::currentRowChanged, this, &SignalEditorDialog::chooseMessage);
    // cellChanged also fires for items set by code; onValueEdited ignores those while filling is
    // set.
    connect(signalTable, &QTableWidget::cellChanged, this, &SignalEditorDialog::onValueEdited);
    for (QComboBox *box : { counterBox, checksumBox, kindBox })
        connect(box, &QComboBox::currentIndexChanged, this, &SignalEditorDialog::refresh);
    connect(modulusSpin, &QSpinBox::valueChanged, this, &SignalEditorDialog::refresh);
    connect(actionButton, &QPushButton::clicked, this, &SignalEditorDialog::onButtonClicked);
    connect(closeButton, &QPushButton::clicked, this, &QDialog::close);

    // An empty search matches every message, so the dialog opens with the whole database listed.
    onSearchEdited(QString());
    resize(760, 560);
}

// A message matches on its name, on its identifier read by transmitIdentifierNumber or as hex, or
// on its shown identifier text. "10", for one, matches through readHex a message with id 16,
// besides whatever transmitIdentifierNumber reads it as. The list's signals are blocked while it
// is rebuilt, so the chosen message and the table stay until the user picks a row.
void SignalEditorDialog::onSearchEdited(const QString &text)
{
    const QString wanted = text.trimmed();
    const std::optional<qulonglong> number = transmitIdentifierNumber(wanted);
    const std::optional<quint64> hex = readHex(wanted);
    const QSignalBlocker blocker(messageList);
    messageList->clear();
    // listedMessages grows in step with addItem, so list row n always names db.messages() position
    // listedMessages[n].
    listedMessages.clear();
    const QList<DbcMessage> &messages = db.messages();
    for (int pos = 0; pos < messages.size(); ++pos) {
        const DbcMessage &msg = messages.at(pos);
        const QString idText = TransmitRowReader::identifierText(msg.id, msg.extended);
        const bool matches = wanted.isEmpty() || msg.name.contains(wanted, Qt::CaseInsensitive)
            || (number && *number == msg.id) || (hex && *hex == msg.id)
            || idText.contains(wanted, Qt::CaseInsensitive);
        if (!matches)
            continue;
        messageList->addItem(QStringLiteral("%1  %2").arg(idText, msg.name));
        listedMessages.append(pos);
    }
}

void SignalEditorDialog::chooseMessage(int listRow)
{
    if (listRow < 0 || listRow >= listedMessages.size())
        return;
    // When called from code, the list follows with its signals blocked, so currentRowChanged does
    // not run chooseMessage a second time.
    if (messageList->currentRow() != listRow) {
        const QSignalBlocker blocker(messageList);
        messageList->setCurrentRow(listRow);
    }
    // A copy: every earlier value, and the table's rows, belong to the old message and are all
    // replaced from here.
    message = db.messages().at(listedMessages.at(listRow));
    values.clear();
    for (const DbcSignal &sig : message.signals) {
        // Raw 0 where that lies in the declared range, else the range's lower end.
        double value = sig.physicalFromBits(0);
        if (!sig.rangeRefusal(value).isEmpty())
            value = sig.minimum;
        values.append({ sig.name, value });
    }
    // Rounded to whole milliseconds and held in the spin's range: 99.6 gives 100, a negative time
    // gives 0.
    cycleSpin->setValue(std::clamp(int(std::lround(message.cycleTimeMs)), 0, kMaxCycleMs));
    valueProblem.clear();
    fillRoleBoxes();
    // Emptied so that any non-empty set of positions refresh computes counts as a change and the
    // table is refilled for this message.
    shown.clear();
    refresh();
}

// Filters on the row's message name and chooses the first listed message whose name or short name
// equals it; then locks search and list so the message cannot change. Values are overwritten by
// signal name, and names the message lacks are ignored. Role boxes and the modulus are set with
// their signals blocked, and one refresh at the end rebuilds the table and preview.
void SignalEditorDialog::editRow(const DbcTransmitSettings &settings, int cycle)
{
    editing = true;
    actionButton->setText(tr("Apply"));
    actionButton->setToolTip(tr("Send these values from the next frame on."));
    searchEdit->setText(settings.messageName);
    for (int row = 0; row < listedMessages.size(); ++row) {
        const DbcMessage &msg = db.messages().at(listedMessages.at(row));
        if (msg.name == settings.messageName || msg.shortName == settings.messageName) {
            chooseMessage(row);
            break;
        }
    }
    searchEdit->setEnabled(false);
    messageList->setEnabled(false);
    for (const auto &[name, value] : settings.values) {
        for (auto &entry : values) {
            if (entry.first == name)
                entry.second = value;
        }
    }
    const QSignalBlocker a(counterBox), b(checksumBox), c(kindBox), d(modulusSpin);
    // findText gives -1 for a name not in the box; max turns that into index 0, "(none)".
    counterBox->setCurrentIndex(std::max(0, counterBox->findText(settings.counter.signalName)));
    // The spin's range holds it to 0…65536, so a larger modulus comes back from settings() as
    // 65536.
    modulusSpin->setValue(int(settings.counter.modulus));
    checksumBox->setCurrentIndex(std::max(0, checksumBox->findText(settings.checksum.signalName)));
    kindBox->setCurrentIndex(int(settings.checksum.kind));
    polynomialEdit->setText(hexText(settings.checksum.polynomial, 2));
    startEdit->setText(hexText(settings.checksum.startValue, 2));
    xorEdit->setText(hexText(settings.checksum.finalXor, 2));
    dataIdEdit->setText(hexText(settings.checksum.dataId, 4));
    QStringList ids;
    for (quint8 id : settings.checksum.dataIds)
        ids << hexText(id, 2);
    dataIdsEdit->setText(ids.join(QLatin1Char(' ')));
    cycleSpin->setValue(cycle);
    refresh();
}

// Index 0 is "(none)" in both boxes, which settings() reads as no counter and no checksum; float
// signals are never offered for either role. Blocked, so the caller's single refresh is the only
// one.
void SignalEditorDialog::fillRoleBoxes()
{
    const QSignalBlocker a(counterBox), b(checksumBox);
    counterBox->clear();
    checksumBox->clear();
    counterBox->addItem(tr("(none)"));
    checksumBox->addItem(tr("(none)"));
    for (const DbcSignal &sig : message.signals) {
        if (sig.isFloat())
            continue;
        counterBox->addItem(sig.name);
        checksumBox->addItem(sig.name);
    }
}

// Only the listed signals' values go in: a signal the multiplexor values do not select is left out
// of the settings.
DbcTransmitSettings SignalEditorDialog::settings() const
{
    DbcTransmitSettings s;
    s.messageName = message.name;
    for (qsizetype pos : shown)
        s.values.append(values.at(pos));
    if (counterBox->currentIndex() > 0) {
        s.counter.signalName = counterBox->currentText();
        s.counter.modulus = quint64(modulusSpin->value());
    }
    if (checksumBox->currentIndex() > 0) {
        ChecksumSettings &sum = s.checksum;
        sum.signalName = checksumBox->currentText();
        sum.kind = FrameChecksum::kindFromName(kindBox->currentData().toString())
                       .value_or(ChecksumKind::Crc8SaeJ1850);
        // The cast keeps the low byte: "0x11D" reads as 285 and becomes 0x1D.
        sum.polynomial = quint8(readHex(polynomialEdit->text()).value_or(0x1D));
        sum.startValue = quint8(readHex(startEdit->text()).value_or(0xFF));
        sum.finalXor = quint8(readHex(xorEdit->text()).value_or(0));
        sum.dataId = quint16(readHex(dataIdEdit->text()).value_or(0));
        // Whitespace or commas separate the ids; an unreadable entry becomes 0 rather than being
        // skipped, and the count is not checked here.
        for (const QString &id : dataIdsEdit->text().split(
                 QRegularExpression(QStringLiteral("[\\s,]+")), Qt::SkipEmptyParts))
            sum.dataIds.append(quint8(readHex(id).value_or(0)));
    }
    return s;
}

int SignalEditorDialog::cycleMs() const
{
    return cycleSpin->value();
}

QString SignalEditorDialog::problem() const
{
    return problemLabel->text();
}

// The text stays only until the next refresh, which rewrites the label from valueProblem or the
// builder's refusal.
void SignalEditorDialog::showRefusal(const QString &text)
{
    problemLabel->setText(text);
}

QStringList SignalEditorDialog::listedSignals() const
{
    QStringList names;
    for (qsizetype pos : shown)
        names << message.signals.at(pos).name;
    return names;
}

void SignalEditorDialog::refresh()
{
    // Nothing is shown or built before a message is chosen.
    if (message.name.isEmpty())
        return;
    // The signals the multiplexor values select: start from the signals every frame carries
    // and take in what their values select, level by level.
    const MessageEncoder encoder(message);
    const MessageMultiplexing &mux = encoder.multiplexing();
    QList<qsizetype> carried;
    for (qsizetype pos = 0; pos < message.signals.size(); ++pos) {
        if (mux.carriageOf(pos) != MessageMultiplexing::Carriage::BySelector)
            carried.append(pos);
    }
    // A fixed-point pass: encode the carried signals' values, ask which signals that frame
    // carries, and repeat until the set stops changing, encoding fails, or kMaxMultiplexDepth
    // passes are done. For a multiplexor M whose value 1 selects S1, the first pass finds S1 and
    // the second confirms the set. Without any selector the loop is skipped and the always-carried
    // signals are listed.
    for (int depth = 0; depth < kMaxMultiplexDepth && mux.selectsAny(); ++depth) {
        MessageEncoder::Values chosen;
        for (qsizetype pos : std::as_const(carried))
            chosen.append(values.at(pos));
        const MessageEncoder::Result built = encoder.encodeUnchecked(chosen);
        if (!built.ok())
            break;
        const QList<qsizetype> next = encoder.carriedSignals(built.data);
        if (next == carried)
            break;
        carried = next;
    }
    if (carried != shown) {
        shown = carried;
        // Re-listed from the event loop: this may run inside a signal of a cell or of a
        // state list that the new table replaces.
        if (!fillPending) {
            fillPending = true;
            // Queued, and at most once at a time through fillPending; the fill reads shown as it
            // is when it runs, so several refreshes before it lead to one fill with the latest
            // set.
            QMetaObject::invokeMethod(
                this,
                [this] {
                    fillPending = false;
                    fillSignalTable();
                },
                Qt::QueuedConnection);
        }
    }

    // Built from settings(), which reads the shown just computed, so the preview carries exactly
    // the listed signals. peekPayload leaves the builder untouched, and this builder is discarded
    // anyway.
    const DbcTransmitSettings s = settings();
    const DbcFrameBuilder builder(message, s.values, s.counter, s.checksum);
    QString refusal;
    previewBytes = builder.peekPayload(&refusal);
    previewLabel->setText(TransmitRowReader::dataText(previewBytes));
    // A refused value text is shown ahead of the builder's refusal, yet the button only follows
    // the builder: the refused value was never taken, so the frame still builds from the last
    // accepted one.
    const QString shownProblem = !valueProblem.isEmpty() ? valueProblem : refusal;
    problemLabel->setText(shownProblem);
    actionButton->setEnabled(refusal.isEmpty() && !previewBytes.isEmpty());
}

void SignalEditorDialog::fillSignalTable()
{
    filling = true;
    // Clearing every row first means no old item or combo box stays over a cell that a new signal
    // uses differently.
    signalTable->setRowCount(0);
    signalTable->setRowCount(int(shown.size()));
    for (int row = 0; row < shown.size(); ++row) {
        const DbcSignal &sig = message.signals.at(shown.at(row));
        auto cell = [&](int column, const QString &text, bool editable) {
            auto *item = new QTableWidgetItem(text);
            if (!editable)
                item->setFlags(item->flags() & ~Qt::ItemIsEditable);
            signalTable->setItem(row, column, item);
        };
        cell(ColSignal, sig.name, false);
        cell(ColUnit, sig.unit, false);
        cell(ColRange, rangeText(sig), false);
        cell(ColStates, statesText(sig), false);
        const double value = values.at(shown.at(row)).second;
        // Signals with value descriptions get an editable combo box: picking a state goes through
        // textActivated, typing through editingFinished, both into setValueText by signal name. A
        // non-editable empty item lies under the box, so it never raises an edit of its own.
        if (!sig.valueDescriptions.isEmpty() && !sig.isFloat()) {
            // A named state is chosen from the list; a number may still be typed.
            auto *box = new QComboBox;
            box->setEditable(true);
            for (auto it = sig.valueDescriptions.cbegin(); it != sig.valueDescriptions.cend(); ++it)
                box->addItem(QStringLiteral("%1 (%2)").arg(it.value()).arg(it.key()));
            const std::optional<quint64> bits = sig.rawFromPhysical(value);
            box->setCurrentText(sig.formatValue(
                value, bits ? std::optional<qint64>(sig.rawValue(*bits)) : std::nullopt));
            const QString name = sig.name;
            connect(box, &QComboBox::textActivated, this,
                [this, name](const QString &text) { setValueText(name, text); });
            connect(box->lineEdit(), &QLineEdit::editingFinished, this,
                [this, name, box] { setValueText(name, box->currentText()); });
            cell(ColValue, QString(), false);
            signalTable->setCellWidget(row, ColValue, box);
        } else {
            // C locale and 15 significant digits, the same locale readValue reads with, so the
            // text reads back as this value: 0.1 shows as "0.1".
            cell(ColValue, QLocale::c().toString(value, 'g', 15), true);
        }
    }
    signalTable->resizeColumnsToContents();
    filling = false;
}

void SignalEditorDialog::onValueEdited(int row, int column)
{
    // Ignores changes made while filling, other columns, and rows past shown; the row maps through
    // shown to the signal.
    if (filling || column != ColValue || row < 0 || row >= shown.size())
        return;
    const QTableWidgetItem *item = signalTable->item(row, column);
    if (item)
        setValueText(message.signals.at(shown.at(row)).name, item->text());
}

std::optional<double> SignalEditorDialog::readValue(const DbcSignal &sig, const QString &text)
{
    const QString t = text.trimmed();
    bool ok = false;
    // A number wins over a state name, so a state whose text is itself a number is read as that
    // number.
    const double number = QLocale::c().toDouble(t, &ok);
    if (ok)
        return number;
    // "D (3)" as the list shows it, or "D".
    for (auto it = sig.valueDescriptions.cbegin(); it != sig.valueDescriptions.cend(); ++it) {
        if (t == it.value() || t == QStringLiteral("%1 (%2)").arg(it.value()).arg(it.key()))
            return sig.physicalFromBits(quint64(it.key()));
    }
    return std::nullopt;
}

// Returns false with nothing changed for a name the message lacks. Otherwise the value is checked
// three ways (readable, encodable in the field, inside the range), and valueProblem takes the
// outcome, an empty one clearing an earlier refusal.
bool SignalEditorDialog::setValueText(const QString &signalName, const QString &text)
{
    const qsizetype pos = message.signalPosition(signalName);
    if (pos < 0)
        return false;
    const DbcSignal &sig = message.signals.at(pos);
    const std::optional<double> value = readValue(sig, text);
    QString refusal;
    if (!value) {
        refusal = tr("%1: \"%2\" is neither a number nor one of its states").arg(sig.name, text);
    } else if (!sig.rawFromPhysical(*value, &refusal)) {
        // refusal names what the field holds
    } else {
        refusal = sig.rangeRefusal(*value);
    }
    valueProblem = refusal;
    if (refusal.isEmpty())
        values[pos].second = *value;
    // A refused value is not taken: the cell shows the value the frame carries.
    filling = true;
    const double taken = values.at(pos).second;
    for (int row = 0; row < signalTable->rowCount() && row < shown.size(); ++row) {
        if (shown.at(row) != pos)
            continue;
        if (auto *box = qobject_cast<QComboBox *>(signalTable->cellWidget(row, ColValue))) {
            if (!refusal.isEmpty()) {
                const std::optional<quint64> bits = sig.rawFromPhysical(taken);
                box->setCurrentText(sig.formatValue(
                    taken, bits ? std::optional<qint64>(sig.rawValue(*bits)) : std::nullopt));
            }
        } else if (QTableWidgetItem *item = signalTable->item(row, ColValue)) {
            item->setText(QLocale::c().toString(taken, 'g', 15));
        }
    }
    filling = false;
    refresh();
    return refusal.isEmpty();
}

void SignalEditorDialog::onButtonClicked()
{
    // Repeats the button's enabled rule: nothing is handed on without bytes to send.
    if (previewBytes.isEmpty())
        return;
    // Cleared before emitting, so a refusal the listener gives through showRefusal is the only
    // text left on the label.
    problemLabel->clear();
    if (editing)
        Q_EMIT applyRequested(settings(), cycleMs());
    else
        Q_EMIT addRequested(settings(), cycleMs());
}
