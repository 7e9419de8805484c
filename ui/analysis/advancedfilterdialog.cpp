/*
 * Edits a display filter held as a FilterSet copy named working, shown as one table row per rule:
 * check boxes for Enable and the six acceptance flags, text cells for the name and the identifier
 * range, and a spin box for the bus. populateTable writes working into the table while the
 * populating guard is set, and readTable reads the table back into working, stopping at the first
 * bad identifier and passing the message to reportError. Every check box or bus change reads the
 * table and refreshes the warning about rules that can never match. Add, Remove and Clear change
 * working and rebuild the table. Apply emits filterApplied with the set just read; OK does the
 * same and closes the dialog.
 */
#include "advancedfilterdialog.h"

#include "columnwidth.h"

#include "theme.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

constexpr int kMinimumWidth = 820;
constexpr int kMinimumHeight = 420;
constexpr int kButtonRowSpacing = 8;
constexpr int kEnableWidth = 60;
// Narrower than the name would like, so that the bus column fits the dialog's width.
constexpr int kNameWidth = 120;
constexpr int kBusWidth = 70;
// Top of the bus spin box range: 0 shows "All" and 1 to 256 are buses counted from 1, stored as 0
// to 255.
constexpr int kBusCount = 256;
constexpr int kIdWidth = 90;
constexpr int kFlagWidth = 55;
// The upper end given to a new rule's identifier range.
constexpr uint32_t kLargestExtendedId = 0x1FFFFFFF;

// The six acceptance flags in column order, from ColStd on.
constexpr bool FilterRule::*kFlagFields[] = {&FilterRule::std, &FilterRule::ext, &FilterRule::rx,
                                              &FilterRule::tx,  &FilterRule::can, &FilterRule::canFd};

} // namespace

