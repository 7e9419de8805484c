// The Record to File dialog shows the settings it was given and gives back what was entered.
#include "recordtofiledialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

class TestRecordToFileDialog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void showsAndGivesBackSettings();
    void showsAndGivesBackTrigger();
    void refusesWhatIsNotATrigger_data();
    void refusesWhatIsNotATrigger();
};

void TestRecordToFileDialog::showsAndGivesBackSettings()
{
    RecordingSettings initial;
    initial.folder = QStringLiteral("/data/logs");
    initial.baseName = QStringLiteral("night");
    initial.format = TraceFormat::Asc;
    // 512 shifted left by 20 is 512 MiB, or 536,870,912 bytes, so the size spin box, which counts
    // in MiB, should show 512.
    initial.splitBytes = qint64(512) << 20;
    // 1800 seconds should appear as 30 in the minutes spin box.
    initial.splitSeconds = 30 * 60;
    initial.ringFiles = 4;
    RecordToFileDialog dialog(initial);
    QCOMPARE(dialog.folderEdit()->text(), initial.folder);
    QCOMPARE(dialog.nameEdit()->text(), initial.baseName);
    QCOMPARE(dialog.formatBox()->currentText(), QStringLiteral("Vector ASC"));
    QCOMPARE(dialog.splitMiBSpin()->value(), 512);
    QCOMPARE(dialog.splitMinutesSpin()->value(), 30);
    QCOMPARE(dialog.ringSpin()->value(), 4);
    // Only formats that can be written are offered.
    QCOMPARE(dialog.formatBox()->findText(QStringLiteral("pcap")), -1);
    // Each item's data holds the TraceFormat as an int, and every offered format must report
    // writable in traceFormatInfo.
    for (int i = 0; i < dialog.formatBox()->count(); ++i)
        QVERIFY(traceFormatInfo(TraceFormat(dialog.formatBox()->itemData(i).toInt())).writable);

    // The surrounding spaces are there to check that settings() trims the folder to "/mnt/usb".
    dialog.folderEdit()->setText(QStringLiteral("  /mnt/usb  "));
    dialog.nameEdit()->setText(QStringLiteral("drive"));
    dialog.formatBox()->setCurrentIndex(
        dialog.formatBox()->findData(int(TraceFormat::Blf)));
    // A split size of 0 should come back as 0 bytes rather than being turned into some other size.
    dialog.splitMiBSpin()->setValue(0);
    // Ten minutes should come back as 600 seconds.
    dialog.splitMinutesSpin()->setValue(10);
    dialog.ringSpin()->setValue(0);
    const RecordingSettings s = dialog.settings();
    QCOMPARE(s.folder, QStringLiteral("/mnt/usb"));
    QCOMPARE(s.baseName, QStringLiteral("drive"));
    QCOMPARE(s.format, TraceFormat::Blf);
    QCOMPARE(s.splitBytes, qint64(0));
    QCOMPARE(s.splitSeconds, qint64(600));
    QCOMPARE(s.ringFiles, 0);
}

