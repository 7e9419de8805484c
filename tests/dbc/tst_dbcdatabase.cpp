#include "dbcdatabase.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Writes bytes to a file in a temporary directory and loads them.
class Fixture
{
public:
    QString write(const QByteArray &bytes, const QString &name = QStringLiteral("test.dbc"))
    {
        const QString path = dir.filePath(name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            qFatal("cannot write fixture %s", qPrintable(path));
        return path;
    }

    bool load(DbcDatabase &db, const QByteArray &bytes) { return db.load(write(bytes)); }

    QTemporaryDir dir;
};

const QByteArray kVehicle = R"(VERSION "1.2"

NS_ :
    NS_DESC_
    CM_
    BA_DEF_
    VAL_
    VAL_TABLE_
    BO_
    SG_

BS_:
BU_: ECU GW

VAL_TABLE_ OnOff 0 "Off" 1 "On" ;
// a comment line
BO_ 100 Drive: 8 ECU
 SG_ Mode M : 0|4@1+ (1,0) [0|15] "" ECU
 SG_ Temp m3 : 8|8@1- (0.5,-40) [-104|23.5] "degC" ECU
 SG_ Gear : 16|8@1+ (1,0) [0|7] "" GW
 SG_ Speed : 31|16@0+ (0.01,0) [0|655.35] "km/h" GW
 SG_ Lamp : 40|1@1+ (1,0) [0|1] "" GW

BO_ 2566848512 Engine: 12 GW
 SG_ Rpm : 0|16@1+ (0.25,0) [0|16383.75] "rpm" ECU

CM_ SG_ 100 Speed "vehicle speed";
BA_DEF_ BO_ "GenMsgCycleTime" INT 0 10000;
VAL_ 100 Gear 0 "P" 1 "R" 2 "N" 3 "D" 3 "Drive" ;
VAL_ 100 Lamp OnOff;
)";

} // namespace

class TestDbcDatabase : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void loadsMessagesAndSignals();
    void findMessage();
    void newSymbolsKeywordCountsOnce();
    void crlfAndIndentation();
    void messageNumbers_data();
    void messageNumbers();
    void unreadableLines_data();
    void unreadableLines();
    void duplicateMessages();
    void valueTableDeclaredLater();
    void valueTableMissing();
    void valueTableCopiesAreIndependent();
    void version_data();
    void version();
    void cannotOpenKeepsDatabase();
    void noMessageFails();
    void reset();
    void signalAfterUnreadableMessage();
    void badInput_data();
    void badInput();
    void longLine_data();
    void longLine();
    void signalLinesAgreeWithPattern();
};

void TestDbcDatabase::loadsMessagesAndSignals()
{
    Fixture fx;
    DbcDatabase db;
    QVERIFY(fx.load(db, kVehicle));
    QCOMPARE(db.errorString(), QString());
    QCOMPARE(db.version(), QStringLiteral("1.2"));
    QCOMPARE(db.messages().size(), 2);

    const DbcMessage &drive = db.messages().at(0);
    QCOMPARE(drive.id, 100u);
    QVERIFY(!drive.extended);
    QCOMPARE(drive.name, QStringLiteral("Drive"));
    QCOMPARE(drive.length, quint8(8));
    QCOMPARE(drive.transmitter, QStringLiteral("ECU"));
    QCOMPARE(drive.signals.size(), 5);

    const DbcSignal *mode = drive.findSignal("Mode");
    QVERIFY(mode);
    QCOMPARE(mode->muxRole, MuxRole::Multiplexor);
    QCOMPARE(mode->startBit, quint16(0));
    QCOMPARE(mode->bitLength, quint16(4));
    QVERIFY(!mode->motorola);

    const DbcSignal *temp = drive.findSignal("Temp");
    QVERIFY(temp);
    QCOMPARE(temp->muxRole, MuxRole::Multiplexed);
    QCOMPARE(temp->muxValue, 3u);
    QVERIFY(temp->isSigned);
    QVERIFY(!temp->motorola);
    QCOMPARE(temp->factor, 0.5);
    QCOMPARE(temp->offset, -40.0);
    QCOMPARE(temp->minimum, -104.0);
    QCOMPARE(temp->maximum, 23.5);
    QCOMPARE(temp->unit, QStringLiteral("degC"));

    const DbcSignal *speed = drive.findSignal("Speed");
    QVERIFY(speed);
    QVERIFY(speed->motorola);
    QCOMPARE(speed->startBit, quint16(31));
    QCOMPARE(speed->factor, 0.01);
    QCOMPARE(speed->muxRole, MuxRole::None);

    const DbcSignal *gear = drive.findSignal("Gear");
    QVERIFY(gear);
    const ValueDescriptions expected{{0, "P"}, {1, "R"}, {2, "N"}, {3, "Drive"}};
    QCOMPARE(gear->valueDescriptions, expected);

    const DbcSignal *lamp = drive.findSignal("Lamp");
    QVERIFY(lamp);
    QCOMPARE(lamp->valueDescriptions, (ValueDescriptions{{0, "Off"}, {1, "On"}}));

    QVERIFY(!drive.findSignal("gear")); // case-sensitive
    QVERIFY(!drive.findSignal("Missing"));

    const DbcMessage &engine = db.messages().at(1);
    QVERIFY(engine.extended);
    QCOMPARE(engine.id, 0x18FF0000u);
    QCOMPARE(engine.length, quint8(12));
    QCOMPARE(engine.signals.at(0).factor, 0.25);

    // Only the new-symbols keyword VAL_TABLE_ is unreadable.
    QCOMPARE(db.unreadLines(), QStringList{"VAL_TABLE_"});
}

