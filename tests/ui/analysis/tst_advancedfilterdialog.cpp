/*
 * Exercises the display-filter dialog through its own widgets. Each test gets a fresh dialog whose
 * error reporter appends to a list, fills it with setFilter, then edits table cells, checkboxes
 * and bus spin boxes and presses buttons found by their text. Results are read three ways: the
 * collected error texts, the FilterSet carried by filterApplied as caught by a QSignalSpy, and the
 * dialog's working filter. Together the tests pin down which actions read the table back first
 * (Apply, OK, Add Rule, checkbox toggles) and which do not (Remove), how far a failed read gets,
 * and the exact wording of the dialog's messages.
 */
#include "advancedfilterdialog.h"

#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>

namespace {

// Returns the first push button among all the dialog's children whose text matches exactly, so a
// caption such as "Add Rule" must match character for character.
QPushButton *button(AdvancedFilterDialog &dlg, const QString &text)
{
    for (QPushButton *b : dlg.findChildren<QPushButton *>()) {
        if (b->text() == text)
            return b;
    }
    // qFatal ends the test process, so a button renamed in the dialog stops the whole run here;
    // the return only satisfies the compiler.
    qFatal("no button %s", qPrintable(text));
    return nullptr;
}

// Two rules: the first keeps newRule's defaults, which fillsTableFromFilter expects to show as
// "Rule 1" over 0X000 to 0X7FF; the second covers the extended range 0x18FEF100 to 0x18FEF1FF with
// standard frames switched off.
FilterSet twoRules()
{
    FilterSet set;
    FilterRule a = set.newRule();
    set.rules.append(a);
    FilterRule b = set.newRule();
    b.idFrom = 0x18FEF100;
    b.idTo = 0x18FEF1FF;
    b.std = false;
    set.rules.append(b);
    return set;
}

} // namespace

class TestAdvancedFilterDialog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void fillsTableFromFilter();
    void identifierCells_data();
    void identifierCells();
    void failedReadKeepsEarlierRows();
    void neverMatchWarning();
    void warningLabelFollowsToggles();
    void applyKeepsOpenAndEmits();
    void okEmitsAndAccepts();
    void cancelEmitsNothing();
    void toggleReadsTableBack();
    void toggleReportsBadCellAgain();
    void addRemoveClear();
    void addRuleRefusedOnBadCell();
    void newRuleShowsEveryFrame_data();
    void newRuleShowsEveryFrame();
    void busChoice_data();
    void busChoice();
    void rulesFitTheDialog();
    void headersFit();

private:
    // Every text the dialog hands to its error reporter, in order; tests compare it whole to check
    // both wording and count.
    QStringList errors;
    std::unique_ptr<AdvancedFilterDialog> dlg;
};

void TestAdvancedFilterDialog::init()
{
    errors.clear();
    // init runs before each test function, so every test starts from a new dialog with no rows and
    // an empty error list.
    dlg = std::make_unique<AdvancedFilterDialog>();
    dlg->setErrorReporter([this](const QString &text) { errors.append(text); });
}