AdvancedFilterDialog::AdvancedFilterDialog(QWidget *parent)
    : QDialog(parent), ruleTable(new QTableWidget(this)), warning(new QLabel(this)),
      showErrors(new QCheckBox(tr("Always show error frames, whatever the rules say"), this))
{
    setWindowTitle(tr("Display Filter"));
    setMinimumSize(kMinimumWidth, kMinimumHeight);
    // The default reporter opens a modal warning box; setErrorReporter can replace it.
    reportError = [this](const QString &text) {
        QMessageBox::warning(this, tr("Display Filter"), text);
    };

    auto *explanation = new QLabel(
        tr("A frame is shown if it matches ANY enabled rule. With no enabled rule, everything is "
           "shown.\nThis hides rows only — the recorded trace, Save and the counters keep every "
           "frame."),
        this);
    explanation->setWordWrap(true);

    ruleTable->setColumnCount(ColumnCount);
    ruleTable->setHorizontalHeaderLabels({tr("Enable"), tr("Name"), tr("ID From"), tr("ID To"),
                                          tr("Std"), tr("Ext"), tr("Rx"), tr("Tx"), tr("CAN"),
                                          tr("CAN FD"), tr("Bus")});
    // Only the visual order changes: the bus column keeps its logical index ColBus, so every item
    // and cellWidget lookup still uses ColBus.
    ruleTable->horizontalHeader()->moveSection(ColBus, ColIdTo + 1);
    ruleTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    ruleTable->setAlternatingRowColors(true);
    ruleTable->horizontalHeader()->setStretchLastSection(false);
    // Widened where a header (the bold "CAN FD" above all) would not fit.
    setFittingColumnWidth(ruleTable, ColEnable, kEnableWidth);
    setFittingColumnWidth(ruleTable, ColName, kNameWidth);
    setFittingColumnWidth(ruleTable, ColIdFrom, kIdWidth);
    setFittingColumnWidth(ruleTable, ColIdTo, kIdWidth);
    for (int col = ColStd; col <= ColCanFd; ++col)
        setFittingColumnWidth(ruleTable, col, kFlagWidth);
    setFittingColumnWidth(ruleTable, ColBus, kBusWidth);

    warning->setWordWrap(true);
    warning->setStyleSheet(QStringLiteral("color: #c05000;"));

    // Shows working's default here; setFilter sets the box again from the set it is given.
    showErrors->setChecked(working.showErrors);
    showErrors->setToolTip(
        tr("Leave this on unless you mean to hide bus errors. With it off, narrowing the view to "
           "one identifier also stops you seeing the bus fail, and a bus in trouble looks the same "
           "as a quiet one."));

    auto *addButton = new QPushButton(tr("Add Rule"), this);
    auto *removeButton = new QPushButton(tr("Remove"), this);
    auto *clearButton = new QPushButton(tr("Clear All"), this);
    auto *applyButton = new QPushButton(tr("Apply"), this);
    applyButton->setStyleSheet(buttonStyle(ButtonGreen));
    auto *okButton = new QPushButton(tr("OK"), this);
    auto *cancelButton = new QPushButton(tr("Cancel"), this);

    auto *editRow = new QHBoxLayout;
    editRow->addWidget(addButton);
    editRow->addWidget(removeButton);
    editRow->addWidget(clearButton);
    editRow->addStretch();
    editRow->addWidget(applyButton);

    auto *closeRow = new QHBoxLayout;
    closeRow->addStretch();
    closeRow->addWidget(okButton);
    closeRow->addWidget(cancelButton);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(explanation);
    layout->addWidget(ruleTable, 1);
    layout->addWidget(warning);
    layout->addWidget(showErrors);
    layout->addLayout(editRow);
    layout->addSpacing(kButtonRowSpacing);
    layout->addLayout(closeRow);

    connect(addButton, &QPushButton::clicked, this, &AdvancedFilterDialog::addRule);
    connect(removeButton, &QPushButton::clicked, this, &AdvancedFilterDialog::removeRule);
    connect(clearButton, &QPushButton::clicked, this, &AdvancedFilterDialog::clearRules);
    connect(applyButton, &QPushButton::clicked, this, &AdvancedFilterDialog::applyFilter);
    connect(okButton, &QPushButton::clicked, this, &AdvancedFilterDialog::acceptAndApply);
    connect(cancelButton, &QPushButton::clicked, this, &AdvancedFilterDialog::reject);
    // The error-frame box uses the same slot, so its state reaches working.showErrors through
    // readTable.
    connect(showErrors, &QCheckBox::toggled, this, &AdvancedFilterDialog::onCheckBoxToggled);

    // Fills the table from the default FilterSet.
    populateTable();
}

void AdvancedFilterDialog::setFilter(const FilterSet &filter)
{
    working = filter;
    // Without the guard, the toggled signal would run readTable while the table still holds the
    // old rows, and those old values would overwrite the rules just assigned.
    populating = true;
    showErrors->setChecked(working.showErrors);
    populating = false;
    populateTable();
}

void AdvancedFilterDialog::setErrorReporter(std::function<void(const QString &)> reporter)
{
    reportError = std::move(reporter);
}

QCheckBox *AdvancedFilterDialog::checkBoxAt(int row, int column) const
{
    QWidget *cell = ruleTable->cellWidget(row, column);
    // The box sits inside the container that centredCheckBox creates, so it is found as a child
    // rather than cast from the cell widget.
    return cell ? cell->findChild<QCheckBox *>() : nullptr;
}

QSpinBox *AdvancedFilterDialog::busBoxAt(int row) const
{
    // Null when the cell holds no widget or a widget that is not a spin box.
    return qobject_cast<QSpinBox *>(ruleTable->cellWidget(row, ColBus));
}