void TestDbcDatabase::findMessage()
{
    Fixture fx;
    DbcDatabase db;
    QVERIFY(!db.findMessage(100, false));
    QVERIFY(fx.load(db, kVehicle));
    QVERIFY(db.findMessage(100, false));
    QCOMPARE(db.findMessage(100, false)->name, QStringLiteral("Drive"));
    QVERIFY(!db.findMessage(100, true));
    const DbcMessage *engine = db.findMessage(0x18FF0000, true);
    QVERIFY(engine);
    QCOMPARE(engine->name, QStringLiteral("Engine"));
    QVERIFY(!db.findMessage(0x18FF0000, false));
    QVERIFY(!db.findMessage(101, false));
}

void TestDbcDatabase::newSymbolsKeywordCountsOnce()
{
    Fixture fx;
    DbcDatabase db;
    QVERIFY(fx.load(db, "NS_ :\n\tVAL_\n\tVAL_TABLE_\n\tBO_\n\tSG_\n\tCM_\nBO_ 1 A: 1 X\n"));
    QCOMPARE(db.unreadLines(), QStringList{"VAL_TABLE_"});
}

void TestDbcDatabase::crlfAndIndentation()
{
    QByteArray crlf = kVehicle;
    crlf.replace("\n", "\r\n");
    crlf.replace(" SG_", "\t  SG_");
    Fixture fx;
    DbcDatabase lf, windows;
    QVERIFY(fx.load(lf, kVehicle));
    QVERIFY(windows.load(fx.write(crlf, "crlf.dbc")));
    QCOMPARE(windows.messages().size(), lf.messages().size());
    QCOMPARE(windows.messages().at(0).signals.size(), 5);
    QCOMPARE(windows.messages().at(0).signals.at(3).unit, QStringLiteral("km/h"));
    QCOMPARE(windows.unreadLines(), lf.unreadLines());
    QCOMPARE(windows.version(), QStringLiteral("1.2"));
}

void TestDbcDatabase::messageNumbers_data()
{
    QTest::addColumn<QByteArray>("number");
    QTest::addColumn<bool>("extended");
    QTest::addColumn<quint32>("id");
    QTest::newRow("standard") << QByteArray("2047") << false << 0x7FFu;
    QTest::newRow("above 11 bits without flag") << QByteArray("1073741824") << false << 0u;
    QTest::newRow("bit 31 set") << QByteArray("2364540158") << true << 0x0CF004FEu;
    QTest::newRow("bits 31 and 30 only") << QByteArray("3221225472") << true << 0u;
    QTest::newRow("largest 32-bit") << QByteArray("4294967295") << true << 0x1FFFFFFFu;
    QTest::newRow("beyond 32 bits") << QByteArray("4294967296") << false << 0u;
    QTest::newRow("40 digits") << QByteArray(40, '9') << false << 0u;
    QTest::newRow("leading zeros") << QByteArray("000100") << false << 100u;
}

