// The transmit list against a real gs_usb channel on a simulated adapter: a second simulated
// adapter on the same simulated bus is the other node, and what it receives is checked against
// what the tab reports (its Count column and messageSent, which the main window counts as Tx).

#include "gsusbfixture.h"
#include "simulatedcanbus.h"
#include "transmittab.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>

namespace {

constexpr int kReadWaitMs = 5000;

struct Row
{
    QString id;
    bool ext;
    bool fd;
    bool brs;
    bool rtr;
    int length;
    QString data;
    int cycle;
};

// Reads the channel until `want` of the frames it confirmed sent came back, or two seconds
// passed; those frames.
QList<CanMessage> confirmedSends(CanInterface *channel, int want)
{
    QList<CanMessage> confirmed;
    QElapsedTimer timer;
    timer.start();
    while (confirmed.size() < want && timer.elapsed() < 2000) {
        QList<CanMessage> frames;
        channel->readMessages(frames, 10);
        for (const CanMessage &m : std::as_const(frames)) {
            if (!m.isRx())
                confirmed.append(m);
        }
    }
    return confirmed;
}

} // namespace

class TestTransmitEndToEnd : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void framesReachTheBus();
    void cycleStartedWhileDisconnectedSendsAfterConnect();
};

void TestTransmitEndToEnd::framesReachTheBus()
{
    GsUsbFixture fx;
    ChannelSettings settings;
    settings.fd = true;
    const auto [channel, other] = fx.openPair(settings);
    QVERIFY(channel && other);
    auto adapterA = fx.adapters.at(0);

    TransmitTab tab;
    QSignalSpy sent(&tab, &TransmitTab::messageSent);
    QSignalSpy failed(&tab, &TransmitTab::messageSendFailed);
    tab.setInterface(channel);
    tab.setSendEnabled(true);

    auto fill = [&tab](const Row &r) {
        tab.findChild<QCheckBox *>("rtrBox")->setChecked(false);
        tab.findChild<QCheckBox *>("fdBox")->setChecked(r.fd);
        tab.findChild<QCheckBox *>("brsBox")->setChecked(r.brs);
        tab.findChild<QCheckBox *>("rtrBox")->setChecked(r.rtr);
        tab.findChild<QCheckBox *>("extBox")->setChecked(r.ext);
        tab.findChild<QLineEdit *>("idEdit")->setText(r.id);
        tab.findChild<QSpinBox *>("lengthSpin")->setValue(r.length);
        tab.findChild<QLineEdit *>("dataEdit")->setText(r.data);
        tab.findChild<QSpinBox *>("cycleSpin")->setValue(r.cycle);
    };
    auto press = [&tab](const char *button) { tab.findChild<QPushButton *>(button)->click(); };
    auto count
        = [&tab](int row) { return tab.table()->item(row, TransmitTab::ColCount)->text().toInt(); };

    // Row 0: a cycling classic frame; rows 1 and 2: single sends through Send.
    fill({ "0x123", false, false, false, false, 8, "11 22 33 44 55 66 77 88", 5 });
    press("addButton");
    fill({ "0x18DAF110", true, true, true, false, 12, "01 02", 0 });
    press("sendButton");
    // Selected, the row is sent again (and updated) instead of added.
    tab.table()->selectRow(1);
    press("sendButton");
    fill({ "2047", false, false, false, true, 2, "", 0 });
    tab.table()->clearSelection();
    press("sendButton");
    QCOMPARE(tab.table()->rowCount(), 3);
    qobject_cast<QPushButton *>(tab.table()->cellWidget(0, TransmitTab::ColTrigger))->click();
    QTRY_VERIFY(adapterA->sentFrameCount() >= 20);
    // Sending goes on while a single send of another row is made from the GUI thread.
    tab.table()->setCurrentCell(2, 0);
    press("sendOnceButton");

    // What a disconnect does: stop the cycles, then take the channel away (a blocking hand-
    // over, so after it the sender sends nothing more).
    tab.stopAllCycles();
    tab.setInterface(nullptr);
    const int onWire = int(adapterA->sentFrameCount());
    // A gs_usb channel confirms its sends itself: each frame comes back from it as a
    // transmitted frame once the adapter echoed it, and the tab reports none of them. Until
    // then the single sends count nothing.
    QCOMPARE(count(1), 0);
    QCOMPARE(count(2), 0);
    const QList<CanMessage> confirmed = confirmedSends(channel, onWire);
    QCOMPARE(confirmed.size(), onWire);
    QCOMPARE(sent.count(), 0);
    QCOMPARE(failed.count(), 0);

    QList<CanMessage> received;
    QElapsedTimer timer;
    timer.start();
    while (received.size() < onWire && timer.elapsed() < kReadWaitMs)
        other->readMessages(received, 10);
    QCOMPARE(received.size(), onWire);
    QList<CanMessage> extra;
    other->readMessages(extra, 20);
    QVERIFY(extra.isEmpty());

    int perRow[3] = { 0, 0, 0 };
    for (const CanMessage &m : received) {
        if (m.id() == 0x123 && !m.isExtended()) {
            ++perRow[0];
            QVERIFY(!m.isFd() && !m.isRemote());
            QCOMPARE(m.length(), quint8(8));
            for (int i = 0; i < 8; ++i)
                QCOMPARE(m.byteAt(quint8(i)), quint8(0x11 * (i + 1)));
        } else if (m.id() == 0x18DAF110 && m.isExtended()) {
            ++perRow[1];
            QVERIFY(m.isFd() && m.isBrs() && !m.isRemote());
            QCOMPARE(m.length(), quint8(12));
            QCOMPARE(m.byteAt(0), quint8(1));
            QCOMPARE(m.byteAt(1), quint8(2));
            for (int i = 2; i < 12; ++i)
                QCOMPARE(m.byteAt(quint8(i)), quint8(0));
        } else if (m.id() == 0x7FF && !m.isExtended()) {
            ++perRow[2];
            QVERIFY(m.isRemote() && !m.isFd());
            QCOMPARE(m.length(), quint8(2));
        } else {
            QFAIL(qPrintable(QStringLiteral("unexpected frame %1").arg(m.id(), 0, 16)));
        }
    }
    QCOMPARE(perRow[1], 2);
    QCOMPARE(perRow[2], 2);
    // Rows count a frame once its echo comes (the main window hands the echoes over).
    for (const CanMessage &m : confirmed)
        tab.confirmSent(m);
    // The cyclic sender's last reports reach the rows a moment later.
    for (int row = 0; row < 3; ++row)
        QTRY_COMPARE(count(row), perRow[row]);
    QCOMPARE(sent.count(), 0);
    QCOMPARE(int(channel->txFrameCount()), onWire);

    // Every confirmed frame carries the channel and a time stamp.
    for (const CanMessage &m : confirmed) {
        QCOMPARE(m.interfaceId(), channel->id());
        QVERIFY(!m.isRx());
        QVERIFY(m.timestampUs() > 0);
    }
    other->close();
    channel->close();
}

