// The signal editor as a user drives it from the transmit list: pick a message, enter values
// or choose states, see the bytes, be refused out of range, add the row, edit it later.
#include "backend.h"
#include "dbctransmitsource.h"
#include "signaleditordialog.h"
#include "transmittab.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>

namespace {

// The bench fixture DBC; init loads it before every test and cleanup unloads it, so each test
// begins with it loaded unless the test unloads it itself.
const QString kBenchDbc = QStringLiteral(RARO_TEST_DATA "/fixtures/bench.dbc");

// Looks a widget up by object name among all descendants of parent. In debug builds Q_ASSERT stops
// at once on a missing name; in release builds the null pointer goes back to the caller.
template <typename T> T *child(QWidget *parent, const char *name)
{
    T *w = parent->findChild<T *>(QLatin1String(name));
    Q_ASSERT(w);
    return w;
}

// Types text into a signal's value cell, as a user would.
void typeValue(SignalEditorDialog *dialog, const QString &signal, const QString &text)
{
    // The table is re-listed from the event loop after a multiplexor changed.
    QCoreApplication::processEvents();
    auto *table = child<QTableWidget>(dialog, "signalTable");
    for (int row = 0; row < table->rowCount(); ++row) {
        if (table->item(row, SignalEditorDialog::ColSignal)->text() != signal)
            continue;
        // Signals with declared states get a combo box in the value column, the others a plain
        // text item.
        if (auto *box
            = qobject_cast<QComboBox *>(table->cellWidget(row, SignalEditorDialog::ColValue))) {
            // setCurrentText alone does not emit textActivated, which Qt emits only for a user's
            // choice, so the helper emits it to stand for picking the entry.
            box->setCurrentText(text);
            Q_EMIT box->textActivated(text);
        } else {
            // Writing the item's text is what a user's edit of the cell does; the preview below
            // follows such edits.
            table->item(row, SignalEditorDialog::ColValue)->setText(text);
        }
        return;
    }
    // QFAIL records the failure and returns from this helper only; the calling test goes on after
    // it.
    QFAIL(qPrintable(QStringLiteral("%1 is not listed").arg(signal)));
}

} // namespace

class TestSignalEditorDialog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { QVERIFY(Backend::instance()->loadDbc(kBenchDbc)); }
    void cleanup() { Backend::instance()->unloadDbc(); }
    void needsADatabase();
    void searchByNameOrIdentifier_data();
    void searchByNameOrIdentifier();
    void valuesPreviewAndAdd();
    void multiplexorSelectsTheListedSignals();
    void editsARunningRow();
};

void TestSignalEditorDialog::needsADatabase()
{
    Backend::instance()->unloadDbc();
    TransmitTab tab;
    child<QPushButton>(&tab, "signalsButton")->click();
    // Without a database no editor is created; the reason is left in the tab's problem text
    // instead.
    QVERIFY(!tab.signalEditor());
    QCOMPARE(
        tab.editorProblem(), QStringLiteral("Load a DBC file to send messages by their signals."));
}

void TestSignalEditorDialog::searchByNameOrIdentifier_data()
{
    QTest::addColumn<QString>("search");
    QTest::addColumn<QStringList>("listed");
    // Each entry is the identifier in hex, three digits for a standard one and eight for an
    // extended one, then two spaces and the name.
    QTest::newRow("all") << "" << QStringList { "0X120  Status", "0X00000301  Paged" };
    QTest::newRow("name, any case") << "stat" << QStringList { "0X120  Status" };
    // With the 0x prefix the search is read as a hexadecimal identifier.
    QTest::newRow("hex identifier") << "0x301" << QStringList { "0X00000301  Paged" };
    // A plain number is read as decimal: 288 is 0x120, so Status matches.
    QTest::newRow("decimal identifier") << "288" << QStringList { "0X120  Status" };
    QTest::newRow("nothing") << "Brake" << QStringList {};
}

void TestSignalEditorDialog::searchByNameOrIdentifier()
{
    QFETCH(QString, search);
    QFETCH(QStringList, listed);
    // The dialog is built on the loaded database directly, without a transmit tab around it.
    SignalEditorDialog dialog(Backend::instance()->database());
    child<QLineEdit>(&dialog, "searchEdit")->setText(search);
    auto *list = child<QListWidget>(&dialog, "messageList");
    QStringList shown;
    for (int i = 0; i < list->count(); ++i)
        shown << list->item(i)->text();
    QCOMPARE(shown, listed);
}