void TestAdvancedFilterDialog::fillsTableFromFilter()
{
    // The state before any filter is set: eleven columns and the show-errors box ticked.
    QCOMPARE(dlg->windowTitle(), QStringLiteral("Display Filter"));
    QCOMPARE(dlg->table()->columnCount(), 11);
    QCOMPARE(dlg->table()->horizontalHeaderItem(9)->text(), QStringLiteral("CAN FD"));
    QVERIFY(dlg->showErrorsBox()->isChecked());

    FilterSet set = twoRules();
    set.showErrors = false;
    dlg->setFilter(set);
    QVERIFY(!dlg->showErrorsBox()->isChecked());
    QCOMPARE(dlg->table()->rowCount(), 2);
    QCOMPARE(dlg->table()->item(0, 1)->text(), QStringLiteral("Rule 1"));
    // Identifiers are shown in upper-case hex with a 0X prefix, for example rule 1's default range
    // 0X000 to 0X7FF.
    QCOMPARE(dlg->table()->item(0, 2)->text(), QStringLiteral("0X000"));
    QCOMPARE(dlg->table()->item(0, 3)->text(), QStringLiteral("0X7FF"));
    QCOMPARE(dlg->table()->item(1, 2)->text(), QStringLiteral("0X18FEF100"));
    QVERIFY(dlg->checkBoxAt(1, AdvancedFilterDialog::ColEnable)->isChecked());
    QVERIFY(!dlg->checkBoxAt(1, AdvancedFilterDialog::ColStd)->isChecked());
    QVERIFY(dlg->checkBoxAt(1, AdvancedFilterDialog::ColExt)->isChecked());
    // The name column holds a plain text item, so checkBoxAt gives null there.
    QVERIFY(!dlg->checkBoxAt(1, AdvancedFilterDialog::ColName));
}

void TestAdvancedFilterDialog::identifierCells_data()
{
    QTest::addColumn<QString>("cell");
    QTest::addColumn<QString>("error");
    QTest::addColumn<quint32>("value");
    // Bare and 0x-prefixed hex parse to the same value; every error names row 2 because the edited
    // cell belongs to the second rule and rows are counted from 1.
    QTest::newRow("bare hex") << "7ff" << QString() << 0x7FFu;
    QTest::newRow("prefixed") << "0x7FF" << QString() << 0x7FFu;
    QTest::newRow("prefix only") << "0x" << "Row 2: the identifier is empty." << 0u;
    // 0x20000000 is one above the 29-bit maximum 0x1FFFFFFF, so it is the smallest value refused.
    QTest::newRow("above 29 bits")
        << "20000000" << "Row 2: 20000000 is above the largest 29-bit identifier (0x1FFFFFFF)." << 0u;
    // The error quotes the cell exactly as typed, leading space included.
    QTest::newRow("not hex") << " zz" << "Row 2: \" zz\" is not a hexadecimal identifier." << 0u;
}

void TestAdvancedFilterDialog::identifierCells()
{
    QFETCH(QString, cell);
    QFETCH(QString, error);
    QFETCH(quint32, value);

    dlg->setFilter(twoRules());
    // Edits the second row's lower identifier, then presses Apply: a good cell gives one
    // filterApplied whose set carries the parsed value, a bad one gives exactly one error and no
    // signal.
    dlg->table()->item(1, AdvancedFilterDialog::ColIdFrom)->setText(cell);
    QSignalSpy applied(dlg.get(), &AdvancedFilterDialog::filterApplied);
    button(*dlg, "Apply")->click();
    if (error.isEmpty()) {
        QVERIFY(errors.isEmpty());
        QCOMPARE(applied.count(), 1);
        QCOMPARE(applied.at(0).at(0).value<FilterSet>().rules.at(1).idFrom, value);
    } else {
        QCOMPARE(errors, QStringList{error});
        QCOMPARE(applied.count(), 0);
    }
}

void TestAdvancedFilterDialog::failedReadKeepsEarlierRows()
{
    dlg->setFilter(twoRules());
    dlg->table()->item(0, AdvancedFilterDialog::ColName)->setText("renamed");
    dlg->table()->item(1, AdvancedFilterDialog::ColName)->setText("second");
    // Only the second row's upper identifier is bad, so the read fails there, after the fields
    // before it were taken over.
    dlg->table()->item(1, AdvancedFilterDialog::ColIdTo)->setText("nothex!");
    button(*dlg, "Apply")->click();
    QCOMPARE(errors.size(), 1);
    // Row 1 and the failing row's name were taken over before the failure.
    QCOMPARE(dlg->workingFilter().rules.at(0).name, QStringLiteral("renamed"));
    QCOMPARE(dlg->workingFilter().rules.at(1).name, QStringLiteral("second"));
    // The bad cell's own field keeps the value it had before, 0x18FEF1FF from twoRules.
    QCOMPARE(dlg->workingFilter().rules.at(1).idTo, 0x18FEF1FFu);
}

