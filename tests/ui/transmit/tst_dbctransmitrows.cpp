// Rows of the transmit list sent by their DBC signal values: each frame encoded when it is
// sent, with live edits, counters and checksums, from single sends and from the cyclic
// sender's thread alike; and such rows in the list files.
#include "backend.h"
#include "dbctransmitsource.h"
#include "recordingchannel.h"
#include "transmittab.h"

#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString kBenchDbc = QStringLiteral(RARO_TEST_DATA "/fixtures/bench.dbc");

DbcTransmitSettings statusSettings(double speed)
{
    DbcTransmitSettings settings;
    settings.messageName = QStringLiteral("Status");
    settings.values = { { QStringLiteral("Speed"), speed }, { QStringLiteral("Gear"), 3 },
        { QStringLiteral("Temp"), -20.5 } };
    settings.counter.signalName = QStringLiteral("Alive");
    settings.checksum.signalName = QStringLiteral("CRC");
    settings.checksum.kind = ChecksumKind::E2eProfile1;
    settings.checksum.dataId = 0x0123;
    return settings;
}

// What a receiving ECU checks: the E2E profile 1 CRC in byte 0 (data id 0x0123, computed
// here from the CRC routine with its own parameters), and the counter in bits 8 to 11.
bool crcHolds(const CanMessage &msg)
{
    QByteArray covered = QByteArray::fromHex("2301");
    for (int i = 1; i < msg.length(); ++i)
        covered.append(char(msg.byteAt(quint8(i))));
    return msg.byteAt(0)
        == FrameChecksum::crc8(reinterpret_cast<const quint8 *>(covered.constData()),
            int(covered.size()), 0x1D, 0x00, 0x00);
}
int counterOf(const CanMessage &msg)
{
    return msg.byteAt(1) & 0x0F;
}
double speedOf(const CanMessage &msg)
{
    return (msg.byteAt(2) | (msg.byteAt(3) << 8)) * 0.01;
}

QPushButton *trigger(TransmitTab &tab, int row)
{
    return qobject_cast<QPushButton *>(tab.table()->cellWidget(row, TransmitTab::ColTrigger));
}

} // namespace

class TestDbcTransmitRows : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void singleSendsEncodeEachFrame();
    void refusedSettingsChangeNothing();
    void liveEditsReachTheCyclicFrames();
    void multiplexedRowSetsItsPage();
    void byteEditorLeavesDbcRowsAlone();
    void xmlKeepsDbcRowsAndXmtTheirBytes();
    void rowWaitsForItsDatabase();
};

void TestDbcTransmitRows::init()
{
    QVERIFY(Backend::instance()->loadDbc(kBenchDbc));
}

void TestDbcTransmitRows::cleanup()
{
    Backend::instance()->unloadDbc();
}

void TestDbcTransmitRows::singleSendsEncodeEachFrame()
{
    RecordingChannel channel;
    TransmitTab tab;
    tab.setInterface(&channel);
    tab.setSendEnabled(true);
    const int r = tab.addDbcRow(statusSettings(87.5), 0);
    QVERIFY2(r >= 0, qPrintable(tab.editorProblem()));
    QCOMPARE(tab.table()->item(r, TransmitTab::ColId)->text(), QStringLiteral("0X120 Status"));
    QCOMPARE(tab.row(r).cells.typeText, QStringLiteral("2.0"));

    for (int i = 0; i < 17; ++i) {
        tab.table()->setCurrentCell(r, 0);
        tab.findChild<QPushButton *>(QStringLiteral("sendOnceButton"))->click();
    }
    const QList<CanMessage> frames = channel.sent();
    QCOMPARE(frames.size(), 17);
    for (int i = 0; i < frames.size(); ++i) {
        const CanMessage &msg = frames.at(i);
        QCOMPARE(msg.id(), 0x120u);
        QCOMPARE(int(msg.length()), 8);
        QCOMPARE(speedOf(msg), 87.5);
        QCOMPARE(msg.byteAt(4) & 0x0F, 3); // Gear D
        // Temp −20.5 °C: raw (−20.5 + 40) / 0.5 = 39 = 0x027, Motorola from bit 47.
        QCOMPARE(int(msg.byteAt(5)), 0x02);
        QCOMPARE(int(msg.byteAt(6) & 0xF0), 0x70);
        // Alive counts 0 … 14 (its declared range) and wraps.
        QCOMPARE(counterOf(msg), i % 15);
        QVERIFY2(crcHolds(msg), qPrintable(QString::number(i)));
    }
    QCOMPARE(tab.table()->item(r, TransmitTab::ColCount)->text(), QStringLiteral("17"));
}