void TestDbcDatabase::messageNumbers()
{
    QFETCH(QByteArray, number);
    QFETCH(bool, extended);
    QFETCH(quint32, id);
    Fixture fx;
    DbcDatabase db;
    QVERIFY(fx.load(db, "BO_ " + number + " M: 8 X\n"));
    QCOMPARE(db.messages().size(), 1);
    QCOMPARE(db.messages().at(0).extended, extended);
    QCOMPARE(db.messages().at(0).id, id);
    QCOMPARE(db.findMessage(id, extended), &db.messages().at(0));
}

void TestDbcDatabase::unreadableLines_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("unreadable");

    QTest::newRow("blank before colon") << QByteArray("BO_ 5 Other : 8 X") << true;
    QTest::newRow("no transmitter") << QByteArray("BO_ 5 Other: 8") << true;
    QTest::newRow("signal ok") << QByteArray(R"(SG_ S : 0|8@1+ (1,0) [0|0] "" X)") << false;
    QTest::newRow("signal no unit") << QByteArray("SG_ S : 0|8@1+ (1,0) [0|0] X") << true;
    QTest::newRow("signal bad byte order") << QByteArray(R"(SG_ S : 0|8@2+ (1,0) [0|0] "")")
                                           << true;
    QTest::newRow("mux and multiplexor") << QByteArray(R"(SG_ S m1M : 0|8@1+ (1,0) [0|0] "")")
                                         << true;
    QTest::newRow("bare m") << QByteArray(R"(SG_ S m : 0|8@1+ (1,0) [0|0] "")") << true;
    QTest::newRow("signal length 0") << QByteArray(R"(SG_ S : 0|0@1+ (1,0) [0|0] "")") << false;
    QTest::newRow("signal length 65") << QByteArray(R"(SG_ S : 0|65@1+ (1,0) [0|0] "")") << false;
    QTest::newRow("start past frame") << QByteArray(R"(SG_ S : 900|8@1+ (1,0) [0|0] "")") << false;
    QTest::newRow("comment") << QByteArray("CM_ \"anything at all") << false;
    QTest::newRow("attribute") << QByteArray("BA_ \"x\" BO_ 5 1;") << false;
    QTest::newRow("slashes") << QByteArray("// BO_ junk") << false;
    QTest::newRow("value table without pairs") << QByteArray("VAL_TABLE_ T ;") << true;
    QTest::newRow("value table no semicolon") << QByteArray("VAL_TABLE_ T 1 \"a\"") << true;
    QTest::newRow("values unknown message") << QByteArray("VAL_ 6 S 1 \"a\" ;") << true;
    QTest::newRow("values unknown signal") << QByteArray("VAL_ 5 Q 1 \"a\" ;") << true;
    QTest::newRow("values neither pairs nor name") << QByteArray("VAL_ 5 S 1 2 3 ;") << true;
    QTest::newRow("values ok") << QByteArray("VAL_ 5 S -1 \"minus\" ;") << false;
    QTest::newRow("lower-case keyword ignored") << QByteArray("bo_ 5 x: 1 y") << false;
}

void TestDbcDatabase::unreadableLines()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, unreadable);
    Fixture fx;
    DbcDatabase db;
    QVERIFY(fx.load(db, "BO_ 5 M: 8 X\n SG_ S : 0|8@1+ (1,0) [0|0] \"\" X\n  " + line + "  \n"));
    QCOMPARE(db.unreadLines(), unreadable ? QStringList{QString::fromUtf8(line)} : QStringList{});
}

void TestDbcDatabase::duplicateMessages()
{
    Fixture fx;
    DbcDatabase db;
    QVERIFY(fx.load(db, "BO_ 10 First: 8 X\n"
                        " SG_ S : 0|8@1+ (1,0) [0|0] \"\" X\n"
                        "BO_ 10 Second: 8 X\n"
                        " SG_ S : 0|8@1+ (1,0) [0|0] \"\" X\n"
                        "VAL_ 10 S 1 \"one\" ;\n"));
    QCOMPARE(db.messages().size(), 2);
    QCOMPARE(db.findMessage(10, false)->name, QStringLiteral("Second"));
    QCOMPARE(db.messages().at(0).signals.at(0).valueDescriptions.value(1), QStringLiteral("one"));
    QVERIFY(db.messages().at(1).signals.at(0).valueDescriptions.isEmpty());
}

