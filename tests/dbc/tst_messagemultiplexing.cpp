/*
 * Checks how MessageMultiplexing decides, from a message's signals, which multiplexor values each
 * multiplexed signal needs and whether a given frame carries it. Messages are either built in code
 * or written as DBC text to a temporary file and loaded. Each test builds the MessageMultiplexing
 * from a message, then compares its carriage kind, its conditions (outermost multiplexor first),
 * its range text, or the set of signals carried by a frame's bytes against hand-worked answers.
 */
#include "dbcdatabase.h"
#include "messagemultiplexing.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

namespace {

// Sets only the name, position, multiplexing role and selector value; every other DbcSignal field
// keeps its default.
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
DbcMessage message(bool secondMultiplexor)
{
    // With the second multiplexor the message has two M signals, so A's and B's m1/m2 no longer
    // point to a single multiplexor.
    DbcMessage msg;
    msg.addSignal(makeSignal("Mode", 0, 4, MuxRole::Multiplexor));
    msg.addSignal(makeSignal("A", 8, 8, MuxRole::Multiplexed, 1));
    msg.addSignal(makeSignal("B", 8, 8, MuxRole::Multiplexed, 2));
    msg.addSignal(makeSignal("Plain", 16, 8, MuxRole::None));
    if (secondMultiplexor)
        msg.addSignal(makeSignal("Mode2", 4, 4, MuxRole::Multiplexor));
    return msg;
}

// Two levels with ranges: Mode (bits 0-3) carries Sub (bits 4-7) when 1; Sub carries Deep
// (byte 1) when 2-3 or 7; Mode carries Wide (bytes 2-3) when 5-7 or 9. Plain is byte 7.
const QByteArray kNested = R"(BO_ 512 Nested: 8 ECU
 SG_ Mode M : 0|4@1+ (1,0) [0|15] "" GW
 SG_ Sub m1M : 4|4@1+ (1,0) [0|15] "" GW
 SG_ Deep m2 : 8|8@1+ (1,0) [0|255] "" GW
 SG_ Wide m5 : 16|16@1- (0.1,0) [0|0] "" GW
 SG_ Plain : 56|8@1+ (1,0) [0|255] "" GW
SG_MUL_VAL_ 512 Sub Mode 1-1;
SG_MUL_VAL_ 512 Deep Sub 2-3, 7-7;
SG_MUL_VAL_ 512 Wide Mode 5-7, 9-9;
)";

// Writes the text to a file in a temporary directory and loads it. Any failure stops the whole run
// through qFatal, since no test can go on without the fixture. The directory is removed only on
// return, after load has read the file.
DbcDatabase load(const QByteArray &text)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("nested.dbc");
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size())
        qFatal("cannot write fixture");
    f.close();
    DbcDatabase db;
    if (!db.load(path))
        qFatal("fixture does not load");
    return db;
}

// Looks the signal up by name. The frame may be shorter than the message, down to empty, and the
// test rows rely on that.
bool carries(const DbcMessage &msg, const MessageMultiplexing &mux, const char *name,
             const QByteArray &bytes)
{
    return mux.carries(msg.signalPosition(name), reinterpret_cast<const quint8 *>(bytes.data()),
                       int(bytes.size()));
}

} // namespace

