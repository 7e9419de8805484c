#include "messagemultiplexing.h"

#include <QTest>

namespace {

DbcSignal makeSignal(const QString &name, quint16 startBit, quint16 bitLength, MuxRole role,
                     quint32 selector = 0)
{
    DbcSignal sig;
    sig.name = name;
    sig.startBit = startBit;
    sig.bitLength = bitLength;
    sig.muxRole = role;
    sig.muxValue = selector;
    return sig;
}

// Mode (bits 0-3) selects A (m1) or B (m2), both in byte 1; Plain is byte 2.
DbcMessage message(bool secondMultiplexor, bool extended)
{
    DbcMessage msg;
    msg.addSignal(makeSignal("Mode", 0, 4, MuxRole::Multiplexor));
    msg.addSignal(makeSignal("A", 8, 8, MuxRole::Multiplexed, 1));
    msg.addSignal(makeSignal("B", 8, 8, MuxRole::Multiplexed, 2));
    msg.addSignal(makeSignal("Plain", 16, 8, MuxRole::None));
    if (secondMultiplexor)
        msg.addSignal(makeSignal("Mode2", 4, 4, MuxRole::Multiplexor));
    msg.extendedMultiplexing = extended;
    return msg;
}

} // namespace

class TestMessageMultiplexing : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void carriage_data()
    {
        QTest::addColumn<bool>("secondMultiplexor");
        QTest::addColumn<bool>("extended");
        QTest::addColumn<int>("multiplexed");

        using C = MessageMultiplexing::Carriage;
        QTest::newRow("one multiplexor") << false << false << int(C::BySelector);
        QTest::newRow("two multiplexors") << true << false << int(C::EveryFrameNoMultiplexor);
        QTest::newRow("extended") << false << true << int(C::EveryFrameExtended);
    }

    void carriage()
    {
        QFETCH(bool, secondMultiplexor);
        QFETCH(bool, extended);
        const DbcMessage msg = message(secondMultiplexor, extended);
        const MessageMultiplexing mux(msg);
        QTEST(int(mux.carriageOf(*msg.findSignal("A"))), "multiplexed");
        using C = MessageMultiplexing::Carriage;
        QCOMPARE(mux.carriageOf(*msg.findSignal("Mode")), C::EveryFrame);
        QCOMPARE(mux.carriageOf(*msg.findSignal("Plain")), C::EveryFrame);
        const bool selects = !secondMultiplexor && !extended;
        QCOMPARE(mux.selectorFor(*msg.findSignal("B")),
                 selects ? std::optional<quint32>(2) : std::nullopt);
        QCOMPARE(mux.multiplexorName(), selects ? QStringLiteral("Mode") : QString());
        const quint8 data[] = {0x02, 0x55, 0x66};
        QCOMPARE(mux.selectorIn(data, 3), selects ? std::optional<qint64>(2) : std::nullopt);
    }

    void selectorIn_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("selector");   // -1: none
        QTest::addColumn<bool>("carriesA");
        QTest::addColumn<bool>("carriesB");

        QTest::newRow("selects A") << QByteArray("\x01\x10", 2) << 1 << true << false;
        QTest::newRow("selects B, upper nibble ignored") << QByteArray("\xF2\x10", 2) << 2 << false
                                                         << true;
        QTest::newRow("selects neither") << QByteArray("\x07\x10", 2) << 7 << false << false;
        QTest::newRow("empty frame") << QByteArray() << -1 << false << false;
    }

    void selectorIn()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, selector);
        const DbcMessage msg = message(false, false);
        const MessageMultiplexing mux(msg);
        const std::optional<qint64> read =
            mux.selectorIn(reinterpret_cast<const quint8 *>(bytes.constData()), int(bytes.size()));
        QCOMPARE(read, selector < 0 ? std::nullopt : std::optional<qint64>(selector));
        QTEST(MessageMultiplexing::carries(mux.selectorFor(*msg.findSignal("A")), read),
              "carriesA");
        QTEST(MessageMultiplexing::carries(mux.selectorFor(*msg.findSignal("B")), read),
              "carriesB");
        // Plain signals and the multiplexor are in every frame, readable selector or not.
        QVERIFY(MessageMultiplexing::carries(mux.selectorFor(*msg.findSignal("Plain")), read));
        QVERIFY(MessageMultiplexing::carries(mux.selectorFor(*msg.findSignal("Mode")), read));
    }
};

QTEST_GUILESS_MAIN(TestMessageMultiplexing)
#include "tst_messagemultiplexing.moc"