void TestDbcDatabase::valueTableDeclaredLater()
{
    Fixture fx;
    DbcDatabase db;
    QVERIFY(fx.load(db, "BO_ 100 M: 8 X\n"
                        " SG_ Gear : 0|8@1+ (1,0) [0|0] \"\" X\n"
                        "VAL_ 100 Gear GearStates;\n"
                        "VAL_TABLE_ GearStates 0 \"P\" 1 \"R\";\n"));
    QVERIFY(db.unreadLines().isEmpty());
    QCOMPARE(db.messages().at(0).signals.at(0).valueDescriptions,
             (ValueDescriptions{{0, "P"}, {1, "R"}}));
}

void TestDbcDatabase::valueTableMissing()
{
    Fixture fx;
    DbcDatabase db;
    QVERIFY(fx.load(db, "BO_ 100 M: 8 X\n"
                        " SG_ Gear : 0|8@1+ (1,0) [0|0] \"\" X\n"
                        "VAL_ 100 Gear  GearStates ;  \n"
                        "VAL_TABLE_ Other 0 \"P\";\n"));
    QCOMPARE(db.unreadLines(), QStringList{"VAL_ 100 Gear  GearStates ;"});
    QVERIFY(db.messages().at(0).signals.at(0).valueDescriptions.isEmpty());
}

void TestDbcDatabase::valueTableCopiesAreIndependent()
{
    // Two signals take their states from one table, then one adds its own state.
    Fixture fx;
    DbcDatabase db;
    QVERIFY(fx.load(db, "VAL_TABLE_ T 0 \"a\" 1 \"b\";\n"
                        "BO_ 1 M: 8 X\n"
                        " SG_ A : 0|8@1+ (1,0) [0|0] \"\" X\n"
                        " SG_ B : 8|8@1+ (1,0) [0|0] \"\" X\n"
                        "VAL_ 1 A T;\n"
                        "VAL_ 1 B T;\n"
                        "VAL_ 1 A 1 \"changed\" 2 \"c\";\n"));
    const DbcMessage &m = db.messages().at(0);
    QCOMPARE(m.signals.at(1).valueDescriptions, (ValueDescriptions{{0, "a"}, {1, "b"}}));
    // The explicit pairs were read before the table references were resolved at the end, so the
    // table's text wins for 1 while 2 stays.
    QCOMPARE(m.signals.at(0).valueDescriptions,
             (ValueDescriptions{{0, "a"}, {1, "b"}, {2, "c"}}));
}

void TestDbcDatabase::version_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("version");
    QTest::newRow("quoted") << QByteArray("VERSION \"V 1.0\"") << "V 1.0";
    QTest::newRow("empty quotes") << QByteArray("VERSION \"\"") << "";
    QTest::newRow("no quotes") << QByteArray("VERSION 2") << "";
    QTest::newRow("tab") << QByteArray("VERSION\t\"x\"") << "x";
}

void TestDbcDatabase::version()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, version);
    Fixture fx;
    DbcDatabase db;
    QVERIFY(fx.load(db, line + "\nBO_ 1 M: 8 X\n"));
    QCOMPARE(db.version(), version);
    QVERIFY(db.unreadLines().isEmpty());
}

void TestDbcDatabase::cannotOpenKeepsDatabase()
{
    Fixture fx;
    DbcDatabase db;
    QVERIFY(fx.load(db, kVehicle));
    const QString missing = fx.dir.filePath("nope/missing.dbc");
    QVERIFY(!db.load(missing));
    QCOMPARE(db.errorString(), QStringLiteral("Cannot open file: %1").arg(missing));
    QCOMPARE(db.messages().size(), 2);
    QVERIFY(db.findMessage(100, false));
    QCOMPARE(db.version(), QStringLiteral("1.2"));

    // A directory cannot be read as a file either.
    QVERIFY(!db.load(fx.dir.path()));
    QCOMPARE(db.errorString(), QStringLiteral("Cannot open file: %1").arg(fx.dir.path()));

    // A later good load clears the error text.
    QVERIFY(fx.load(db, kVehicle));
    QCOMPARE(db.errorString(), QString());
}