void TestSignalEditorDialog::valuesPreviewAndAdd()
{
    TransmitTab tab;
    child<QPushButton>(&tab, "signalsButton")->click();
    SignalEditorDialog *dialog = tab.signalEditor();
    QVERIFY(dialog);
    // Opened from signalsButton the editor is shown at once, and its action button adds a row, as
    // below.
    QVERIFY(dialog->isVisible());
    child<QLineEdit>(dialog, "searchEdit")->setText(QStringLiteral("Status"));
    child<QListWidget>(dialog, "messageList")->setCurrentRow(0);
    // This order fixes the table rows used below: Speed is row 2, Gear row 3.
    QCOMPARE(dialog->listedSignals(), (QStringList { "CRC", "Alive", "Speed", "Gear", "Temp" }));
    // GenMsgCycleTime of Status.
    QCOMPARE(child<QSpinBox>(dialog, "cycleSpin")->value(), 20);
    // Unit, range and states as the file declares them.
    QCoreApplication::processEvents();
    auto *table = child<QTableWidget>(dialog, "signalTable");
    QCOMPARE(table->item(2, SignalEditorDialog::ColUnit)->text(), QStringLiteral("km/h"));
    QCOMPARE(
        table->item(2, SignalEditorDialog::ColRange)->text(), QStringLiteral("0.00 \u2026 300.00"));
    QCOMPARE(table->item(3, SignalEditorDialog::ColStates)->text(),
        QStringLiteral("0 P, 1 R, 2 N, 3 D"));

    auto *preview = child<QLabel>(dialog, "previewLabel");
    typeValue(dialog, QStringLiteral("Speed"), QStringLiteral("87.5"));
    // 87.5 km/h at 0.01 per bit is raw 8750 = 0x222E, written low byte first into bytes 2 and 3.
    QCOMPARE(preview->text(), QStringLiteral("00 00 2E 22 00 00 00 00"));
    typeValue(dialog, QStringLiteral("Gear"), QStringLiteral("D (3)"));
    typeValue(dialog, QStringLiteral("Temp"), QStringLiteral("-20.5"));
    // Gear D is raw 3 in byte 4; Temp −20.5 °C is raw 39 = 0x027, giving 02 in byte 5 and 7 in the
    // high nibble of byte 6.
    QCOMPARE(preview->text(), QStringLiteral("00 00 2E 22 03 02 70 00"));
    QCOMPARE(dialog->problem(), QString());

    // Out of range: refused with the range, the frame keeps the value it had.
    typeValue(dialog, QStringLiteral("Speed"), QStringLiteral("400"));
    QCOMPARE(dialog->problem(),
        QStringLiteral("Speed: 400.00 km/h is outside its range 0.00 \u2026 300.00 km/h"));
    QCOMPARE(preview->text(), QStringLiteral("00 00 2E 22 03 02 70 00"));
    // The refused text is not kept in the cell; it shows the last accepted value again.
    QCOMPARE(table->item(2, SignalEditorDialog::ColValue)->text(), QStringLiteral("87.5"));
    typeValue(dialog, QStringLiteral("Gear"), QStringLiteral("Sport"));
    // "Sport" is none of the states listed for Gear, 0 P to 3 D.
    QVERIFY(dialog->problem().contains(QStringLiteral("neither a number nor one of its states")));
    // A bare number is accepted for a signal with states, and clears the problem.
    typeValue(dialog, QStringLiteral("Gear"), QStringLiteral("3"));
    QCOMPARE(dialog->problem(), QString());

    // Counter and checksum: the preview shows the first frame's.
    child<QComboBox>(dialog, "counterBox")->setCurrentText(QStringLiteral("Alive"));
    child<QComboBox>(dialog, "checksumBox")->setCurrentText(QStringLiteral("CRC"));
    auto *kind = child<QComboBox>(dialog, "kindBox");
    // The checksum kind is chosen by the item's data, "xor", not by its shown text.
    kind->setCurrentIndex(kind->findData(QStringLiteral("xor")));
    // Alive is 0 in the first frame, so byte 1 stays 00, and byte 0 takes the checksum.
    QCOMPARE(preview->text(), QStringLiteral("7D 00 2E 22 03 02 70 00")); // 2E^22^03^02^70

    child<QPushButton>(dialog, "actionButton")->click();
    QCOMPARE(tab.rowCount(), 1);
    const TransmitRow &row = tab.row(0);
    QVERIFY(row.sendable());
    // The row takes the cycle spin's value, 20, which the message's GenMsgCycleTime filled in.
    QCOMPARE(row.cycleMs, 20);
    QCOMPARE(row.cells.dbc->messageName, QStringLiteral("Status"));
    QCOMPARE(row.cells.dbc->counter.signalName, QStringLiteral("Alive"));
    QCOMPARE(row.cells.dbc->checksum.kind, ChecksumKind::Xor);
    // The row's next payload is the frame the preview showed, counter and checksum included.
    QCOMPARE(row.source->peekPayload().toHex(' '), QByteArray("7d 00 2e 22 03 02 70 00"));
}