void TestAdvancedFilterDialog::neverMatchWarning()
{
    // Five default rules, of which rules 2 and 5 (counted from 1) are made unmatchable: rule 2's
    // range runs downwards from 0x200 to 0x100, and rule 5 has neither direction ticked.
    FilterSet set;
    for (int i = 0; i < 5; ++i)
        set.rules.append(set.newRule());
    set.rules[1].idFrom = 0x200;
    set.rules[1].idTo = 0x100;
    set.rules[4].rx = false;
    set.rules[4].tx = false;
    set.rules[2].idTo = 0; // 0..0 is fine
    set.rules[3].enabled = false;
    set.rules[3].can = set.rules[3].canFd = false; // disabled: never named
    // The warning lists the failing rule numbers, counted from 1, in order and joined by commas
    // after "Rule".
    QCOMPARE(AdvancedFilterDialog::neverMatchText(set),
             QString::fromUtf8("Rule 2, 5 can never match anything \u2014 check that the range runs "
                               "upwards and that at least one box is ticked in each group."));
    dlg->setFilter(set);
    QCOMPARE(dlg->warningLabel()->text(), AdvancedFilterDialog::neverMatchText(set));
    // While it warns, the label carries this orange style sheet.
    QCOMPARE(dlg->warningLabel()->styleSheet(), QStringLiteral("color: #c05000;"));

    // Making rule 2's range run upwards and ticking Tx on rule 5 leaves no rule that can never
    // match, so the text is empty.
    set.rules[1].idTo = 0x300;
    set.rules[4].tx = true;
    QCOMPARE(AdvancedFilterDialog::neverMatchText(set), QString());
}

void TestAdvancedFilterDialog::warningLabelFollowsToggles()
{
    dlg->setFilter(twoRules());
    QCOMPARE(dlg->warningLabel()->text(), QString());
    // Unticking CAN alone still leaves CAN FD in that group, so there is no warning; unticking
    // both empties the group, and the label updates at once, without Apply.
    dlg->checkBoxAt(0, AdvancedFilterDialog::ColCan)->setChecked(false);
    QCOMPARE(dlg->warningLabel()->text(), QString());
    dlg->checkBoxAt(0, AdvancedFilterDialog::ColCanFd)->setChecked(false);
    QVERIFY(dlg->warningLabel()->text().startsWith("Rule 1 can never match"));
    // Disabling the rule takes it out of the check, which clears the warning again.
    dlg->checkBoxAt(0, AdvancedFilterDialog::ColEnable)->setChecked(false);
    QCOMPARE(dlg->warningLabel()->text(), QString());
}

void TestAdvancedFilterDialog::applyKeepsOpenAndEmits()
{
    dlg->setFilter(twoRules());
    dlg->show();
    QVERIFY(QTest::qWaitForWindowExposed(dlg.get()));
    // The show-errors box is read at Apply time, so the emitted set carries showErrors false.
    dlg->showErrorsBox()->setChecked(false);
    QSignalSpy applied(dlg.get(), &AdvancedFilterDialog::filterApplied);
    button(*dlg, "Apply")->click();
    QCOMPARE(applied.count(), 1);
    // Apply leaves the dialog open, unlike OK.
    QVERIFY(dlg->isVisible());
    const FilterSet sent = applied.at(0).at(0).value<FilterSet>();
    QCOMPARE(sent.rules.size(), 2);
    QVERIFY(!sent.showErrors);
    QCOMPARE(sent.rules.at(1).idFrom, 0x18FEF100u);
    QVERIFY(!sent.rules.at(1).std);
}