void TestDbcDatabase::noMessageFails()
{
    Fixture fx;
    DbcDatabase db;
    QVERIFY(fx.load(db, kVehicle));
    QVERIFY(!fx.load(db, "VERSION \"9\"\nVAL_TABLE_ T 1 \"a\";\nBO_ broken\n"));
    QCOMPARE(db.errorString(), QString());
    QVERIFY(db.messages().isEmpty());
    QVERIFY(!db.findMessage(100, false));
    // What else the file held stays until the next reset.
    QCOMPARE(db.version(), QStringLiteral("9"));
    QCOMPARE(db.unreadLines(), QStringList{"BO_ broken"});
}

void TestDbcDatabase::reset()
{
    Fixture fx;
    DbcDatabase db;
    QVERIFY(fx.load(db, kVehicle));
    db.reset();
    QVERIFY(db.messages().isEmpty());
    QVERIFY(db.unreadLines().isEmpty());
    QVERIFY(db.version().isEmpty());
    QVERIFY(!db.findMessage(100, false));
    // After a reset a signal line has no message to join; a VAL_ line finds no table.
    QVERIFY(!fx.load(db, " SG_ S : 0|8@1+ (1,0) [0|0] \"\" X\nVAL_ 100 Lamp OnOff;\n"));
    QCOMPARE(db.unreadLines(),
             (QStringList{"SG_ S : 0|8@1+ (1,0) [0|0] \"\" X", "VAL_ 100 Lamp OnOff;"}));
}

void TestDbcDatabase::signalAfterUnreadableMessage()
{
    // Only a readable BO_ line changes the message that signals join.
    Fixture fx;
    DbcDatabase db;
    QVERIFY(fx.load(db, "BO_ 1 Good: 8 X\n"
                        "BO_ 2 Bad : 8 X\n"
                        " SG_ S : 0|8@1+ (1,0) [0|0] \"\" X\n"));
    QCOMPARE(db.messages().size(), 1);
    QCOMPARE(db.messages().at(0).signals.size(), 1);
    QCOMPARE(db.unreadLines(), QStringList{"BO_ 2 Bad : 8 X"});
}

void TestDbcDatabase::badInput_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("loads");
    QTest::addColumn<int>("unreadCount");

    QTest::newRow("empty file") << QByteArray() << false << 0;
    QByteArray binary(4096, 0);
    for (int i = 0; i < binary.size(); ++i)
        binary[i] = char((i * 7919) & 0xFF);
    QTest::newRow("binary") << binary << false << -1;
    QTest::newRow("non-utf8 bytes")
        << QByteArray("BO_ 1 M\xe4: 8 X\nBO_ 2 N: 8 X\n SG_ S\xff : 0|8@1+ (1,0) [0|0] \"\xe9\" X\n")
        << true << 2;
    QTest::newRow("latin1 unit") << QByteArray("BO_ 2 N: 8 X\n SG_ S : 0|8@1+ (1,0) [0|0] \"\xb0" "C\" X\n")
                                 << true << 0;
    QTest::newRow("utf8 bom") << QByteArray("\xef\xbb\xbf" "BO_ 2 N: 8 X\n") << true << 0;
    QTest::newRow("huge length")
        << QByteArray("BO_ 2 N: 99999999999 X\n SG_ S : 99999999|99999999@1+ (x,y) [a|b] \"\" X\n")
        << true << 0;
}

void TestDbcDatabase::badInput()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, loads);
    QFETCH(int, unreadCount);
    Fixture fx;
    DbcDatabase db;
    QCOMPARE(fx.load(db, bytes), loads);
    QCOMPARE(db.errorString(), QString());
    if (unreadCount >= 0)
        QCOMPARE(db.unreadLines().size(), unreadCount);
    for (const DbcMessage &m : db.messages()) {
        for (const DbcSignal &s : m.signals) {
            const quint8 data[64] = {};
            bool ok = true;
            s.decode(data, 64, &ok);
            if (s.bitLength == 0 || s.bitLength > 64)
                QVERIFY(!ok);
        }
    }
}