class TestMessageMultiplexing : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void carriage_data()
    {
        QTest::addColumn<bool>("secondMultiplexor");
        QTest::addColumn<int>("multiplexed");

        using C = MessageMultiplexing::Carriage;
        // One multiplexor: A is carried only when Mode holds 1. Two multiplexors: nothing says
        // which one A depends on.
        QTest::newRow("one multiplexor") << false << int(C::BySelector);
        QTest::newRow("two multiplexors") << true << int(C::EveryFrameNoMultiplexor);
    }

    void carriage()
    {
        QFETCH(bool, secondMultiplexor);
        const DbcMessage msg = message(secondMultiplexor);
        const MessageMultiplexing mux(msg);
        QTEST(int(mux.carriageOf(msg.signalPosition("A"))), "multiplexed");
        using C = MessageMultiplexing::Carriage;
        QCOMPARE(mux.carriageOf(msg.signalPosition("Mode")), C::EveryFrame);
        QCOMPARE(mux.carriageOf(msg.signalPosition("Plain")), C::EveryFrame);
        // An unknown position (-1) is treated like a plain signal, not refused.
        QCOMPARE(mux.carriageOf(-1), C::EveryFrame);
        const QList<MessageMultiplexing::Condition> conditions =
            mux.conditionsOf(msg.signalPosition("B"));
        QCOMPARE(conditions.size(), secondMultiplexor ? 0 : 1);
        if (!secondMultiplexor) {
            QCOMPARE(conditions.first().multiplexor.name, QStringLiteral("Mode"));
            // B is m2, so its single condition is Mode in the one-value range 2..2.
            QCOMPARE(conditions.first().ranges, (QList<MuxRange>{{2, 2}}));
        }
        QCOMPARE(mux.selectsAny(), !secondMultiplexor);
        // Without a multiplexor to tell, every frame carries the signal.
        QCOMPARE(carries(msg, mux, "A", QByteArray("\x02\x55\x66", 3)), secondMultiplexor);
    }

    void simpleSelector_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("carriesA");
        QTest::addColumn<bool>("carriesB");

        // The first byte 0x01 puts 1 in Mode's low nibble; 0x10 in byte 1 is A's or B's value and
        // plays no part.
        QTest::newRow("selects A") << QByteArray("\x01\x10", 2) << true << false;
        // 0xF2 has 2 in bits 0-3, which is all Mode reads, so B is chosen even though the high
        // nibble is set.
        QTest::newRow("selects B, upper nibble ignored") << QByteArray("\xF2\x10", 2) << false
                                                         << true;
        QTest::newRow("selects neither") << QByteArray("\x07\x10", 2) << false << false;
        // With no bytes Mode cannot be read, so neither multiplexed signal counts as carried.
        QTest::newRow("empty frame") << QByteArray() << false << false;
    }

    void simpleSelector()
    {
        QFETCH(QByteArray, bytes);
        const DbcMessage msg = message(false);
        const MessageMultiplexing mux(msg);
        QTEST(carries(msg, mux, "A", bytes), "carriesA");
        QTEST(carries(msg, mux, "B", bytes), "carriesB");
        // Plain signals and the multiplexor are in every frame, readable selector or not.
        QVERIFY(carries(msg, mux, "Plain", bytes));
        QVERIFY(carries(msg, mux, "Mode", bytes));
    }

    // Frame by frame through two levels of multiplexing with ranges.
    void nested_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("carried");

        const QStringList always{"Mode", "Plain"};
        // 0x21 holds Mode 1 in the low nibble and Sub 2 in the high one. That meets Sub's
        // condition (Mode 1) and Deep's (Sub 2-3).
        QTest::newRow("Mode 1, Sub 2") << QByteArray("\x21\x05\0\0\0\0\0\x09", 8)
                                       << always + QStringList{"Sub", "Deep"};
        QTest::newRow("Mode 1, Sub 7 (second range)") << QByteArray("\x71\x05\0\0\0\0\0\x09", 8)
                                                      << always + QStringList{"Sub", "Deep"};
        QTest::newRow("Mode 1, Sub 4: Deep not carried")
            << QByteArray("\x41\x05\0\0\0\0\0\x09", 8) << always + QStringList{"Sub"};
        // Sub holds 2, but Sub itself is not carried when Mode is 5: neither is Deep.
        QTest::newRow("Mode 5, Sub bits 2") << QByteArray("\x25\x05\xff\xff\0\0\0\x09", 8)
                                            << always + QStringList{"Wide"};
        // 7 is the upper bound of Wide's range 5-7, so ranges include both ends.
        QTest::newRow("Mode 7, end of range") << QByteArray("\x07\0\0\0\0\0\0\0", 8)
                                              << always + QStringList{"Wide"};
        QTest::newRow("Mode 8, between ranges") << QByteArray("\x08\0\0\0\0\0\0\0", 8) << always;
        QTest::newRow("Mode 9") << QByteArray("\x09\0\0\0\0\0\0\0", 8)
                                << always + QStringList{"Wide"};
        // One byte holds Mode and Sub: the signals in later bytes are not read, but the
        // multiplexors still decide.
        QTest::newRow("one byte, Mode 1 Sub 3") << QByteArray("\x31", 1)
                                                << always + QStringList{"Sub", "Deep"};
        // Only signals with no condition survive an empty frame, since neither multiplexor can be
        // read.
        QTest::newRow("no bytes") << QByteArray() << always;
    }

    void nested()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, carried);
        const DbcDatabase db = load(kNested);
        // An empty unreadLines list shows that every SG_MUL_VAL_ line was parsed, so the ranges
        // under test come from the text.
        QVERIFY(db.unreadLines().isEmpty());
        const DbcMessage &msg = db.messages().at(0);
        const MessageMultiplexing mux(msg);
        QStringList got;
        for (const DbcSignal &sig : msg.signals) {
            if (carries(msg, mux, qPrintable(sig.name), bytes))
                got << sig.name;
        }
        std::sort(got.begin(), got.end());
        std::sort(carried.begin(), carried.end());
        QCOMPARE(got, carried);
        // Deep's conditions run from the outermost multiplexor inwards.
        const QList<MessageMultiplexing::Condition> deep =
            mux.conditionsOf(msg.signalPosition("Deep"));
        QCOMPARE(deep.size(), 2);
        QCOMPARE(deep.at(0).multiplexor.name, QStringLiteral("Mode"));
        QCOMPARE(deep.at(1).multiplexor.name, QStringLiteral("Sub"));
        // A range of one value prints as that value alone: 7-7 gives 7.
        QCOMPARE(MessageMultiplexing::rangesText(deep.at(1).ranges), QStringLiteral("2\u20133, 7"));
    }

    // m<N> without SG_MUL_VAL_ means the value N of the single M signal, also for a multiplexed
    // multiplexor; multiplexors naming each other in a loop leave the signals in every frame.
    void withoutRanges_data()
    {
        QTest::addColumn<QByteArray>("tail");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("carried");

        // Deep is m2 and has no SG_MUL_VAL_, so it follows Mode, the M signal. Byte 0x22 sets Mode
        // to 2, which carries Deep but not Sub, because Sub needs Mode 1.
        QTest::newRow("m2 of the M signal") << QByteArray() << QByteArray("\x22", 1)
                                            << QStringList{"Deep", "Mode"};
        QTest::newRow("m1M of the M signal") << QByteArray() << QByteArray("\x21", 1)
                                             << QStringList{"Mode", "Sub"};
        // Sub depends on Deep and Deep on Sub. With no way to settle the loop, both are kept even
        // for a zero byte.
        QTest::newRow("loop") << QByteArray("SG_MUL_VAL_ 1 Sub Deep 1-1;\n"
                                            "SG_MUL_VAL_ 1 Deep Sub 2-2;\n")
                              << QByteArray("\x00", 1) << QStringList{"Deep", "Mode", "Sub"};
    }

    void withoutRanges()
    {
        QFETCH(QByteArray, tail);
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, carried);
        // Deep and Sub share bits 4-7; they are told apart only by the multiplexor value.
        const DbcDatabase db = load("BO_ 1 M: 1 X\n SG_ Mode M : 0|4@1+ (1,0) [0|0] \"\" X\n"
                                    " SG_ Sub m1M : 4|4@1+ (1,0) [0|0] \"\" X\n"
                                    " SG_ Deep m2 : 4|4@1+ (1,0) [0|0] \"\" X\n"
                                    + tail);
        QVERIFY(db.unreadLines().isEmpty());
        const DbcMessage &msg = db.messages().at(0);
        const MessageMultiplexing mux(msg);
        QStringList got;
        for (const DbcSignal &sig : msg.signals) {
            if (carries(msg, mux, qPrintable(sig.name), bytes))
                got << sig.name;
        }
        // Only got is sorted, because each row already lists carried in sorted order.
        std::sort(got.begin(), got.end());
        QCOMPARE(got, carried);
    }
};

QTEST_GUILESS_MAIN(TestMessageMultiplexing)
#include "tst_messagemultiplexing.moc"