void TestTransmitEndToEnd::cycleStartedWhileDisconnectedSendsAfterConnect()
{
    GsUsbFixture fx;
    const auto [channel, other] = fx.openPair(ChannelSettings {});
    QVERIFY(channel && other);

    // Before the connect: the row is started and shows Stop, but nothing can be sent.
    TransmitTab tab;
    QSignalSpy sent(&tab, &TransmitTab::messageSent);
    tab.findChild<QLineEdit *>("idEdit")->setText("0x2A5");
    tab.findChild<QLineEdit *>("dataEdit")->setText("5A A5");
    tab.findChild<QSpinBox *>("lengthSpin")->setValue(2);
    tab.findChild<QSpinBox *>("cycleSpin")->setValue(5);
    tab.findChild<QPushButton *>("addButton")->click();
    auto *trigger
        = qobject_cast<QPushButton *>(tab.table()->cellWidget(0, TransmitTab::ColTrigger));
    trigger->click();
    QCOMPARE(trigger->text(), QStringLiteral("Stop"));
    QCOMPARE(sent.count(), 0);

    // What the main window does on connect; nothing else is touched.
    tab.setInterface(channel);
    tab.setSendEnabled(true);
    QList<CanMessage> received;
    QElapsedTimer timer;
    timer.start();
    while (received.size() < 10 && timer.elapsed() < kReadWaitMs)
        other->readMessages(received, 10);
    QVERIFY(received.size() >= 10);
    for (const CanMessage &m : std::as_const(received)) {
        QCOMPARE(m.id(), 0x2A5u);
        QCOMPARE(m.length(), quint8(2));
        QCOMPARE(m.byteAt(0), quint8(0x5A));
        QCOMPARE(m.byteAt(1), quint8(0xA5));
    }
    QCOMPARE(trigger->text(), QStringLiteral("Stop"));
    tab.stopAllCycles();
    tab.setInterface(nullptr);
    const int onWire = int(fx.adapters.at(0)->sentFrameCount());
    const QList<CanMessage> confirmed = confirmedSends(channel, onWire);
    QCOMPARE(confirmed.size(), onWire);
    QCOMPARE(sent.count(), 0);
    for (const CanMessage &m : confirmed)
        tab.confirmSent(m);
    QTRY_COMPARE(tab.table()->item(0, TransmitTab::ColCount)->text().toInt(), onWire);
    other->close();
    channel->close();
}

QTEST_MAIN(TestTransmitEndToEnd)
#include "tst_transmitendtoend.moc"