void TestSignalEditorDialog::multiplexorSelectsTheListedSignals()
{
    SignalEditorDialog dialog(Backend::instance()->database());
    child<QLineEdit>(&dialog, "searchEdit")->setText(QStringLiteral("Paged"));
    // chooseMessage(0) picks the first entry of the filtered list, here Paged, without a click.
    dialog.chooseMessage(0);
    // Until the multiplexor has a value only Page is listed.
    QCOMPARE(dialog.listedSignals(), QStringList { "Page" });
    typeValue(&dialog, QStringLiteral("Page"), QStringLiteral("1"));
    // Page 1 lists Volts, page 2 Amps; each change re-lists the table, which typeValue waits for
    // by processing events.
    QCOMPARE(dialog.listedSignals(), (QStringList { "Page", "Volts" }));
    typeValue(&dialog, QStringLiteral("Page"), QStringLiteral("2"));
    QCOMPARE(dialog.listedSignals(), (QStringList { "Page", "Amps" }));
    typeValue(&dialog, QStringLiteral("Amps"), QStringLiteral("-12.5"));
    QCOMPARE(
        child<QLabel>(&dialog, "previewLabel")->text(), QStringLiteral("02 83 FF 00 00 00 00 00"));
    // Only the page's signals go into the row.
    QCOMPARE(dialog.settings().values.size(), 2);
}

void TestSignalEditorDialog::editsARunningRow()
{
    TransmitTab tab;
    DbcTransmitSettings settings;
    settings.messageName = QStringLiteral("Status");
    settings.values = { { QStringLiteral("Speed"), 10.0 } };
    const int r = tab.addDbcRow(settings, 50);
    QVERIFY(r >= 0);
    // openSignalEditor(r) opens the editor on an existing row, which makes its action button
    // Apply.
    tab.openSignalEditor(r);
    SignalEditorDialog *dialog = tab.signalEditor();
    QVERIFY(dialog);
    auto *apply = child<QPushButton>(dialog, "actionButton");
    QCOMPARE(apply->text(), QStringLiteral("Apply"));
    // The message list is disabled, so an edit cannot move the row to another message.
    QVERIFY(!child<QListWidget>(dialog, "messageList")->isEnabled());
    typeValue(dialog, QStringLiteral("Speed"), QStringLiteral("99.99"));
    child<QSpinBox>(dialog, "cycleSpin")->setValue(100);
    apply->click();
    QCOMPARE(dialog->problem(), QString());
    QCOMPARE(tab.rowCount(), 1);
    // 99.99 km/h is raw 9999 = 0x270F, so bytes 2 and 3 read 0F 27; with no counter or checksum
    // the other bytes stay zero.
    QCOMPARE(tab.row(r).source->peekPayload().toHex(' '), QByteArray("00 00 0f 27 00 00 00 00"));
    // Apply also takes the new cycle time onto the same row.
    QCOMPARE(tab.row(r).cycleMs, 100);
    // A new database closes the editor, which listed the old one.
    QVERIFY(Backend::instance()->loadDbc(kBenchDbc));
    // The editor may go away only once events are processed, so the check polls.
    QTRY_VERIFY(!tab.signalEditor());
}

QTEST_MAIN(TestSignalEditorDialog)
#include "tst_signaleditordialog.moc"
