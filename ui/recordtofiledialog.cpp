/*
 * Builds the recording dialog from a RecordingSettings value and reads a RecordingSettings back
 * from its widgets. The constructor lays out the folder, name, format and split fields, then calls
 * addCondition twice to put the start and stop trigger rows into one shared grid. conditionOf
 * turns one ConditionFields set into a FrameCondition and keeps the first problem it finds.
 * problem runs it over start and then stop, so a start fault is reported before any stop fault.
 * onAccept closes the dialog only when problem is empty, and settings reads every field afresh on
 * each call.
 */
#include "recordtofiledialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QSpinBox>

namespace {

// The size split is entered in whole mebibytes of 1 << 20 bytes each.
constexpr qint64 kMiB = qint64(1) << 20;
// Trigger times are kept in microseconds and shown in seconds.
constexpr double kUsPerSecond = 1e6;
// Upper bound of both trigger-time spin boxes: one hour.
constexpr double kMaxTriggerSeconds = 3600;

// The comparisons in the order the combo box lists them. Each item's data is the enum value as
// int, so findData maps a stored comparison back to its entry.
const struct
{
    SignalComparison comparison;
    const char *text;
} kComparisons[] = {
    { SignalComparison::Less, "<" },           { SignalComparison::LessOrEqual, "<=" },
    { SignalComparison::Equal, "==" },         { SignalComparison::NotEqual, "!=" },
    { SignalComparison::GreaterOrEqual, ">=" }, { SignalComparison::Greater, ">" },
};

// "11 22 3F" or "11223F" to bytes; false when it is not whole hexadecimal bytes (at most 64).
bool parseHexBytes(const QString &text, QByteArray &bytes)
{
    // Only spaces are removed, so "11 22 3F" and "11223F" give the same three bytes.
    QString digits = text;
    digits.remove(QLatin1Char(' '));
    // 128 hex digits make 64 bytes, and an odd count cannot be whole bytes. Empty text passes and
    // gives an empty array.
    if (digits.size() % 2 != 0 || digits.size() > 128)
        return false;
    // Cleared only once the length is accepted, so a length failure leaves bytes as it was.
    bytes.clear();
    for (qsizetype i = 0; i < digits.size(); i += 2) {
        bool ok = false;
        // Each pair is read in base 16, e.g. "3F" gives 63.
        const uint byte = digits.mid(i, 2).toUInt(&ok, 16);
        if (!ok)
            return false;
        bytes.append(char(byte));
    }
    return true;
}

// Upper-case pairs separated by spaces, e.g. 0x01 0xFF gives "01 FF", the form parseHexBytes reads
// back. An empty array gives empty text.
QString hexBytes(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

} // namespace

RecordToFileDialog::RecordToFileDialog(const RecordingSettings &initial, QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(tr("Record to File"));
    folder = new QLineEdit(initial.folder, this);
    auto *browse = new QPushButton(tr("Browse..."), this);
    // The chooser opens at the folder typed so far. A cancelled chooser returns an empty string,
    // which leaves the text as it was.
    connect(browse, &QPushButton::clicked, this, [this] {
        const QString chosen
            = QFileDialog::getExistingDirectory(this, tr("Record into Folder"), folder->text());
        if (!chosen.isEmpty())
            folder->setText(chosen);
    });
    auto *folderRow = new QHBoxLayout;
    folderRow->addWidget(folder, 1);
    folderRow->addWidget(browse);

    name = new QLineEdit(initial.baseName, this);
    name->setToolTip(tr("Each file is named after this, the start time and its part number, "
                        "for example drive_2026-12-16_14-03-22_part003.blf"));
    format = new QComboBox(this);
    // Only writable formats are offered, each carrying its format enum as int data.
    for (const TraceFormatInfo &info : traceFormats()) {
        if (info.writable)
            format->addItem(info.name, int(info.format));
    }
    // findData gives -1 when the initial format is not among the writable ones, and qMax then
    // falls back to the first entry.
    format->setCurrentIndex(qMax(0, format->findData(int(initial.format))));

    splitMiB = new QSpinBox(this);
    // 0 shows the special text and means no split by size.
    splitMiB->setRange(0, 1 << 20);
    splitMiB->setSuffix(tr(" MiB"));
    splitMiB->setSpecialValueText(tr("no split by size"));
    // Rounded down to whole MiB, e.g. 1.5 MiB shows as 1.
    splitMiB->setValue(int(initial.splitBytes / kMiB));
    splitMinutes = new QSpinBox(this);
    splitMinutes->setRange(0, 24 * 60);
    splitMinutes->setSuffix(tr(" min"));
    splitMinutes->setSpecialValueText(tr("no split by time"));
    // Rounded down to whole minutes, e.g. 90 s shows as 1 min.
    splitMinutes->setValue(int(initial.splitSeconds / 60));
    ring = new QSpinBox(this);
    ring->setRange(0, 100000);
    // 0 shows the special text: every file is kept.
    ring->setSpecialValueText(tr("keep every file"));
    ring->setToolTip(tr("Keep only the newest files, deleting the oldest"));
    ring->setValue(initial.ringFiles);

    auto *trigger = new QGroupBox(tr("Trigger"), this);
    auto *grid = new QGridLayout(trigger);
    // Each condition takes two grid rows: start uses rows 0 and 1, stop rows 2 and 3, and the
    // trigger times go in row 4.
    startOn = addCondition(grid, 0, tr("Start on ID"), initial.trigger.start);
    stopOn = addCondition(grid, 2, tr("Stop on ID"), initial.trigger.stop);
    // Builds a seconds spin box from a microsecond value with one decimal, e.g. 2500000 µs shows
    // as 2.5 s.
    auto seconds = [this](double us, const QString &tip) {
        auto *spin = new QDoubleSpinBox(this);
        spin->setRange(0, kMaxTriggerSeconds);
        spin->setDecimals(1);
        spin->setSuffix(tr(" s"));
        spin->setValue(us / kUsPerSecond);
        spin->setToolTip(tip);
        return spin;
    };
    preTrigger = seconds(double(initial.trigger.preTriggerUs),
                         tr("Frames this long before the start frame are written first, taken "
                            "from the Trace tab while it records"));
    postTrigger = seconds(double(initial.trigger.postTriggerUs),
                          tr("The recording goes on this long after the stop frame"));
    auto *times = new QHBoxLayout;
    times->addWidget(new QLabel(tr("Pre-trigger:"), this));
    times->addWidget(preTrigger);
    times->addSpacing(12);
    times->addWidget(new QLabel(tr("Post-trigger:"), this));
    times->addWidget(postTrigger);
    times->addStretch(1);
    grid->addLayout(times, 4, 0, 1, 5);
    // Stays hidden until onAccept finds a problem.
    problemText = new QLabel(this);
    problemText->setWordWrap(true);
    problemText->setStyleSheet(QStringLiteral("color: #c0392b"));
    problemText->hide();

    auto *form = new QFormLayout;
    form->addRow(tr("Folder:"), folderRow);
    form->addRow(tr("Name:"), name);
    form->addRow(tr("Format:"), format);
    form->addRow(tr("New file every:"), splitMiB);
    form->addRow(tr("or every:"), splitMinutes);
    form->addRow(tr("Keep:"), ring);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(tr("Record"));
    // Accepting goes through onAccept, so the entries are checked before the dialog closes.
    connect(buttons, &QDialogButtonBox::accepted, this, &RecordToFileDialog::onAccept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(trigger);
    layout->addWidget(problemText);
    layout->addWidget(buttons);
}

RecordToFileDialog::ConditionFields RecordToFileDialog::addCondition(
    QGridLayout *grid, int row, const QString &title, const FrameCondition &initial)
{
    ConditionFields f;
    // The title also names the condition in problem messages.
    f.on = new QCheckBox(title, this);
    f.on->setChecked(initial.enabled);
    // The ID field is left empty when the condition is off and the id is zero. Otherwise it shows
    // upper-case hex with no prefix, e.g. 416 shows as "1A0".
    f.id = new QLineEdit(initial.enabled || initial.id != 0
                             ? QString::number(initial.id, 16).toUpper()
                             : QString(),
                         this);
    f.id->setPlaceholderText(tr("hex, e.g. 1A0"));
    f.id->setMaximumWidth(110);
    f.extended = new QCheckBox(tr("Ext"), this);
    f.extended->setToolTip(tr("29-bit identifier"));
    f.extended->setChecked(initial.extended);
    f.data = new QLineEdit(hexBytes(initial.data), this);
    f.data->setPlaceholderText(tr("data, e.g. 01 FF"));
    f.mask = new QLineEdit(hexBytes(initial.mask), this);
    f.mask->setPlaceholderText(tr("mask, e.g. 0F FF"));
    f.mask->setToolTip(tr("Only the bits set here are compared with the data; empty: any data"));
    f.signal = new QLineEdit(initial.signalName, this);
    f.signal->setPlaceholderText(tr("signal (optional)"));
    f.signal->setToolTip(tr("A signal of this message in the loaded database, compared with the "
                            "value"));
    f.comparison = new QComboBox(this);
    for (const auto &c : kComparisons)
        f.comparison->addItem(QString::fromLatin1(c.text), int(c.comparison));
    f.comparison->setCurrentIndex(qMax(0, f.comparison->findData(int(initial.comparison))));
    // A value is shown only with a signal name, in the C locale so the decimal point is '.'.
    f.value = new QLineEdit(initial.signalName.isEmpty() ? QString()
                                                         : QLocale::c().toString(initial.value),
                            this);
    f.value->setPlaceholderText(tr("value"));
    grid->addWidget(f.on, row, 0);
    grid->addWidget(f.id, row, 1);
    grid->addWidget(f.extended, row, 2);
    grid->addWidget(f.data, row, 3);
    grid->addWidget(f.mask, row, 4);
    auto *signalRow = new QHBoxLayout;
    signalRow->addWidget(f.signal, 2);
    signalRow->addWidget(f.comparison);
    signalRow->addWidget(f.value, 1);
    // Signal, comparison and value share the row beneath, across grid columns 1 to 4.
    grid->addLayout(signalRow, row + 1, 1, 1, 4);
    return f;
}

FrameCondition RecordToFileDialog::conditionOf(const ConditionFields &f, QString *problem)
{
    FrameCondition c;
    c.enabled = f.on->isChecked();
    // Mnemonic ampersands are stripped so the title reads plainly in messages.
    const QString name = f.on->text().remove(QLatin1Char('&'));
    // Only the first complaint is kept. A null problem discards them all.
    auto complain = [&](const QString &why) {
        if (problem && problem->isEmpty())
            *problem = why;
    };
    // An optional 0x prefix is accepted, so "0x1A0" and "1A0" read the same.
    QString idText = f.id->text().trimmed();
    if (idText.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        idText = idText.mid(2);
    bool ok = false;
    c.extended = f.extended->isChecked();
    c.id = idText.toUInt(&ok, 16);
    // The limit follows the identifier format: 0x7FF for 11-bit and 0x1FFFFFFF for 29-bit, so
    // "800" fails unless Ext is checked. Empty text fails toUInt, so an enabled condition without
    // an ID is refused.
    if (c.enabled && (!ok || c.id > (c.extended ? 0x1FFFFFFFu : 0x7FFu)))
        complain(tr("%1: \"%2\" is not a %3 identifier in hexadecimal.")
                     .arg(name, f.id->text(), c.extended ? tr("29-bit") : tr("11-bit")));
    // Data and mask are parsed even when the condition is off, so it keeps them, but complaints
    // are raised only when it is on. When the data fails to parse, the mask is not parsed and
    // stays empty.
    if (!parseHexBytes(f.data->text(), c.data) || !parseHexBytes(f.mask->text(), c.mask)) {
        if (c.enabled)
            complain(tr("%1: the data and the mask are hexadecimal bytes, such as 01 FF.").arg(name));
    } else if (c.enabled && !c.mask.isEmpty() && c.data.size() < c.mask.size()) {
        complain(tr("%1: the data needs as many bytes as the mask.").arg(name));
    }
    c.signalName = f.signal->text().trimmed();
    c.comparison = SignalComparison(f.comparison->currentData().toInt());
    // The C locale is tried first and then the user's locale, so "2.5" is read everywhere and
    // "2,5" is read where the comma is the decimal sign. Empty text fails both, which matters only
    // when a signal is named.
    c.value = QLocale::c().toDouble(f.value->text().trimmed(), &ok);
    if (!ok)
        c.value = QLocale().toDouble(f.value->text().trimmed(), &ok);
    if (c.enabled && !c.signalName.isEmpty() && !ok)
        complain(tr("%1: the signal is compared with a number.").arg(name));
    return c;
}

QString RecordToFileDialog::problem() const
{
    // Start is checked before stop, and the first problem found wins.
    QString why;
    conditionOf(startOn, &why);
    conditionOf(stopOn, &why);
    return why;
}

void RecordToFileDialog::onAccept()
{
    // Checked again on each click; the label is cleared and hidden once the entries pass.
    const QString why = problem();
    problemText->setText(why);
    problemText->setVisible(!why.isEmpty());
    if (why.isEmpty())
        accept();
}

RecordingSettings RecordToFileDialog::settings() const
{
    RecordingSettings s;
    s.folder = folder->text().trimmed();
    s.baseName = name->text().trimmed();
    s.format = TraceFormat(format->currentData().toInt());
    // Back to bytes, e.g. 2 gives 2097152.
    s.splitBytes = qint64(splitMiB->value()) * kMiB;
    s.splitSeconds = qint64(splitMinutes->value()) * 60;
    s.ringFiles = ring->value();
    // Read without a problem report, so settings can be taken even from entries that fail
    // problem(); the fields then hold whatever parsed.
    s.trigger.start = conditionOf(startOn, nullptr);
    s.trigger.stop = conditionOf(stopOn, nullptr);
    // Adding 0.5 rounds to the nearest microsecond, since values such as 0.1 s are not exact in
    // double.
    s.trigger.preTriggerUs = qint64(preTrigger->value() * kUsPerSecond + 0.5);
    s.trigger.postTriggerUs = qint64(postTrigger->value() * kUsPerSecond + 0.5);
    return s;
}
