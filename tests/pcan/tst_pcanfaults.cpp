// A PCAN channel in a running window whose library refuses reads and writes (simulated
// PCAN-Basic library, profile PCAN-USB FD, classic mode): the refusals are counted on the
// status bar, the frames around a refused read still arrive, and the window stays connected.
#include "backend.h"
#include "devicecontrolpanel.h"
#include "mainwindow.h"
#include "pcandriver.h"
#include "pcansimcontrol.h"
#include "transmittab.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTest>

#include <memory>

namespace {

constexpr quint16 kHandle = 0x51;
constexpr quint32 kAvailable = 1;
constexpr quint32 kIllegalHardware = 0x1400; // what the library answers for a vanished adapter

qint64 shownCount(const MainWindow &w, const QString &name)
{
    const QRegularExpression re(QStringLiteral("%1: (\\d+)").arg(QRegularExpression::escape(name)));
    const QRegularExpressionMatch m = re.match(w.statusView()->countersLabel()->text());
    return m.hasMatch() ? m.captured(1).toLongLong() : -1;
}

} // namespace

class TestPcanFaults : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void readsAndWritesRefused();

private:
    PcanSimControl sim;
    PcanDriver *driver = nullptr; // listed by the Backend for the whole process, as in main
};

void TestPcanFaults::initTestCase()
{
    QVERIFY2(sim.load(), qPrintable(sim.errorString()));
    sim.reset();
    sim.addChannel(kHandle, kAvailable, 0, "PCAN-USB FD", "4.2");
    driver = new PcanDriver(Backend::instance());
    Backend::instance()->addCanDriver(driver);
    QVERIFY(driver->rescan());
}

void TestPcanFaults::readsAndWritesRefused()
{
    MainWindow w;
    QStringList reports;
    w.setMessageReporter([&](const QString &, const QString &text) { reports << text; });
    QCOMPARE(w.devicePanel()->deviceList()->count(), 1);
    w.devicePanel()->connectButton()->click();
    QVERIFY(w.isConnected());

    // Reads: a frame, three refused reads, another frame.
    sim.queueMessage(kHandle, 0x101, 0, 1, QByteArray("\x01", 1));
    for (int i = 0; i < 3; ++i)
        sim.queueStatus(kHandle, kIllegalHardware);
    sim.queueMessage(kHandle, 0x102, 0, 1, QByteArray("\x02", 1));
    QTRY_COMPARE(w.receiveCount(), quint64(2));
    QTRY_COMPARE(shownCount(w, "Err"), qint64(3));
    QVERIFY(w.isConnected());

    // Writes: every one refused, every one counted.
    sim.setWriteResult(kHandle, kIllegalHardware);
    TransmitTab *tx = w.transmitList();
    tx->findChild<QLineEdit *>("idEdit")->setText("0x200");
    tx->findChild<QSpinBox *>("lengthSpin")->setValue(1);
    tx->findChild<QLineEdit *>("dataEdit")->setText("AA");
    tx->findChild<QSpinBox *>("cycleSpin")->setValue(0);
    for (int i = 0; i < 4; ++i)
        tx->findChild<QPushButton *>("sendButton")->click();
    QTRY_COMPARE(shownCount(w, "err"), qint64(4));
    QCOMPARE(w.transmitCount(), quint64(0));
    QVERIFY(w.isConnected());

    // The library takes writes again: the next send goes out.
    sim.setWriteResult(kHandle, 0);
    tx->findChild<QPushButton *>("sendButton")->click();
    QTRY_COMPARE(w.transmitCount(), quint64(1));
    QCOMPARE(sim.calls(QStringLiteral("CAN_Write(")).size(), 5);
    QVERIFY(reports.isEmpty());
    w.devicePanel()->disconnectButton()->click();
    QVERIFY(!w.isConnected());
}

QTEST_MAIN(TestPcanFaults)
#include "tst_pcanfaults.moc"