// Rows are numbered from 1. For example, if rules at indexes 1 and 4 can never match, the text
// reads "Rule 2, 5 can never match anything".
QString AdvancedFilterDialog::neverMatchText(const FilterSet &filter)
{
    QStringList numbers;
    for (qsizetype i = 0; i < filter.rules.size(); ++i) {
        if (filter.rules.at(i).canNeverMatch())
            numbers << QString::number(i + 1);
    }
    // An empty result clears the warning label.
    if (numbers.isEmpty())
        return {};
    return tr("Rule %1 can never match anything — check that the range runs upwards and that at "
              "least one box is ticked in each group.")
        .arg(numbers.join(QStringLiteral(", ")));
}

QWidget *AdvancedFilterDialog::centredCheckBox(bool checked)
{
    // The container has no parent here; setCellWidget in populateTable hands it to the table.
    auto *container = new QWidget;
    auto *box = new QCheckBox(container);
    box->setChecked(checked);
    auto *layout = new QHBoxLayout(container);
    // Zero margins and centred alignment keep the box in the middle of the cell.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setAlignment(Qt::AlignCenter);
    layout->addWidget(box);
    // Each toggle, Enable included, reads the whole table back into working.
    connect(box, &QCheckBox::toggled, this, &AdvancedFilterDialog::onCheckBoxToggled);
    return container;
}

QSpinBox *AdvancedFilterDialog::busBox(int bus)
{
    auto *box = new QSpinBox;
    box->setRange(0, kBusCount);
    box->setSpecialValueText(tr("All"));
    // The stored bus counts from 0, with kAllBuses meaning every bus, while the box counts from 1
    // with 0 for All. So stored bus 0 shows 1, and kAllBuses shows "All"; readTable reverses this.
    box->setValue(bus == FilterRule::kAllBuses ? 0 : bus + 1);
    box->setFrame(false);
    box->setToolTip(tr("The bus whose frames the rule accepts, counted from 1; All: every bus."));
    // A bus change is read into working right away, as a check box toggle is.
    connect(box, &QSpinBox::valueChanged, this, &AdvancedFilterDialog::onCheckBoxToggled);
    return box;
}

void AdvancedFilterDialog::populateTable()
{
    // While this is set, onCheckBoxToggled ignores any toggled or valueChanged signal that the new
    // widgets send.
    populating = true;
    // Dropping to zero rows first discards every old item and cell widget before the new rows are
    // built.
    ruleTable->setRowCount(0);
    ruleTable->setRowCount(int(working.rules.size()));
    for (int row = 0; row < working.rules.size(); ++row) {
        const FilterRule &rule = working.rules.at(row);
        ruleTable->setCellWidget(row, ColEnable, centredCheckBox(rule.enabled));
        ruleTable->setItem(row, ColName, new QTableWidgetItem(rule.name));
        ruleTable->setItem(row, ColIdFrom, new QTableWidgetItem(filterIdText(rule.idFrom)));
        ruleTable->setItem(row, ColIdTo, new QTableWidgetItem(filterIdText(rule.idTo)));
        ruleTable->setCellWidget(row, ColBus, busBox(rule.bus));
        // The flag field is picked by offset from ColStd. For example, ColRx (6) minus ColStd (4)
        // gives index 2, which is FilterRule::rx.
        for (int col = ColStd; col <= ColCanFd; ++col)
            ruleTable->setCellWidget(row, col, centredCheckBox(rule.*kFlagFields[col - ColStd]));
    }
    populating = false;
    // The warning is computed from working, which now matches the table.
    refreshWarning();
}