void TestAdvancedFilterDialog::okEmitsAndAccepts()
{
    dlg->setFilter(twoRules());
    dlg->show();
    QSignalSpy applied(dlg.get(), &AdvancedFilterDialog::filterApplied);
    QSignalSpy accepted(dlg.get(), &QDialog::accepted);
    // OK emits filterApplied once and then accepts, which hides the dialog.
    button(*dlg, "OK")->click();
    QCOMPARE(applied.count(), 1);
    QCOMPARE(accepted.count(), 1);
    QVERIFY(!dlg->isVisible());

    // A bad cell keeps the dialog open and emits nothing.
    dlg->show();
    // An empty upper identifier is a bad cell: the spy count stays at 1 from the earlier OK, and
    // the error names row 1.
    dlg->table()->item(0, AdvancedFilterDialog::ColIdTo)->setText("");
    button(*dlg, "OK")->click();
    QCOMPARE(applied.count(), 1);
    QVERIFY(dlg->isVisible());
    QCOMPARE(errors, QStringList{"Row 1: the identifier is empty."});
}

void TestAdvancedFilterDialog::cancelEmitsNothing()
{
    dlg->setFilter(twoRules());
    dlg->show();
    QSignalSpy applied(dlg.get(), &AdvancedFilterDialog::filterApplied);
    QSignalSpy rejected(dlg.get(), &QDialog::rejected);
    // The edit is never read back: Cancel rejects without emitting filterApplied.
    dlg->table()->item(0, AdvancedFilterDialog::ColName)->setText("changed");
    button(*dlg, "Cancel")->click();
    QCOMPARE(applied.count(), 0);
    QCOMPARE(rejected.count(), 1);
    QVERIFY(!dlg->isVisible());
}

void TestAdvancedFilterDialog::toggleReadsTableBack()
{
    dlg->setFilter(twoRules());
    dlg->table()->item(0, AdvancedFilterDialog::ColName)->setText("edited");
    // "123" is read as hex, 0x123, like every identifier cell.
    dlg->table()->item(0, AdvancedFilterDialog::ColIdTo)->setText("123");
    // After this toggle the test expects the working filter to hold both text edits above as well
    // as the Rx change.
    dlg->checkBoxAt(1, AdvancedFilterDialog::ColRx)->setChecked(false);
    const FilterSet &w = dlg->workingFilter();
    QCOMPARE(w.rules.at(0).name, QStringLiteral("edited"));
    QCOMPARE(w.rules.at(0).idTo, 0x123u);
    QVERIFY(!w.rules.at(1).rx);
    // The show-errors box also updates the working filter directly.
    dlg->showErrorsBox()->setChecked(false);
    QVERIFY(!dlg->workingFilter().showErrors);
    QVERIFY(errors.isEmpty());
}

void TestAdvancedFilterDialog::toggleReportsBadCellAgain()
{
    dlg->setFilter(twoRules());
    // A bad cell left in place is reported on every toggle: unticking and re-ticking Tx read the
    // table twice and give two errors, the first quoting the cell.
    dlg->table()->item(0, AdvancedFilterDialog::ColIdFrom)->setText("g");
    dlg->checkBoxAt(0, AdvancedFilterDialog::ColTx)->setChecked(false);
    dlg->checkBoxAt(0, AdvancedFilterDialog::ColTx)->setChecked(true);
    QCOMPARE(errors.size(), 2);
    QCOMPARE(errors.at(0), QStringLiteral("Row 1: \"g\" is not a hexadecimal identifier."));
}