void TestDbcTransmitRows::refusedSettingsChangeNothing()
{
    TransmitTab tab;
    QCOMPARE(tab.addDbcRow(statusSettings(400), 0), -1);
    QVERIFY2(tab.editorProblem().contains(QStringLiteral("0.00 \u2026 300.00 km/h")),
        qPrintable(tab.editorProblem()));
    QCOMPARE(tab.rowCount(), 0);

    const int r = tab.addDbcRow(statusSettings(50), 100);
    QVERIFY(r >= 0);
    const QString refusal = tab.setDbcSettings(r, statusSettings(400));
    QVERIFY2(refusal.contains(QStringLiteral("outside its range")), qPrintable(refusal));
    QCOMPARE(tab.row(r).cells.dbc->values.first().second, 50.0);
    QVERIFY(tab.row(r).sendable());
    // Not a DBC message at all.
    DbcTransmitSettings unknown = statusSettings(50);
    unknown.messageName = QStringLiteral("Nope");
    QCOMPARE(tab.addDbcRow(unknown, 0), -1);
    QCOMPARE(tab.editorProblem(), QStringLiteral("the loaded DBC has no message Nope"));
}

void TestDbcTransmitRows::liveEditsReachTheCyclicFrames()
{
    // The real sender thread on the real clock.
    RecordingChannel channel;
    TransmitTab tab;
    tab.setInterface(&channel);
    tab.setSendEnabled(true);
    const int r = tab.addDbcRow(statusSettings(10), 2);
    QVERIFY(r >= 0);
    trigger(tab, r)->click();
    QTRY_VERIFY(channel.sentCount() >= 5);
    // The sender thread goes on while the edit is made: what it sent before the edit began
    // carries the old value, what it sent after the edit was done the new one.
    const qsizetype beforeEdit = channel.sentCount();
    QCOMPARE(tab.setDbcSettings(r, statusSettings(120.25)), QString());
    const qsizetype editedAt = channel.sentCount();
    // A single send from this thread while the sender thread sends too: one counter for both.
    tab.table()->setCurrentCell(r, 0);
    tab.findChild<QPushButton *>(QStringLiteral("sendOnceButton"))->click();
    QTRY_VERIFY(channel.sentCount() >= editedAt + 5);
    tab.stopAllCycles();
    tab.setInterface(nullptr); // blocking: the sender sends no more after this

    const QList<CanMessage> frames = channel.sent();
    // Every frame took the next counter value, none twice, whichever thread sent it (two
    // threads may hand their frames to the channel in the other order).
    QList<int> perValue(15, 0);
    for (const CanMessage &msg : frames)
        ++perValue[counterOf(msg)];
    for (int value = 0; value < 15; ++value)
        QCOMPARE(perValue.at(value), int(frames.size() / 15 + (value < frames.size() % 15)));
    bool changed = false;
    for (qsizetype i = 0; i < frames.size(); ++i) {
        const CanMessage &msg = frames.at(i);
        QVERIFY2(crcHolds(msg), qPrintable(QString::number(i)));
        const double speed = speedOf(msg);
        QVERIFY(speed == 10.0 || speed == 120.25);
        if (i < beforeEdit)
            QCOMPARE(speed, 10.0);
        // At most the frame being encoded during the edit still carries the old value.
        if (i > editedAt)
            QCOMPARE(speed, 120.25);
        changed = changed || speed == 120.25;
    }
    QVERIFY(changed);
}

void TestDbcTransmitRows::multiplexedRowSetsItsPage()
{
    RecordingChannel channel;
    TransmitTab tab;
    tab.setInterface(&channel);
    tab.setSendEnabled(true);
    DbcTransmitSettings settings;
    settings.messageName = QStringLiteral("Paged");
    settings.values = { { QStringLiteral("Amps"), -12.5 } };
    const int r = tab.addDbcRow(settings, 0);
    QVERIFY2(r >= 0, qPrintable(tab.editorProblem()));
    tab.table()->setCurrentCell(r, 0);
    tab.findChild<QPushButton *>(QStringLiteral("sendOnceButton"))->click();
    QCOMPARE(channel.sentCount(), 1);
    const CanMessage msg = channel.sent().first();
    QVERIFY(msg.isExtended());
    QCOMPARE(msg.id(), 0x301u);
    // Page 2 selects Amps; −12.5 A is raw −125 = 0xFF83.
    QCOMPARE(int(msg.byteAt(0)), 2);
    QCOMPARE(int(msg.byteAt(1)), 0x83);
    QCOMPARE(int(msg.byteAt(2)), 0xFF);
}