void TestDbcDatabase::longLine_data()
{
    QTest::addColumn<QByteArray>("line");
    const int size = 1 << 20;
    QTest::newRow("message prefix") << "BO_ " + QByteArray(size, '1');
    QTest::newRow("signal prefix") << "SG_ " + QByteArray(size, 'a');
    QTest::newRow("signal repeats") << QByteArray("SG_ a : 1|2@1+ (").repeated(size / 16);
    QTest::newRow("value pairs") << "VAL_ 1 S " + QByteArray("1 \"x\" ").repeated(size / 6);
    QTest::newRow("value table no end") << "VAL_TABLE_ T " + QByteArray("1 \"").repeated(size / 3);
    QTest::newRow("plain text") << QByteArray(size, 'z');
}

void TestDbcDatabase::longLine()
{
    QFETCH(QByteArray, line);
    Fixture fx;
    DbcDatabase db;
    QVERIFY(fx.load(db, "BO_ 1 M: 8 X\n SG_ S : 0|8@1+ (1,0) [0|0] \"\" X\n" + line + "\n"));
    QCOMPARE(db.messages().size(), 1);
    QVERIFY(db.unreadLines().size() <= 1);
}

void TestDbcDatabase::signalLinesAgreeWithPattern()
{
    // The reader must take exactly the signal lines, and the fields, that the whole signal
    // pattern takes. Lines are built at random from fragments that make the pattern succeed
    // or fail at every step, including several "SG_" heads in one line.
    const QRegularExpression pattern(QStringLiteral(
        "SG_\\s+(\\w+)\\s*(M|m\\d+)?\\s*:\\s*(\\d+)\\|(\\d+)@([01])([+-])\\s*\\(([^,]+),([^)]+)\\)"
        "\\s*\\[([^|]*)\\|([^\\]]*)\\]\\s*\"([^\"]*)\""));
    const QStringList fragments{
        "SG_ ", "SG_", " ", "\t", "Sig", "m3", "M", "m", ":", " : ", "12", "|", "8", "@1+",
        "@0-", "@2+", "(", "0.5", ",", "-40", ")", " [", "[", "-1", "]", "\"", "degC", "\" X",
        "SG_ A : 0|8@1+ (", "1,2) [3|4] \"u\""};
    QRandomGenerator rng(20261216);
    Fixture fx;
    int matched = 0;
    for (int round = 0; round < 3000; ++round) {
        QString line = QStringLiteral("SG_ ");
        const int pieces = int(rng.bounded(4, 24));
        for (int i = 0; i < pieces; ++i)
            line += fragments.at(int(rng.bounded(qsizetype(fragments.size()))));
        line = line.trimmed();

        const QRegularExpressionMatch m = pattern.match(line);
        DbcDatabase db;
        QVERIFY(fx.load(db, "BO_ 1 M: 8 X\n" + line.toUtf8() + "\n"));
        QCOMPARE(db.unreadLines().isEmpty(), m.hasMatch());
        if (!m.hasMatch())
            continue;
        ++matched;
        const DbcSignal &sig = db.messages().at(0).signals.at(0);
        QCOMPARE(sig.name, m.captured(1));
        QCOMPARE(sig.startBit, quint16(m.captured(3).toUInt()));
        QCOMPARE(sig.bitLength, quint16(m.captured(4).toUInt()));
        QCOMPARE(sig.motorola, m.captured(5) == "0");
        QCOMPARE(sig.isSigned, m.captured(6) == "-");
        QCOMPARE(sig.factor, m.captured(7).trimmed().toDouble());
        QCOMPARE(sig.offset, m.captured(8).trimmed().toDouble());
        QCOMPARE(sig.minimum, m.captured(9).trimmed().toDouble());
        QCOMPARE(sig.maximum, m.captured(10).trimmed().toDouble());
        QCOMPARE(sig.unit, m.captured(11));
    }
    // The fragments must exercise both outcomes.
    QVERIFY(matched > 50);
    QVERIFY(matched < 2950);
}

QTEST_GUILESS_MAIN(TestDbcDatabase)
#include "tst_dbcdatabase.moc"