void TestAdvancedFilterDialog::addRemoveClear()
{
    // On an empty dialog each Add Rule appends a rule; the second is named "Rule 2", and a new
    // rule's range ends at 0X1FFFFFFF, the largest 29-bit identifier.
    button(*dlg, "Add Rule")->click();
    button(*dlg, "Add Rule")->click();
    QCOMPARE(dlg->table()->rowCount(), 2);
    QCOMPARE(dlg->workingFilter().rules.at(1).name, QStringLiteral("Rule 2"));
    QCOMPARE(dlg->table()->item(1, AdvancedFilterDialog::ColIdTo)->text(), QStringLiteral("0X1FFFFFFF"));

    // Remove does not read the table first: an uncommitted edit in another row is dropped.
    dlg->table()->item(1, AdvancedFilterDialog::ColName)->setText("unsaved");
    // Remove deletes the current row, here row 0, so the old row 1 moves up, still showing its
    // committed name "Rule 2".
    dlg->table()->setCurrentCell(0, AdvancedFilterDialog::ColName);
    button(*dlg, "Remove")->click();
    QCOMPARE(dlg->table()->rowCount(), 1);
    QCOMPARE(dlg->table()->item(0, AdvancedFilterDialog::ColName)->text(), QStringLiteral("Rule 2"));

    // With no current cell, Remove does nothing.
    dlg->table()->setCurrentCell(-1, -1);
    button(*dlg, "Remove")->click();
    QCOMPARE(dlg->table()->rowCount(), 1);

    // Clear All empties both the table and the working filter.
    button(*dlg, "Clear All")->click();
    QCOMPARE(dlg->table()->rowCount(), 0);
    QVERIFY(dlg->workingFilter().rules.isEmpty());
}

void TestAdvancedFilterDialog::addRuleRefusedOnBadCell()
{
    dlg->setFilter(twoRules());
    // Add Rule reads the table first; the bad cell is reported once and no row is added.
    dlg->table()->item(1, AdvancedFilterDialog::ColIdFrom)->setText("xyz");
    button(*dlg, "Add Rule")->click();
    QCOMPARE(dlg->table()->rowCount(), 2);
    QCOMPARE(errors.size(), 1);
}

void TestAdvancedFilterDialog::newRuleShowsEveryFrame_data()
{
    QTest::addColumn<quint32>("id");
    QTest::addColumn<bool>("extended");
    // The edges of both identifier spaces, plus 0x800, one above the largest standard identifier,
    // sent as extended.
    QTest::newRow("standard 0x000") << 0x000u << false;
    QTest::newRow("standard 0x7FF") << 0x7FFu << false;
    QTest::newRow("extended 0x00000000") << 0x0u << true;
    QTest::newRow("extended 0x00000800") << 0x800u << true;
    QTest::newRow("extended 0x1FFFFFFF") << 0x1FFFFFFFu << true;
}

void TestAdvancedFilterDialog::newRuleShowsEveryFrame()
{
    QFETCH(quint32, id);
    QFETCH(bool, extended);
    // A single fresh rule, applied as it is, must let through every frame: both identifier kinds
    // across their whole range, received and transmitted, classic and FD.
    button(*dlg, "Add Rule")->click();
    QSignalSpy applied(dlg.get(), &AdvancedFilterDialog::filterApplied);
    button(*dlg, "Apply")->click();
    QCOMPARE(applied.size(), 1);
    const FilterSet filter = applied.at(0).at(0).value<FilterSet>();
    QVERIFY(filter.hasEnabledRule());
    for (bool tx : {false, true}) {
        for (bool fd : {false, true}) {
            FilterKey key;
            key.id = id;
            key.extended = extended;
            key.transmitted = tx;
            key.fd = fd;
            // The failure message gives only the direction; the data row's name gives the
            // identifier and kind.
            QVERIFY2(filter.matches(key), tx ? "transmitted" : "received");
        }
    }
}

void TestAdvancedFilterDialog::headersFit()
{
    dlg->show();
    QVERIFY(QTest::qWaitForWindowExposed(dlg.get()));
    // A column narrower than its header's size hint would cut off the title; the failure message
    // names that column.
    QHeaderView *header = dlg->table()->horizontalHeader();
    for (int col = 0; col < AdvancedFilterDialog::ColumnCount; ++col)
        QVERIFY2(header->sectionSize(col) >= header->sectionSizeHint(col),
                 qPrintable(dlg->table()->horizontalHeaderItem(col)->text()));
}