void TestDbcTransmitRows::byteEditorLeavesDbcRowsAlone()
{
    RecordingChannel channel;
    TransmitTab tab;
    tab.setInterface(&channel);
    tab.setSendEnabled(true);
    const int r = tab.addDbcRow(statusSettings(87.5), 0);
    QVERIFY(r >= 0);
    auto *id = tab.findChild<QLineEdit *>(QStringLiteral("idEdit"));
    id->setText(QStringLiteral("0x55"));
    tab.table()->selectRow(r);
    QCOMPARE(id->text(), QStringLiteral("0x55")); // not loaded into the byte editor
    tab.findChild<QPushButton *>(QStringLiteral("sendButton"))->click();
    QCOMPARE(tab.rowCount(), 2);
    QVERIFY(tab.row(r).cells.dbc);
    QVERIFY(tab.row(r).source);
    QCOMPARE(channel.sent().last().id(), 0x55u);
}

void TestDbcTransmitRows::xmlKeepsDbcRowsAndXmtTheirBytes()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    TransmitTab tab;
    DbcTransmitSettings settings = statusSettings(87.5);
    settings.counter.modulus = 8;
    settings.checksum.kind = ChecksumKind::E2eProfile2;
    settings.checksum.dataIds = { 1, 2, 3, 250 };
    const int r = tab.addDbcRow(settings, 20);
    QVERIFY(r >= 0);
    DbcTransmitSettings custom = statusSettings(0.07);
    custom.checksum.kind = ChecksumKind::Crc8Custom;
    custom.checksum.polynomial = 0x9B;
    custom.checksum.startValue = 0x00;
    custom.checksum.finalXor = 0x5A;
    custom.counter = {};
    QVERIFY(tab.addDbcRow(custom, 0) >= 0);
    const QByteArray nextBytes = tab.row(r).source->peekPayload();

    const QString xml = dir.filePath(QStringLiteral("list.xml"));
    QVERIFY(tab.exportFile(xml).ok);
    TransmitTab again;
    QCOMPARE(again.importFile(xml), 2);
    QCOMPARE(again.row(0).cells.dbc, settings);
    QCOMPARE(again.row(1).cells.dbc, custom);
    QCOMPARE(again.row(0).cycleMs, 20);
    QVERIFY(again.row(0).sendable());
    QCOMPARE(again.row(0).source->peekPayload().toHex(), nextBytes.toHex());

    // .xmt knows nothing of signals: the row goes there as the bytes of its next frame.
    const QString xmt = dir.filePath(QStringLiteral("list.xmt"));
    QVERIFY(tab.exportFile(xmt).ok);
    QFile file(xmt);
    QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
    const QString text = QString::fromUtf8(file.readAll());
    QString bytes;
    for (char b : nextBytes)
        bytes += QStringLiteral(" %1h")
                     .arg(quint8(b), 2, 16, QLatin1Char('0'))
                     .toUpper()
                     .replace(QStringLiteral("H"), QStringLiteral("h"));
    QVERIFY2(text.contains(
                 QStringLiteral("120h").leftJustified(14) + QStringLiteral("20  8  D") + bytes),
        qPrintable(text));
    TransmitTab raw;
    QCOMPARE(raw.importFile(xmt), 2);
    QVERIFY(!raw.row(0).cells.dbc);
    QCOMPARE(raw.row(0).frame->data.toHex(), nextBytes.toHex());
}

void TestDbcTransmitRows::rowWaitsForItsDatabase()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString xml = dir.filePath(QStringLiteral("list.xml"));
    {
        TransmitTab tab;
        QVERIFY(tab.addDbcRow(statusSettings(30), 0) >= 0);
        QVERIFY(tab.exportFile(xml).ok);
    }
    Backend::instance()->unloadDbc();
    TransmitTab tab;
    QCOMPARE(tab.importFile(xml), 1);
    QVERIFY(!tab.row(0).sendable());
    QCOMPARE(tab.row(0).problem, QStringLiteral("load the DBC that has message Status"));
    QVERIFY(Backend::instance()->loadDbc(kBenchDbc));
    QVERIFY(tab.row(0).sendable());
    QCOMPARE(tab.row(0).cells.dbc->values.first().second, 30.0);
}

QTEST_MAIN(TestDbcTransmitRows)
#include "tst_dbctransmitrows.moc"