// Updates working.rules in place, row by row. On a bad identifier it reports the error and returns
// false. Earlier rows are already updated by then, and the failing row may already have its name
// and ID From changed. showErrors is read only when every row succeeds.
bool AdvancedFilterDialog::readTable()
{
    // Takes the smaller of the row count and the rule count, so a mismatch never indexes past
    // either one.
    const int rows = int(qMin(qsizetype(ruleTable->rowCount()), working.rules.size()));
    for (int row = 0; row < rows; ++row) {
        FilterRule &rule = working.rules[row];
        const QTableWidgetItem *nameItem = ruleTable->item(row, ColName);
        // A missing item reads as an empty name.
        rule.name = nameItem ? nameItem->text() : QString();

        // ID From is parsed before ID To. A valid value is stored and continue moves to the next
        // column, skipping the error report below.
        for (int col : {int(ColIdFrom), int(ColIdTo)}) {
            const QTableWidgetItem *item = ruleTable->item(row, col);
            const QString text = item ? item->text() : QString();
            uint32_t value = 0;
            QString message;
            switch (parseFilterId(text, value)) {
            case FilterIdError::None:
                (col == ColIdFrom ? rule.idFrom : rule.idTo) = value;
                continue;
            case FilterIdError::Empty:
                message = tr("Row %1: the identifier is empty.").arg(row + 1);
                break;
            case FilterIdError::NotHexadecimal:
                message = tr("Row %1: \"%2\" is not a hexadecimal identifier.")
                              .arg(QString::number(row + 1), text);
                break;
            case FilterIdError::AboveLargest:
                message = tr("Row %1: %2 is above the largest 29-bit identifier (0x1FFFFFFF).")
                              .arg(QString::number(row + 1), text);
                break;
            }
            // An empty reporter leaves the error silent, but the read still fails.
            if (reportError)
                reportError(message);
            return false;
        }

        const QCheckBox *enable = checkBoxAt(row, ColEnable);
        // A row without an Enable box counts as enabled; the flag columns below follow the same
        // rule.
        rule.enabled = !enable || enable->isChecked();
        for (int col = ColStd; col <= ColCanFd; ++col) {
            const QCheckBox *box = checkBoxAt(row, col);
            rule.*kFlagFields[col - ColStd] = !box || box->isChecked();
        }
        const QSpinBox *bus = busBoxAt(row);
        // A spin box value of 0, or no spin box, means every bus. A value n means bus n - 1; for
        // example, 3 is stored as 2.
        rule.bus = !bus || bus->value() == 0 ? FilterRule::kAllBuses : bus->value() - 1;
    }
    working.showErrors = showErrors->isChecked();
    return true;
}

void AdvancedFilterDialog::refreshWarning()
{
    warning->setText(neverMatchText(working));
}

void AdvancedFilterDialog::onCheckBoxToggled()
{
    // Ignores signals that the widgets send while populateTable or setFilter is filling them.
    if (populating)
        return;
    // The result is not checked: with a bad identifier anywhere in the table, a click still
    // reports the error and refreshes the warning from a partly read working set.
    readTable();
    refreshWarning();
}

void AdvancedFilterDialog::addRule()
{
    // Reads first so that edits to existing rows survive the rebuild. A bad identifier aborts the
    // whole operation, and no rule is added.
    if (!readTable())
        return;
    // A new rule shows every frame: standard and extended, each over its whole range.
    FilterRule rule = working.newRule();
    // Whatever range newRule gives is replaced by the full 0 to 0x1FFFFFFF range.
    rule.idFrom = 0;
    rule.idTo = kLargestExtendedId;
    working.rules.append(rule);
    populateTable();
}

void AdvancedFilterDialog::removeRule()
{
    const int row = ruleTable->currentRow();
    // currentRow is -1 when no row is current.
    if (row < 0 || row >= working.rules.size())
        return;
    working.rules.removeAt(row);
    populateTable();
}

void AdvancedFilterDialog::clearRules()
{
    // Clears only the rules; the error-frame setting in working is left unchanged.
    working.rules.clear();
    populateTable();
}

void AdvancedFilterDialog::applyFilter()
{
    if (!readTable())
        return;
    // Refreshes the warning so that it describes exactly the set being emitted; the dialog stays
    // open.
    refreshWarning();
    Q_EMIT filterApplied(working);
}

void AdvancedFilterDialog::acceptAndApply()
{
    // On a bad identifier the dialog stays open after the error is reported; otherwise the set is
    // emitted before the dialog closes.
    if (!readTable())
        return;
    Q_EMIT filterApplied(working);
    accept();
}