void TestAdvancedFilterDialog::busChoice_data()
{
    QTest::addColumn<int>("ruleBus"); // as in the rule, from 0, or FilterRule::kAllBuses
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("chosen"); // the box's value chosen then, 0 for "All"
    QTest::addColumn<int>("appliedBus");

    // The spin box shows bus numbers from 1, with 0 as "All": choosing 2 stores bus 1, choosing 0
    // stores kAllBuses, and choosing 256 stores 255.
    QTest::newRow("all buses, then bus 2") << int(FilterRule::kAllBuses) << QStringLiteral("All")
                                           << 2 << 1;
    QTest::newRow("bus 1, then all") << 0 << QStringLiteral("1") << 0
                                     << int(FilterRule::kAllBuses);
    QTest::newRow("bus 3 kept") << 2 << QStringLiteral("3") << 3 << 2;
    QTest::newRow("last bus") << int(FilterRule::kAllBuses) << QStringLiteral("All") << 256 << 255;
}

void TestAdvancedFilterDialog::busChoice()
{
    QFETCH(int, ruleBus);
    QFETCH(QString, shown);
    QFETCH(int, chosen);
    QFETCH(int, appliedBus);
    FilterSet set = twoRules();
    // Only rule 2's bus varies; rule 1 keeps newRule's default, which shows as "All" and is
    // applied as kAllBuses.
    set.rules[1].bus = ruleBus;
    dlg->setFilter(set);
    QCOMPARE(dlg->table()->horizontalHeaderItem(AdvancedFilterDialog::ColBus)->text(),
             QStringLiteral("Bus"));
    // On screen the bus follows the identifier range.
    QCOMPARE(dlg->table()->horizontalHeader()->visualIndex(AdvancedFilterDialog::ColBus),
             int(AdvancedFilterDialog::ColIdTo) + 1);
    QSpinBox *box = dlg->busBoxAt(1);
    QVERIFY(box);
    QCOMPARE(box->text(), shown);
    QCOMPARE(dlg->busBoxAt(0)->text(), QStringLiteral("All"));

    // Changing the box writes the working filter at once, before any Apply.
    box->setValue(chosen);
    QCOMPARE(dlg->workingFilter().rules.at(1).bus, appliedBus);
    QSignalSpy applied(dlg.get(), &AdvancedFilterDialog::filterApplied);
    button(*dlg, "Apply")->click();
    QCOMPARE(applied.size(), 1);
    const FilterSet filter = applied.at(0).at(0).value<FilterSet>();
    QCOMPARE(filter.rules.at(0).bus, int(FilterRule::kAllBuses));
    QCOMPARE(filter.rules.at(1).bus, appliedBus);
    // Filled again from the applied set, the row shows the same choice.
    dlg->setFilter(filter);
    // Round trip: the stored bus turns back into the same box value, for example 0-based 255 back
    // to 256.
    QCOMPARE(dlg->busBoxAt(1)->value(), chosen);
}

void TestAdvancedFilterDialog::rulesFitTheDialog()
{
    dlg->setFilter(twoRules());
    // Shown at its minimum size, the dialog must come up at 820 by 420.
    dlg->resize(dlg->minimumSize());
    dlg->show();
    QVERIFY(QTest::qWaitForWindowExposed(dlg.get()));
    QCOMPARE(dlg->size(), QSize(820, 420));
    // Every column in sight at the smallest size: no sideways scrolling.
    QCOMPARE(dlg->table()->horizontalScrollBar()->maximum(), 0);
}

// QTEST_MAIN builds a full application object, which the widgets and window exposure above need.
QTEST_MAIN(TestAdvancedFilterDialog)
#include "tst_advancedfilterdialog.moc"
