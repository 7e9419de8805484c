// The Record to File dialog shows the settings it was given and gives back what was entered.
#include "recordtofiledialog.h"

#include <QComboBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QTest>

class TestRecordToFileDialog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void showsAndGivesBackSettings();
};

void TestRecordToFileDialog::showsAndGivesBackSettings()
{
    RecordingSettings initial;
    initial.folder = QStringLiteral("/data/logs");
    initial.baseName = QStringLiteral("night");
    initial.format = TraceFormat::Asc;
    initial.splitBytes = qint64(512) << 20;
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
    for (int i = 0; i < dialog.formatBox()->count(); ++i)
        QVERIFY(traceFormatInfo(TraceFormat(dialog.formatBox()->itemData(i).toInt())).writable);

    dialog.folderEdit()->setText(QStringLiteral("  /mnt/usb  "));
    dialog.nameEdit()->setText(QStringLiteral("drive"));
    dialog.formatBox()->setCurrentIndex(
        dialog.formatBox()->findData(int(TraceFormat::Blf)));
    dialog.splitMiBSpin()->setValue(0);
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

QTEST_MAIN(TestRecordToFileDialog)
#include "tst_recordtofiledialog.moc"