void TestRecordToFileDialog::showsAndGivesBackTrigger()
{
    RecordingSettings initial;
    initial.folder = QStringLiteral("/data/logs");
    initial.baseName = QStringLiteral("night");
    initial.trigger.start.enabled = true;
    // 0x18FEF100 is above the 11-bit range, so the extended box must be checked for it to be
    // valid; the dialog shows it as uppercase hex without a prefix.
    initial.trigger.start.id = 0x18FEF100;
    initial.trigger.start.extended = true;
    // The dialog shows data and mask bytes as uppercase hex pairs separated by spaces, for example
    // "01 02".
    initial.trigger.start.data = QByteArray::fromHex("0102");
    initial.trigger.start.mask = QByteArray::fromHex("FF0F");
    // The stop condition stays disabled, but its id, signal and comparison must still be loaded
    // into the fields.
    initial.trigger.stop.id = 0x7FF;
    initial.trigger.stop.signalName = QStringLiteral("Speed");
    initial.trigger.stop.comparison = SignalComparison::GreaterOrEqual;
    initial.trigger.stop.value = 120.5;
    // Times are held in microseconds, and the spin boxes show seconds: 2,500,000 µs shows as 2.5.
    initial.trigger.preTriggerUs = 2'500'000;
    initial.trigger.postTriggerUs = 10'000'000;
    RecordToFileDialog dialog(initial);
    // It fits the smallest window the program runs in.
    QVERIFY(dialog.sizeHint().width() <= 800);
    QVERIFY(dialog.sizeHint().height() <= 600);
    const RecordToFileDialog::ConditionFields &start = dialog.startFields();
    QVERIFY(start.on->isChecked());
    QCOMPARE(start.id->text(), QStringLiteral("18FEF100"));
    QVERIFY(start.extended->isChecked());
    QCOMPARE(start.data->text(), QStringLiteral("01 02"));
    QCOMPARE(start.mask->text(), QStringLiteral("FF 0F"));
    const RecordToFileDialog::ConditionFields &stop = dialog.stopFields();
    QVERIFY(!stop.on->isChecked());
    QCOMPARE(stop.signal->text(), QStringLiteral("Speed"));
    QCOMPARE(stop.comparison->currentText(), QStringLiteral(">="));
    QCOMPARE(dialog.preTriggerSpin()->value(), 2.5);
    QCOMPARE(dialog.postTriggerSpin()->value(), 10.0);

    stop.on->setChecked(true);
    // The id is given with a 0x prefix and in lowercase and should still be read as 0x1A0;
    // extended stays unchecked, so it must fit 11 bits.
    stop.id->setText(QStringLiteral("0x1a0"));
    stop.comparison->setCurrentIndex(stop.comparison->findText(QStringLiteral("<")));
    stop.value->setText(QStringLiteral("-3.25"));
    // The data has no spaces and the mask is lowercase with spaces; both hold three bytes, so they
    // match in length.
    start.data->setText(QStringLiteral("0102AB"));
    start.mask->setText(QStringLiteral("ff 0f 80"));
    // 0.5 seconds should come back as 500,000 µs.
    dialog.postTriggerSpin()->setValue(0.5);
    // An empty problem() means the current entries form an acceptable trigger.
    QCOMPARE(dialog.problem(), QString());
    const RecordingTriggerSettings t = dialog.settings().trigger;
    QVERIFY(t.start.enabled);
    QCOMPARE(t.start.id, 0x18FEF100u);
    QVERIFY(t.start.extended);
    QCOMPARE(t.start.data, QByteArray::fromHex("0102AB"));
    QCOMPARE(t.start.mask, QByteArray::fromHex("FF0F80"));
    QVERIFY(t.stop.enabled);
    QCOMPARE(t.stop.id, 0x1A0u);
    QVERIFY(!t.stop.extended);
    QCOMPARE(t.stop.signalName, QStringLiteral("Speed"));
    QCOMPARE(t.stop.comparison, SignalComparison::Less);
    QCOMPARE(t.stop.value, -3.25);
    QCOMPARE(t.preTriggerUs, qint64(2'500'000));
    QCOMPARE(t.postTriggerUs, qint64(500'000));
}

void TestRecordToFileDialog::refusesWhatIsNotATrigger_data()
{
    // Each row fills only the start condition; a non-empty problem column is a phrase the error
    // text must contain.
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("extended");
    QTest::addColumn<QString>("data");
    QTest::addColumn<QString>("mask");
    QTest::addColumn<QString>("signal");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("problem"); // empty: accepted
    // 7FF is the largest 11-bit identifier.
    QTest::newRow("standard id") << "7FF" << false << "" << "" << "" << "" << "";
    // 0x800 is 2048, one past the 11-bit limit, and extended is off.
    QTest::newRow("standard id too large") << "800" << false << "" << "" << "" << "" << "11-bit";
    // 1FFFFFFF is the largest 29-bit identifier, and extended is on.
    QTest::newRow("extended id") << "1FFFFFFF" << true << "" << "" << "" << "" << "";
    QTest::newRow("no id") << "" << false << "" << "" << "" << "" << "identifier";
    QTest::newRow("not hex") << "12G" << false << "" << "" << "" << "" << "identifier";
    // A single hex digit is not a whole byte, in the data or in the mask.
    QTest::newRow("half a byte") << "100" << false << "1" << "F" << "" << "" << "hexadecimal bytes";
    // The data has one byte while the mask has two.
    QTest::newRow("data shorter than mask")
        << "100" << false << "01" << "FF FF" << "" << "" << "as many bytes";
    // A signal name needs a numeric value to compare against, and "fast" is not one.
    QTest::newRow("signal without a number")
        << "100" << false << "" << "" << "Speed" << "fast" << "number";
}

// A trigger that cannot work keeps the dialog open and says why.
void TestRecordToFileDialog::refusesWhatIsNotATrigger()
{
    QFETCH(QString, id);
    QFETCH(bool, extended);
    QFETCH(QString, data);
    QFETCH(QString, mask);
    QFETCH(QString, signal);
    QFETCH(QString, value);
    QFETCH(QString, problem);
    RecordingSettings initial;
    initial.folder = QStringLiteral("/tmp");
    initial.baseName = QStringLiteral("x");
    RecordToFileDialog dialog(initial);
    const RecordToFileDialog::ConditionFields &start = dialog.startFields();
    start.on->setChecked(true);
    start.id->setText(id);
    start.extended->setChecked(extended);
    start.data->setText(data);
    start.mask->setText(mask);
    start.signal->setText(signal);
    start.value->setText(value);
    // The dialog is shown so that isVisible later tells whether pressing Ok closed it.
    dialog.show();
    // Clicking the real Ok button goes through the dialog's own accept handling, not a direct call
    // to accept().
    dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
    if (problem.isEmpty()) {
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QVERIFY(dialog.problemLabel()->isHidden());
        return;
    }
    // If it is still visible, Ok was refused.
    QVERIFY(dialog.isVisible());
    QVERIFY(dialog.problemLabel()->isVisible());
    // The check only needs the phrase to appear in the text; on failure the actual text is
    // printed.
    QVERIFY2(dialog.problemLabel()->text().contains(problem),
             qPrintable(dialog.problemLabel()->text()));
    // The same entries with the trigger off are not in the way.
    start.on->setChecked(false);
    // problem() reads the current fields directly, so no further click is needed to see the
    // change.
    QCOMPARE(dialog.problem(), QString());
}

// Creates the application object and runs each private slot as a test, feeding the _data rows to
// the matching slot.
QTEST_MAIN(TestRecordToFileDialog)
#include "tst_recordtofiledialog.moc"
