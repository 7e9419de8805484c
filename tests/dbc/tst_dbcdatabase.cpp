/*
 * Exercises DbcDatabase end to end: each test writes DBC text into a temporary file through
 * Fixture, loads it, and checks the resulting messages, signals, value states, comments,
 * attributes, warnings and the lines the reader could not use. Data-driven tests pair a _data slot
 * that adds named rows with a test slot that fetches them. dump() flattens a database into one
 * comparable line, so a row can state its whole expected result. Together the rows pin the
 * reader's rules for malformed lines, oversized numbers, line endings, encodings and references to
 * objects defined later, and check that a failed load leaves the database already loaded
 * untouched.
 */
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
    // Writes the bytes to name inside the temporary directory and returns the path; with the
    // default name, successive writes by one Fixture overwrite the same file. A failed open or a
    // short write stops the whole run through qFatal, so no test ever loads a partial file.
    QString write(const QByteArray &bytes, const QString &name = QStringLiteral("test.dbc"))
    {
        const QString path = dir.filePath(name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            qFatal("cannot write fixture %s", qPrintable(path));
        return path;
    }

    // Shorthand used by most tests: returns exactly what DbcDatabase::load reports for the file
    // just written.
    bool load(DbcDatabase &db, const QByteArray &bytes) { return db.load(write(bytes)); }

    // Owns the files: the directory and everything written in it are removed when the Fixture is
    // destroyed, so each test starts from a fresh location.
    QTemporaryDir dir;
};

// The database as one line of text, written so a table row can state what a file must give:
// "1 A 8: S 0|8" per message (identifier, "x" when extended, name, length, then each signal's
// name and start|length), a signal's factor as "*0.5" when not 1, its mux mark, unit in
// brackets and named states in braces; messages separated by "; ".
QString dump(const DbcDatabase &db)
{
    QStringList messages;
    for (const DbcMessage &m : db.messages()) {
        // The identifier prints in decimal with x appended when extended, so the Engine message of
        // kVehicle starts as "419364864x Engine 12:" because its stored identifier is 0x18FF0000.
        QString text = QStringLiteral("%1%2 %3 %4:")
                           .arg(m.id)
                           .arg(m.extended ? "x" : "")
                           .arg(m.name)
                           .arg(m.length);
        for (const DbcSignal &s : m.signals) {
            text += QStringLiteral(" %1 %2|%3").arg(s.name).arg(s.startBit).arg(s.bitLength);
            // Factors of 1 are left out so most rows stay short; 0.5 prints as *0.5, and 1e300
            // prints as *1e+300 because QString::arg formats a double in the general format.
            if (s.factor != 1.0)
                text += QStringLiteral(" *%1").arg(s.factor);
            // A multiplexor prints M and a plain multiplexed signal prints m with its selector,
            // e.g. m3; any other role, a multiplexed multiplexor included, adds nothing.
            if (s.muxRole == MuxRole::Multiplexor)
                text += QStringLiteral(" M");
            else if (s.muxRole == MuxRole::Multiplexed)
                text += QStringLiteral(" m%1").arg(s.muxValue);
            if (!s.unit.isEmpty())
                text += QStringLiteral(" [%1]").arg(s.unit);
            // States print as value=text joined by commas in the order the container iterates, and
            // rows such as {0=Off,1=On} depend on that order.
            if (!s.valueDescriptions.isEmpty()) {
                QStringList states;
                for (auto it = s.valueDescriptions.cbegin(); it != s.valueDescriptions.cend(); ++it)
                    states << QStringLiteral("%1=%2").arg(it.key()).arg(it.value());
                text += QStringLiteral(" {%1}").arg(states.join(QLatin1Char(',')));
            }
        }
        messages << text;
    }
    return messages.join(QStringLiteral("; "));
}

// One plain signal line with the given name and start bit.
QByteArray signalLine(const QByteArray &name, int startBit)
{
    // Each call gives an 8-bit little-endian unsigned signal with factor 1, offset 0, an empty
    // unit and receiver X; for T at 8 the line reads SG_ T : 8|8@1+ (1,0) [0|0] "" X after one
    // leading blank, like an indented signal in a real file.
    return " SG_ " + name + " : " + QByteArray::number(startBit) + "|8@1+ (1,0) [0|0] \"\" X\n";
}

// Sample file shared by several tests: a node list, a value table, a stray // line, multiplexed
// signals in Drive, one big-endian signal (Speed, @0), a Gear VAL_ line that gives state 3 twice,
// and a Lamp VAL_ line that names the OnOff table instead of listing pairs. Engine's number
// 2566848512 is 0x80000000 plus 0x18FF0000, so bit 31 marks it extended.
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

// QtTest runs every private slot as a test function; a slot named X_data runs first and supplies
// the rows that QFETCH and QTEST read in slot X, once per row.
class TestDbcDatabase : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void loadsMessagesAndSignals();
    void findMessage();
    void newSymbolsBlock_data();
    void newSymbolsBlock();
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
    void fileLines_data();
    void fileLines();
    void valueDescriptionsFindTheirSignal();
    void badInput_data();
    void badInput();
    void longLine_data();
    void longLine();
    void signalLinesAgreeWithPattern();
    void comments_data();
    void comments();
    void commentsAcrossManyLines();
    void cycleTimes_data();
    void cycleTimes();
    void multiplexRanges_data();
    void multiplexRanges();
    void valueTypes_data();
    void valueTypes();
    void longNames();
    void receivers_data();
    void receivers();
};

void TestDbcDatabase::loadsMessagesAndSignals()
{
    Fixture fx;
    DbcDatabase db;
    QVERIFY(fx.load(db, kVehicle));
    QCOMPARE(db.errorString(), QString());
    QCOMPARE(db.version(), QStringLiteral("1.2"));
    QCOMPARE(db.messages().size(), 2);

    // Messages are expected in file order, so index 0 is Drive and index 1 is Engine.
    const DbcMessage &drive = db.messages().at(0);
    QCOMPARE(drive.id, 100u);
    QVERIFY(!drive.extended);
    QCOMPARE(drive.name, QStringLiteral("Drive"));
    QCOMPARE(drive.length, quint8(8));
    QCOMPARE(drive.transmitter, QStringLiteral("ECU"));
    QCOMPARE(drive.signals.size(), 5);

    const DbcSignal *mode = drive.findSignal("Mode");
    QVERIFY(mode);
    // The M after Mode's name makes it the multiplexor, and m3 makes Temp a signal selected by
    // Mode value 3.
    QCOMPARE(mode->muxRole, MuxRole::Multiplexor);
    QCOMPARE(mode->startBit, quint16(0));
    QCOMPARE(mode->bitLength, quint16(4));
    QVERIFY(!mode->motorola);

    const DbcSignal *temp = drive.findSignal("Temp");
    QVERIFY(temp);
    QCOMPARE(temp->muxRole, MuxRole::Multiplexed);
    QCOMPARE(temp->muxValue, 3u);
    // The minus in @1- sets isSigned; factor and offset come from the parenthesised pair and
    // minimum and maximum from the bracketed one, each in written order.
    QVERIFY(temp->isSigned);
    QVERIFY(!temp->motorola);
    QCOMPARE(temp->factor, 0.5);
    QCOMPARE(temp->offset, -40.0);
    QCOMPARE(temp->minimum, -104.0);
    QCOMPARE(temp->maximum, 23.5);
    QCOMPARE(temp->unit, QStringLiteral("degC"));

    const DbcSignal *speed = drive.findSignal("Speed");
    QVERIFY(speed);
    // @0 marks Motorola byte order, and the start bit is expected exactly as written, 31.
    QVERIFY(speed->motorola);
    QCOMPARE(speed->startBit, quint16(31));
    QCOMPARE(speed->factor, 0.01);
    QCOMPARE(speed->muxRole, MuxRole::None);

    const DbcSignal *gear = drive.findSignal("Gear");
    QVERIFY(gear);
    // The Gear line gives state 3 twice; the expected map keeps the later text, Drive, and still
    // has four entries.
    const ValueDescriptions expected{{0, "P"}, {1, "R"}, {2, "N"}, {3, "Drive"}};
    QCOMPARE(gear->valueDescriptions, expected);

    const DbcSignal *lamp = drive.findSignal("Lamp");
    QVERIFY(lamp);
    // Lamp's VAL_ line names the OnOff table instead of listing pairs, and the signal gets that
    // table's states.
    QCOMPARE(lamp->valueDescriptions, (ValueDescriptions{{0, "Off"}, {1, "On"}}));

    QVERIFY(!drive.findSignal("gear")); // case-sensitive
    QVERIFY(!drive.findSignal("Missing"));

    const DbcMessage &engine = db.messages().at(1);
    QVERIFY(engine.extended);
    // Bit 31 of 2566848512 is stripped from the stored identifier and kept in extended instead:
    // 2566848512 minus 0x80000000 is 0x18FF0000.
    QCOMPARE(engine.id, 0x18FF0000u);
    // A length of 12 bytes is accepted; the field is not limited to 8.
    QCOMPARE(engine.length, quint8(12));
    QCOMPARE(engine.signals.at(0).factor, 0.25);

    // The new-symbols block is a list of names, whatever it holds: nothing is unreadable.
    QCOMPARE(db.unreadLines(), QStringList{});
}

void TestDbcDatabase::findMessage()
{
    Fixture fx;
    DbcDatabase db;
    // An empty database finds nothing.
    QVERIFY(!db.findMessage(100, false));
    QVERIFY(fx.load(db, kVehicle));
    QVERIFY(db.findMessage(100, false));
    QCOMPARE(db.findMessage(100, false)->name, QStringLiteral("Drive"));
    // A lookup matches only when both the identifier and the extended flag agree, so 100 as
    // extended and 0x18FF0000 as standard both fail.
    QVERIFY(!db.findMessage(100, true));
    const DbcMessage *engine = db.findMessage(0x18FF0000, true);
    QVERIFY(engine);
    QCOMPARE(engine->name, QStringLiteral("Engine"));
    QVERIFY(!db.findMessage(0x18FF0000, false));
    QVERIFY(!db.findMessage(101, false));
}

void TestDbcDatabase::newSymbolsBlock_data()
{
    // Each head is placed before a node list and one message, and unread lists what must be
    // reported. Names after NS_, on its own line or indented below it, blank lines included,
    // belong to the block until a statement such as BS_: closes it; a bare keyword outside the
    // block, like VAL_TABLE_ with no table name, is unreadable.
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QStringList>("unread");

    QTest::newRow("one name a line")
        << QByteArray("NS_ :\n\tVAL_\n\tVAL_TABLE_\n\tBO_\n\tSG_\n\tCM_\n") << QStringList{};
    QTest::newRow("names on the keyword's line and after")
        << QByteArray("NS_ : NS_DESC_ CM_\n  BA_DEF_ BA_ VAL_TABLE_\n\n  SIG_VALTYPE_\n")
        << QStringList{};
    QTest::newRow("tab after the keyword, no colon")
        << QByteArray("NS_\t\n\tSG_MUL_VAL_\n\tBU_SG_REL_\n") << QStringList{};
    QTest::newRow("ends at the first statement")
        << QByteArray("NS_ :\n\tVAL_TABLE_\nBS_:\nVAL_TABLE_\n") << QStringList{"VAL_TABLE_"};
    QTest::newRow("no block: a bare keyword is not a statement")
        << QByteArray("VAL_TABLE_\n") << QStringList{"VAL_TABLE_"};
}

void TestDbcDatabase::newSymbolsBlock()
{
    QFETCH(QByteArray, head);
    Fixture fx;
    DbcDatabase db;
    // The message after the head proves the block did not swallow later statements: its one signal
    // must still be attached.
    QVERIFY(fx.load(db, head + "BU_: A B\nBO_ 1 A: 1 X\n SG_ S : 0|8@1+ (1,0) [0|0] \"\" X\n"));
    QTEST(db.unreadLines(), "unread");
    QCOMPARE(db.messages().at(0).signals.size(), 1);
}

void TestDbcDatabase::crlfAndIndentation()
{
    // CR LF line ends plus tab-and-blank indentation before each signal must give the same
    // messages, units, unread lines and version as the LF file. The replacement also hits the SG_
    // entry inside the NS_ block, which must still count as a name.
    QByteArray crlf = kVehicle;
    crlf.replace("\n", "\r\n");
    crlf.replace(" SG_", "\t  SG_");
    Fixture fx;
    DbcDatabase lf, windows;
    QVERIFY(fx.load(lf, kVehicle));
    // Written under a second name so the LF and CR LF files sit side by side in the fixture's
    // directory.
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
    // Rows expect bit 31 to set extended and the rest to be cut to the identifier's width:
    // 1073741824 (0x40000000) without bit 31 keeps only its low 11 bits, giving 0; 3221225472
    // (0xC0000000) keeps the low 29 bits below bit 31, giving 0; 4294967295 gives 0x1FFFFFFF;
    // 2364540158 gives 0x0CF004FE.
    QTest::newRow("standard") << QByteArray("2047") << false << 0x7FFu;
    QTest::newRow("above 11 bits without flag") << QByteArray("1073741824") << false << 0u;
    QTest::newRow("bit 31 set") << QByteArray("2364540158") << true << 0x0CF004FEu;
    QTest::newRow("bits 31 and 30 only") << QByteArray("3221225472") << true << 0u;
    QTest::newRow("largest 32-bit") << QByteArray("4294967295") << true << 0x1FFFFFFFu;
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
    // findMessage must return a pointer into messages(), not to a copy, so the addresses are
    // compared.
    QCOMPARE(db.findMessage(id, extended), &db.messages().at(0));
}

void TestDbcDatabase::unreadableLines_data()
{
    // Each line is appended after message 5 with its 8-bit signal S, and unreadable says whether
    // the loader must report it; lines naming message 6 or signal Q refer to nothing that exists.
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("unreadable");

    // A message line needs a transmitter after the length; a blank before the colon is allowed.
    QTest::newRow("blank before colon") << QByteArray("BO_ 5 Other : 8 X") << false;
    QTest::newRow("no transmitter") << QByteArray("BO_ 5 Other: 8") << true;
    QTest::newRow("signal ok") << QByteArray(R"(SG_ S : 0|8@1+ (1,0) [0|0] "" X)") << false;
    QTest::newRow("signal no unit") << QByteArray("SG_ S : 0|8@1+ (1,0) [0|0] X") << true;
    QTest::newRow("signal bad byte order") << QByteArray(R"(SG_ S : 0|8@2+ (1,0) [0|0] "")")
                                           << true;
    // A selector may be followed by M, making a multiplexed multiplexor; M before the selector is
    // refused, and m needs digits after it.
    QTest::newRow("multiplexed multiplexor")
        << QByteArray(R"(SG_ S m1M : 0|8@1+ (1,0) [0|0] "")") << false;
    QTest::newRow("multiplexor mark then selector")
        << QByteArray(R"(SG_ S Mm1 : 0|8@1+ (1,0) [0|0] "")") << true;
    QTest::newRow("bare m") << QByteArray(R"(SG_ S m : 0|8@1+ (1,0) [0|0] "")") << true;
    // Lengths of 0 or 65 and a start bit beyond the 8-byte frame are not reported as unread; only
    // the line's form decides here.
    QTest::newRow("signal length 0") << QByteArray(R"(SG_ S : 0|0@1+ (1,0) [0|0] "")") << false;
    QTest::newRow("signal length 65") << QByteArray(R"(SG_ S : 0|65@1+ (1,0) [0|0] "")") << false;
    QTest::newRow("start past frame") << QByteArray(R"(SG_ S : 900|8@1+ (1,0) [0|0] "")") << false;
    // Comments, attributes and // lines are never reported, whatever they hold.
    QTest::newRow("comment") << QByteArray("CM_ \"anything at all") << false;
    QTest::newRow("attribute") << QByteArray("BA_ \"x\" BO_ 5 1;") << false;
    QTest::newRow("slashes") << QByteArray("// BO_ junk") << false;
    // A value table needs at least one pair and a closing semicolon; a VAL_ line must name a known
    // message and signal and hold either pairs or a table name, and 1 2 3 is neither.
    QTest::newRow("value table without pairs") << QByteArray("VAL_TABLE_ T ;") << true;
    QTest::newRow("value table no semicolon") << QByteArray("VAL_TABLE_ T 1 \"a\"") << true;
    QTest::newRow("values unknown message") << QByteArray("VAL_ 6 S 1 \"a\" ;") << true;
    QTest::newRow("values unknown signal") << QByteArray("VAL_ 5 Q 1 \"a\" ;") << true;
    QTest::newRow("values neither pairs nor name") << QByteArray("VAL_ 5 S 1 2 3 ;") << true;
    // Negative state values are accepted.
    QTest::newRow("values ok") << QByteArray("VAL_ 5 S -1 \"minus\" ;") << false;
    // A keyword in lower case is not a keyword, so the line is ignored rather than reported.
    QTest::newRow("lower-case keyword ignored") << QByteArray("bo_ 5 x: 1 y") << false;
    // Any white space after a keyword.
    QTest::newRow("message after tab") << QByteArray("BO_\t6 N:\t8 X") << false;
    QTest::newRow("signal after tab") << QByteArray("SG_\tT :\t8|8@1+ (1,0) [0|0] \"\" X")
                                      << false;
    QTest::newRow("values after tab") << QByteArray("VAL_\t5\tS 1 \"a\" ;") << false;
    QTest::newRow("comment after tab") << QByteArray("CM_\tSG_ 5 S \"x\";") << false;
    QTest::newRow("value table after tabs") << QByteArray("VAL_TABLE_\t\tT 1 \"a\";") << false;
    QTest::newRow("bare keyword outside the new-symbols list") << QByteArray("BO_") << true;
    // Value types: IEEE single needs 32 bits, double 64; S has 8.
    QTest::newRow("float of 8 bits") << QByteArray("SIG_VALTYPE_ 5 S : 1;") << true;
    QTest::newRow("double of 8 bits") << QByteArray("SIG_VALTYPE_ 5 S : 2;") << true;
    QTest::newRow("integer type") << QByteArray("SIG_VALTYPE_ 5 S : 0;") << false;
    QTest::newRow("unknown value type") << QByteArray("SIG_VALTYPE_ 5 S : 3;") << true;
    QTest::newRow("value type of unknown signal") << QByteArray("SIG_VALTYPE_ 5 Q : 0;") << true;
    QTest::newRow("value type of unknown message") << QByteArray("SIG_VALTYPE_ 6 S : 0;") << true;
    QTest::newRow("value type malformed") << QByteArray("SIG_VALTYPE_ 5 S : x;") << true;
    // Multiplexing ranges naming what is not there, or malformed.
    QTest::newRow("ranges of unknown multiplexor") << QByteArray("SG_MUL_VAL_ 5 S Q 1-1;") << true;
    QTest::newRow("ranges of unknown signal") << QByteArray("SG_MUL_VAL_ 5 Q S 1-1;") << true;
    QTest::newRow("ranges malformed") << QByteArray("SG_MUL_VAL_ 5 S S 1-x;") << true;
    // A range must not run backwards, and a signal cannot name itself as its own multiplexor.
    QTest::newRow("range reversed") << QByteArray("SG_MUL_VAL_ 5 S S 3-1;") << true;
    QTest::newRow("signal as its own multiplexor") << QByteArray("SG_MUL_VAL_ 5 S S 1-1;") << true;
}

void TestDbcDatabase::unreadableLines()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, unreadable);
    Fixture fx;
    DbcDatabase db;
    // Blanks are added around the line on purpose: the reported text must be the line with them
    // trimmed, as the comparison below expects.
    QVERIFY(fx.load(db, "BO_ 5 M: 8 X\n SG_ S : 0|8@1+ (1,0) [0|0] \"\" X\n  " + line + "  \n"));
    QCOMPARE(db.unreadLines(), unreadable ? QStringList{QString::fromUtf8(line)} : QStringList{});
}

void TestDbcDatabase::duplicateMessages()
{
    // Everything written about an identifier goes to the message lookups return: the last one.
    Fixture fx;
    DbcDatabase db;
    // Three messages share identifier 10 and two share 11; every line after them that names 10 or
    // 11 must reach the last definition.
    QVERIFY(fx.load(db, "BO_ 10 First: 8 X\n"
                        " SG_ S : 0|8@1+ (1,0) [0|0] \"\" X\n"
                        "BO_ 10 Second: 8 X\n"
                        " SG_ S : 0|32@1+ (1,0) [0|0] \"\" X\n"
                        "BO_ 10 Third: 8 X\n"
                        " SG_ S : 0|32@1+ (1,0) [0|0] \"\" X\n"
                        "BO_ 11 Other: 8 X\n"
                        "BO_ 11 OtherAgain: 8 X\n"
                        "VAL_ 10 S 1 \"one\" ;\n"
                        "CM_ BO_ 10 \"the message\";\n"
                        "CM_ SG_ 10 S \"the signal\";\n"
                        "BA_ \"GenMsgCycleTime\" BO_ 10 100;\n"
                        "SIG_VALTYPE_ 10 S : 1;\n"));
    // All five definitions stay in messages(), in file order; only lookups prefer the last one for
    // an identifier.
    QCOMPARE(db.messages().size(), 5);
    const DbcMessage *used = db.findMessage(10, false);
    QCOMPARE(used, &db.messages().at(2));
    QCOMPARE(used->name, QStringLiteral("Third"));
    const DbcSignal &sig = used->signals.at(0);
    QCOMPARE(sig.valueDescriptions.value(1), QStringLiteral("one"));
    QCOMPARE(sig.comment, QStringLiteral("the signal"));
    // Third's S has 32 bits, so SIG_VALTYPE_ type 1 fits it and it becomes Float32.
    QCOMPARE(sig.valueType, SignalValueType::Float32);
    QCOMPARE(used->comment, QStringLiteral("the message"));
    QCOMPARE(used->cycleTimeMs, 100.0);
    // The first two messages, First and Second, must receive none of the later lines.
    for (int i = 0; i < 2; ++i) {
        const DbcMessage &earlier = db.messages().at(i);
        QVERIFY(earlier.signals.at(0).valueDescriptions.isEmpty());
        QVERIFY(earlier.comment.isEmpty());
        QCOMPARE(earlier.cycleTimeMs, 0.0);
        QCOMPARE(earlier.signals.at(0).valueType, SignalValueType::Integer);
    }
    // One warning per identifier, however often it is defined; no unread line.
    QCOMPARE(db.warnings(),
             (QStringList{"Message 0X00A is defined more than once (First, Second); the last one "
                          "is used",
                          "Message 0X00B is defined more than once (Other, OtherAgain); the last "
                          "one is used"}));
    QVERIFY(db.unreadLines().isEmpty());
    // kVehicle has no repeated identifier and must give no warnings.
    DbcDatabase unique;
    QVERIFY(fx.load(unique, kVehicle));
    QVERIFY(unique.warnings().isEmpty());
}

void TestDbcDatabase::valueTableDeclaredLater()
{
    Fixture fx;
    DbcDatabase db;
    // The VAL_ line names GearStates before its VAL_TABLE_ line exists; table references are
    // resolved after the whole file, so the states still arrive and nothing is unread.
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
    // The reported line keeps its inner double blank but loses the trailing blanks, and the signal
    // gets no states because no table of that name was defined.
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
    // B takes the same table but must not see A's extra state 2 "c": each signal holds its own
    // copy of the table's states.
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
    // Only a quoted string sets the version; VERSION 2 without quotes leaves it empty and, as the
    // test checks, is still not reported as unread.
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
    // A message follows the version line because a file without messages is refused.
    QVERIFY(fx.load(db, line + "\nBO_ 1 M: 8 X\n"));
    QCOMPARE(db.version(), version);
    QVERIFY(db.unreadLines().isEmpty());
}

void TestDbcDatabase::cannotOpenKeepsDatabase()
{
    Fixture fx;
    DbcDatabase db;
    QVERIFY(fx.load(db, kVehicle));
    // A path under a directory that does not exist cannot be opened: load returns false and sets
    // errorString, while the earlier messages, lookups and version stay in place.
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
    // A file without messages is refused and leaves the database in use as it was.
    Fixture fx;
    DbcDatabase db;
    QVERIFY(fx.load(db, kVehicle));
    // This file holds a version, a clashing OnOff table and a broken message line but no readable
    // message. Nothing of it may leak in: version, unread lines and Lamp's states stay as kVehicle
    // gave them, and errorString stays empty because the file did open.
    QVERIFY(!fx.load(db, "VERSION \"9\"\nVAL_TABLE_ OnOff 1 \"a\";\nBO_ broken\n"));
    QCOMPARE(db.errorString(), QString());
    QCOMPARE(db.messages().size(), 2);
    QVERIFY(db.findMessage(100, false));
    QCOMPARE(db.version(), QStringLiteral("1.2"));
    QCOMPARE(db.unreadLines(), QStringList{});
    QCOMPARE(db.findSignal(100, false, "Lamp")->valueDescriptions,
             (ValueDescriptions{{0, "Off"}, {1, "On"}}));

    // So does an empty database.
    DbcDatabase empty;
    // A fresh database is refused the same way, and the broken line is not kept as unread either.
    QVERIFY(!fx.load(empty, "BO_ broken\n"));
    QVERIFY(empty.messages().isEmpty());
    QVERIFY(empty.unreadLines().isEmpty());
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
    // A new file starts from nothing: a signal line has no message to join, a VAL_ line finds
    // neither the old message nor the old table.
    QVERIFY(fx.load(db, " SG_ S : 0|8@1+ (1,0) [0|0] \"\" X\nVAL_ 100 Lamp OnOff;\nBO_ 5 M: 8 X\n"));
    // Both lines are reported with their leading blank trimmed; message 100 and table OnOff from
    // before reset are gone.
    QCOMPARE(db.unreadLines(),
             (QStringList{"SG_ S : 0|8@1+ (1,0) [0|0] \"\" X", "VAL_ 100 Lamp OnOff;"}));
    QVERIFY(!db.findMessage(100, false));
}

void TestDbcDatabase::signalAfterUnreadableMessage()
{
    // The signals of a message that could not be read are not read either: joined to the
    // message before, they would decode from its frames.
    Fixture fx;
    DbcDatabase db;
    QVERIFY(fx.load(db, "BO_ 1 Good: 8 X\n"
                        "BO_ 2 Bad: 8\n"
                        " SG_ S : 0|8@1+ (1,0) [0|0] \"\" X\n"
                        "CM_ \"between\";\n"
                        " SG_ T : 8|8@1+ (1,0) [0|0] \"\" X\n"
                        "BO_ 3 Next: 8 X\n"
                        " SG_ U : 0|8@1+ (1,0) [0|0] \"\" X\n"));
    // Good keeps no signals. S and T are both skipped even with a CM_ line between them, and
    // skipping ends only at the next readable message, Next.
    QCOMPARE(dump(db), QStringLiteral("1 Good 8:; 3 Next 8: U 0|8"));
    QCOMPARE(db.unreadLines(), (QStringList{"BO_ 2 Bad: 8", "SG_ S : 0|8@1+ (1,0) [0|0] \"\" X",
                                            "SG_ T : 8|8@1+ (1,0) [0|0] \"\" X"}));
}

void TestDbcDatabase::fileLines_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("expected");   // dump() of the database
    QTest::addColumn<QStringList>("unread");

    // first is message 1 A with signal S at bit 0; sigT, with t as its trimmed text, is the signal
    // a row appends after a second message line to show whether that line was read.
    const QByteArray first = "BO_ 1 A: 8 X\n" + signalLine("S", 0);
    const QByteArray sigT = signalLine("T", 8);
    const QString t = QStringLiteral("SG_ T : 8|8@1+ (1,0) [0|0] \"\" X");
    // withSignal and unreadSignal splice the middle of a signal line, from the mux mark through
    // the factor and offset pair, into a whole line for message 1 and into the text it is expected
    // to be reported with.
    const auto withSignal = [](const QByteArray &numbers) {
        return "BO_ 1 A: 8 X\n SG_ S " + numbers + " [0|0] \"\" X\n";
    };
    const auto unreadSignal = [](const QByteArray &numbers) {
        return QStringList{QString::fromLatin1("SG_ S " + numbers + " [0|0] \"\" X")};
    };

    // Separators of the message line.
    QTest::newRow("blank before colon")
        << first + "BO_ 200 B : 8 X\n" + sigT << QStringLiteral("1 A 8: S 0|8; 200 B 8: T 8|8") << QStringList{};
    QTest::newRow("tabs after the keywords")
        << first + "BO_\t200 B: 8 X\n SG_\tT\t:\t8|8@1+ (1,0) [0|0] \"\" X\n"
        << QStringLiteral("1 A 8: S 0|8; 200 B 8: T 8|8") << QStringList{};
    QTest::newRow("no blank after the colon")
        << first + "BO_ 200 B:8 X\n" + sigT << QStringLiteral("1 A 8: S 0|8; 200 B 8: T 8|8")
        << QStringList{};
    // When a message line is unreadable its signal T is reported too rather than joined to message
    // 1.
    QTest::newRow("tab after the keyword, still unreadable: signals not attached elsewhere")
        << first + "BO_\t200 B: 8\n" + sigT << QStringLiteral("1 A 8: S 0|8")
        << QStringList{"BO_\t200 B: 8", t};
    QTest::newRow("tab before colon")
        << first + "BO_ 200 B\t:\t8 X\n" + sigT << QStringLiteral("1 A 8: S 0|8; 200 B 8: T 8|8") << QStringList{};
    QTest::newRow("signals after message without transmitter")
        << first + "BO_ 200 B : 8\n" + sigT << QStringLiteral("1 A 8: S 0|8") << QStringList{"BO_ 200 B : 8", t};

    // Numbers that do not fit their field.
    QTest::newRow("identifier beyond 32 bits")
        << first + "BO_ 4294967296 B: 8 X\n" + sigT << QStringLiteral("1 A 8: S 0|8")
        << QStringList{"BO_ 4294967296 B: 8 X", t};
    QTest::newRow("identifier of 40 digits")
        << first + "BO_ " + QByteArray(40, '9') + " B: 8 X\n" + sigT << QStringLiteral("1 A 8: S 0|8")
        << QStringList{"BO_ " + QString(40, u'9') + " B: 8 X", t};
    QTest::newRow("message length beyond 32 bits")
        << first + "BO_ 2 B: 4294967296 X\n" + sigT << QStringLiteral("1 A 8: S 0|8")
        << QStringList{"BO_ 2 B: 4294967296 X", t};
    // Start bit and length are 16-bit fields yet accept 32-bit text: 4294967295 for each is stored
    // as 65535, while any value past 32 bits makes the line unreadable.
    QTest::newRow("largest 32-bit numbers")
        << withSignal(": 4294967295|4294967295@1+ (1,0)") << QStringLiteral("1 A 8: S 65535|65535")
        << QStringList{};
    QTest::newRow("start bit beyond 32 bits") << withSignal(": 4294967296|8@1+ (1,0)") << QStringLiteral("1 A 8:")
                                              << unreadSignal(": 4294967296|8@1+ (1,0)");
    QTest::newRow("bit length beyond 32 bits") << withSignal(": 0|4294967304@1+ (1,0)") << QStringLiteral("1 A 8:")
                                               << unreadSignal(": 0|4294967304@1+ (1,0)");
    // A selector accepts up to 4294967295, so 4294967296 and a 20-digit number both make the line
    // unreadable.
    QTest::newRow("selector beyond 32 bits") << withSignal("m4294967296 : 0|8@1+ (1,0)") << QStringLiteral("1 A 8:")
                                             << unreadSignal("m4294967296 : 0|8@1+ (1,0)");
    QTest::newRow("selector beyond 64 bits")
        << withSignal("m18446744073709551616 : 0|8@1+ (1,0)") << QStringLiteral("1 A 8:")
        << unreadSignal("m18446744073709551616 : 0|8@1+ (1,0)");
    QTest::newRow("largest selector") << withSignal("m4294967295 : 0|8@1+ (1,0)")
                                      << QStringLiteral("1 A 8: S 0|8 m4294967295") << QStringList{};
    // A factor or offset that overflows a double, like 1e400, rejects the line; 1e300 fits, and
    // text that is no number reads as 0 without rejecting.
    QTest::newRow("factor 1e400") << withSignal(": 0|8@1+ (1e400,0)") << QStringLiteral("1 A 8:")
                                  << unreadSignal(": 0|8@1+ (1e400,0)");
    QTest::newRow("offset -1e400") << withSignal(": 0|8@1+ (1,-1e400)") << QStringLiteral("1 A 8:")
                                   << unreadSignal(": 0|8@1+ (1,-1e400)");
    QTest::newRow("factor 1e300 fits") << withSignal(": 0|8@1+ (1e300,0)") << QStringLiteral("1 A 8: S 0|8 *1e+300")
                                       << QStringList{};
    QTest::newRow("factor that is no number reads 0")
        << withSignal(": 0|8@1+ (x,0)") << QStringLiteral("1 A 8: S 0|8 *0") << QStringList{};
    // A state value below the 64-bit minimum reports the whole VAL_ line as unread, yet the pairs
    // that fit, 0 and 1, are kept.
    const QByteArray tiny = "VAL_ 1 S 0 \"Off\" -9223372036854775809 \"Tiny\" 1 \"On\" ;";
    QTest::newRow("state value beyond 64 bits")
        << first + tiny + "\n" << QStringLiteral("1 A 8: S 0|8 {0=Off,1=On}") << QStringList{tiny};
    const QByteArray onlyHuge = "VAL_ 1 S 18446744073709551616 \"Huge\" ;";
    // When the only pair is out of range, the line is reported and the signal gets no states at
    // all.
    QTest::newRow("only state value beyond 64 bits")
        << first + onlyHuge + "\n" << QStringLiteral("1 A 8: S 0|8") << QStringList{onlyHuge};
    QTest::newRow("64-bit state values")
        << first + "VAL_ 1 S -9223372036854775808 \"Min\" 9223372036854775807 \"Max\" ;\n"
        << QStringLiteral("1 A 8: S 0|8 {-9223372036854775808=Min,9223372036854775807=Max}") << QStringList{};
    // The table line is reported but the table keeps its valid pair 0=a, and S still takes it by
    // name.
    const QByteArray table = "VAL_TABLE_ T 0 \"a\" 99999999999999999999 \"b\" ;";
    QTest::newRow("table value beyond 64 bits")
        << table + "\n" + first + "VAL_ 1 S T;\n" << QStringLiteral("1 A 8: S 0|8 {0=a}") << QStringList{table};
    // Read as 0 the number would name message 0 and give its signal the state.
    QTest::newRow("value line identifier beyond 32 bits")
        << "BO_ 0 Z: 8 X\n" + signalLine("S", 0) + "VAL_ 4294967296 S 1 \"x\" ;\n"
        << QStringLiteral("0 Z 8: S 0|8") << QStringList{"VAL_ 4294967296 S 1 \"x\" ;"};

    // Line ends and text encodings.
    QByteArray lf = first + "BO_ 2 B: 8 X\n" + sigT;
    QByteArray cr = lf;
    cr.replace('\n', '\r');
    QByteArray crlf = lf;
    crlf.replace("\n", "\r\n");
    // A lone CR, CR LF and any mix of them all end lines; the empty lines they make add nothing.
    QTest::newRow("lone CR") << cr << QStringLiteral("1 A 8: S 0|8; 2 B 8: T 8|8") << QStringList{};
    QTest::newRow("CR LF") << crlf << QStringLiteral("1 A 8: S 0|8; 2 B 8: T 8|8") << QStringList{};
    QTest::newRow("CR, LF and CR LF mixed")
        << "BO_ 1 A: 8 X\r" + signalLine("S", 0) + "BO_ 2 B: 8 X\r\n\r\r\n" + sigT
        << QStringLiteral("1 A 8: S 0|8; 2 B 8: T 8|8") << QStringList{};
    // Byte 0xB0 alone is not valid UTF-8; the row expects it read as Latin-1, giving the degree
    // sign, and the two-byte UTF-8 form below must give the same character.
    const QByteArray latin1 = "BO_ 1 A: 8 X\n SG_ S : 0|8@1+ (1,0) [0|0] \"\xb0" "C\" X\n";
    QTest::newRow("Latin-1 degree sign")
        << latin1 << QStringLiteral("1 A 8: S 0|8 [\u00b0C]") << QStringList{};
    QTest::newRow("UTF-8 degree sign")
        << QByteArray("BO_ 1 A: 8 X\n SG_ S : 0|8@1+ (1,0) [0|0] \"\xc2\xb0" "C\" X\n")
        << QStringLiteral("1 A 8: S 0|8 [\u00b0C]") << QStringList{};
    // A leading UTF-8 byte-order mark must not spoil the first keyword, and the unit decodes to
    // the micro sign.
    QTest::newRow("UTF-8 with byte-order mark")
        << QByteArray("\xef\xbb\xbf" "BO_ 1 A: 8 X\n SG_ S : 0|8@1+ (1,0) [0|0] \"\xc2\xb5s\" X\n")
        << QStringLiteral("1 A 8: S 0|8 [\u00b5s]") << QStringList{};
}

void TestDbcDatabase::fileLines()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, expected);
    QFETCH(QStringList, unread);
    Fixture fx;
    DbcDatabase db;
    QVERIFY(fx.load(db, bytes));
    QCOMPARE(dump(db), expected);
    QCOMPARE(db.unreadLines(), unread);
}

void TestDbcDatabase::valueDescriptionsFindTheirSignal()
{
    // Many signals in one message, their value lines in the opposite order, and a second
    // signal with an earlier name: each state goes to the first signal of its name.
    constexpr int kSignals = 3000;
    QByteArray text = "BO_ 7 Big: 64 X\n";
    for (int i = 0; i < kSignals; ++i)
        text += signalLine("S" + QByteArray::number(i), i % 512);
    // A second S5, at bit 100, comes after all the others; lookups and the VAL_ lines must pick
    // the first S5, at bit 5.
    text += signalLine("S5", 100);
    // VAL_ lines run from S2999 down to S0, so they meet the signals in the reverse of file order.
    for (int i = kSignals - 1; i >= 0; --i)
        text += "VAL_ 7 S" + QByteArray::number(i) + " 1 \"s" + QByteArray::number(i) + "\" ;\n";
    Fixture fx;
    DbcDatabase db;
    QVERIFY(fx.load(db, text));
    QVERIFY(db.unreadLines().isEmpty());
    const DbcMessage &big = db.messages().at(0);
    QCOMPARE(big.signals.size(), kSignals + 1);
    for (int i = 0; i < kSignals; ++i) {
        const DbcSignal &sig = big.signals.at(i);
        QCOMPARE(sig.valueDescriptions, (ValueDescriptions{{1, QStringLiteral("s%1").arg(i)}}));
        QCOMPARE(big.findSignal(sig.name), &sig);
    }
    // The duplicate S5 is last and gets no states.
    QVERIFY(big.signals.last().valueDescriptions.isEmpty());
    QCOMPARE(big.findSignal("S5")->startBit, quint16(5));
    QVERIFY(!big.findSignal("S3000"));
    // A copy of the message finds its own signals.
    const DbcMessage copy = big;
    // The pointer must lie in the copy's own signal list, so lookups must not keep addresses taken
    // from the message copied.
    QCOMPARE(copy.findSignal("S17"), &copy.signals.at(17));
}

void TestDbcDatabase::badInput_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("loads");
    // An unreadCount of -1 means the count is not checked for that row.
    QTest::addColumn<int>("unreadCount");

    // An empty file loads as false yet errorString stays empty, as for any file that opens.
    QTest::newRow("empty file") << QByteArray() << false << 0;
    // 4096 bytes from a fixed arithmetic sequence make binary input whose load must be refused;
    // its unread count is not checked.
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
    // Message 2's length 99999999999 does not fit 32 bits, so that line and its signal are the two
    // unread lines. The next row's length does fit, and nothing is unread there, even with letters
    // for factor, offset, minimum and maximum.
    QTest::newRow("huge length")
        << QByteArray("BO_ 1 M: 8 X\nBO_ 2 N: 99999999999 X\n"
                      " SG_ S : 99999999|99999999@1+ (x,y) [a|b] \"\" X\n")
        << true << 2;
    QTest::newRow("huge numbers within 32 bits")
        << QByteArray("BO_ 2 N: 4294967295 X\n SG_ S : 99999999|99999999@1+ (x,y) [a|b] \"\" X\n")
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
            // Every loaded signal must decode an all-zero 64-byte payload, and one whose length is
            // 0 or over 64 bits must report ok as false.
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
    // Each row is one line of about 1 MiB (1 << 20 bytes), shaped to start a statement and never
    // finish it, or to repeat a statement head many times.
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
    // The message before the long line must survive, and the long line may be reported at most
    // once.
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
        "SG_\\s+(\\w+)\\s*(M|m\\d+M?)?\\s*:\\s*(\\d+)\\|(\\d+)@([01])([+-])\\s*\\(([^,]+),([^)]+)\\)"
        "\\s*\\[([^|]*)\\|([^\\]]*)\\]\\s*\"([^\"]*)\""));
    const QStringList fragments{
        "SG_ ", "SG_", " ", "\t", "Sig", "m3", "M", "m", ":", " : ", "12", "|", "8", "@1+",
        "@0-", "@2+", "(", "0.5", ",", "-40", ")", " [", "[", "-1", "]", "\"", "degC", "\" X",
        "SG_ A : 0|8@1+ (", "1,2) [3|4] \"u\""};
    // A fixed seed makes every run build the same 3000 lines, so a failure repeats.
    QRandomGenerator rng(20261216);
    Fixture fx;
    int matched = 0;
    for (int round = 0; round < 3000; ++round) {
        QString line = QStringLiteral("SG_ ");
        // Each line is SG_ plus 4 to 23 random fragments, then trimmed of edge white space.
        const int pieces = int(rng.bounded(4, 24));
        for (int i = 0; i < pieces; ++i)
            line += fragments.at(int(rng.bounded(qsizetype(fragments.size()))));
        line = line.trimmed();

        const QRegularExpressionMatch m = pattern.match(line);
        DbcDatabase db;
        // Each round writes over the same file; the line must be unread exactly when the pattern
        // finds no match.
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

void TestDbcDatabase::comments_data()
{
    QTest::addColumn<QByteArray>("tail");
    QTest::addColumn<QString>("messageComment");
    QTest::addColumn<QString>("signalComment");
    QTest::addColumn<QStringList>("unattached");
    QTest::addColumn<QStringList>("messages");

    // Every row loads message 5 M with signal S, then the tail, then message 9 Real; plain is the
    // expected message list and shows Real was still read after the comment.
    const QStringList plain{"M", "Real"};
    QTest::newRow("message") << QByteArray(R"(CM_ BO_ 5 "front door";)") << "front door"
                             << QString() << QStringList{} << plain;
    QTest::newRow("signal") << QByteArray(R"(CM_ SG_ 5 S "speed";)") << QString() << "speed"
                            << QStringList{} << plain;
    // A comment may run over several lines and contain keywords; the CR LF inside it is expected
    // as a line feed and each escaped quote as a plain quote.
    QTest::newRow("lines with keywords inside the text")
        << QByteArray(R"(CM_ SG_ 5 S "first)" "\r\n" R"(BO_ 7 Fake: 8 X)" "\n"
                      R"(   SG_ T : 0|8@1+ (1,0) [0|0] \"\" X)" "\n" R"(  VAL_ 5 S 1 \"a\" ;";)")
        << QString()
        << "first\nBO_ 7 Fake: 8 X\n   SG_ T : 0|8@1+ (1,0) [0|0] \"\" X\n  VAL_ 5 S 1 \"a\" ;"
        << QStringList{} << plain;
    // Only \" is an escape: other backslashes stay as written, doubled or not.
    QTest::newRow("escaped quote, backslashes kept")
        << QByteArray(R"(CM_ SG_ 5 S "lamp for \"risk\" at C:\\dir\n and D:\x";)") << QString()
        << R"(lamp for "risk" at C:\\dir\n and D:\x)" << QStringList{} << plain;
    QTest::newRow("tab after the keywords")
        << QByteArray("CM_\tBO_\t5\t\"tabbed\";") << "tabbed" << QString() << QStringList{}
        << plain;
    // A second comment for the same message replaces the first; a blank before the semicolon is
    // allowed.
    QTest::newRow("later comment replaces")
        << QByteArray("CM_ BO_ 5 \"old\";\nCM_ BO_ 5 \"new\" ;") << "new" << QString()
        << QStringList{} << plain;
    // Comments on nodes or on the whole database are accepted but attached nowhere and not listed
    // as unattached, even over two lines.
    QTest::newRow("node and database comments ignored")
        << QByteArray("CM_ BU_ X \"the node\";\nCM_ \"the whole file\nover two lines\";")
        << QString() << QString() << QStringList{} << plain;
    // A comment whose target does not exist is kept in unattachedComments as its whole statement,
    // with the line break inside given as a line feed.
    QTest::newRow("unknown signal")
        << QByteArray(R"(CM_ SG_ 5 Q "stale";)") << QString() << QString()
        << QStringList{R"(CM_ SG_ 5 Q "stale";)"} << plain;
    QTest::newRow("unknown message over two lines")
        << QByteArray("CM_ BO_ 6 \"a\r\nb\";") << QString() << QString()
        << QStringList{"CM_ BO_ 6 \"a\nb\";"} << plain;
    // A quote never closed is reported once as unattached, and Real after it is still read.
    QTest::newRow("never closed")
        << QByteArray("CM_ SG_ 5 S \"never closed") << QString() << QString()
        << QStringList{"CM_ SG_ 5 S \"never closed"} << plain;
    // Without a semicolon after the closing quote, the comment is taken as its own line only and
    // left unattached, and the next CM_ stays a statement of its own.
    QTest::newRow("no semicolon: the next statement stays a statement")
        << QByteArray("CM_ BO_ 5 \"no end\"\nCM_ SG_ 5 S \"kept\";") << QString() << "kept"
        << QStringList{"CM_ BO_ 5 \"no end\""} << plain;
    // A signal comment without the signal name cannot be attached.
    QTest::newRow("no name") << QByteArray(R"(CM_ SG_ 5 "what";)") << QString() << QString()
                             << QStringList{R"(CM_ SG_ 5 "what";)"} << plain;
    // An unclosed database comment is neither attached nor listed, and Real is still found.
    QTest::newRow("database comment never closed")
        << QByteArray("CM_ \"anything at all") << QString() << QString() << QStringList{}
        << plain;
}

void TestDbcDatabase::comments()
{
    QFETCH(QByteArray, tail);
    Fixture fx;
    DbcDatabase db;
    // The message Real after the comment shows where the comment ended.
    QVERIFY(fx.load(db, "BO_ 5 M: 8 X\n SG_ S : 0|8@1+ (1,0) [0|0] \"\" X\n" + tail
                            + "\nBO_ 9 Real: 8 X\n"));
    QStringList names;
    for (const DbcMessage &m : db.messages())
        names << m.name;
    QTEST(names, "messages");
    const DbcMessage *msg = db.findMessage(5, false);
    QVERIFY(msg);
    QTEST(msg->comment, "messageComment");
    // Signal S exists in every row, so the result of findSignal is dereferenced directly.
    QTEST(msg->findSignal("S")->comment, "signalComment");
    QTEST(db.unattachedComments(), "unattached");
    // Comments, read or not, never count as unread lines.
    QCOMPARE(db.unreadLines(), QStringList{});
}

void TestDbcDatabase::commentsAcrossManyLines()
{
    // A file of unterminated comments: each is taken alone, and the statement after them is
    // still read.
    QByteArray text = "BO_ 5 M: 8 X\n SG_ S : 0|8@1+ (1,0) [0|0] \"\" X\n";
    const int comments = 20000;
    for (int i = 0; i < comments; ++i)
        text += "CM_ SG_ 5 S \"open\n";
    text += "CM_ BO_ 5 \"closed\";\n";
    Fixture fx;
    DbcDatabase db;
    QVERIFY(fx.load(db, text));
    // The first quote after each opening one is the next line's opening quote, which no
    // semicolon follows: every one of them is taken alone.
    QCOMPARE(db.unattachedComments().size(), comments);
    QCOMPARE(db.messages().at(0).comment, QStringLiteral("closed"));
}

void TestDbcDatabase::cycleTimes_data()
{
    QTest::addColumn<QByteArray>("tail");
    QTest::addColumn<QList<double>>("cycles");

    // Messages are 5, 6 and extended 7 (written 2147483655, bit 31 set), and cycles lists their
    // cycle times in that order; a BA_DEF_ alone sets nothing.
    QTest::newRow("attribute defined, no values")
        << QByteArray(R"(BA_DEF_ BO_ "GenMsgCycleTime" INT 0 10000;)") << QList<double>{0, 0, 0};
    // A BA_ line gives one message's GenMsgCycleTime; the extended message is addressed by the
    // number with bit 31 included.
    QTest::newRow("values, extended identifier")
        << QByteArray("BA_ \"GenMsgCycleTime\" BO_ 5 100;\n"
                      "BA_ \"GenMsgCycleTime\" BO_ 2147483655 20;")
        << QList<double>{100, 0, 20};
    // BA_DEF_DEF_ sets the time of every message without its own BA_ value, whether it comes
    // before or after those values.
    QTest::newRow("default for the rest")
        << QByteArray("BA_DEF_DEF_  \"GenMsgCycleTime\" 50;\nBA_ \"GenMsgCycleTime\" BO_ 6 10;")
        << QList<double>{50, 10, 50};
    QTest::newRow("default after the values")
        << QByteArray("BA_ \"GenMsgCycleTime\" BO_ 5 100;\nBA_DEF_DEF_ \"GenMsgCycleTime\" 50;")
        << QList<double>{100, 50, 50};
    // An explicit 0 is kept over the default of 50.
    QTest::newRow("explicit zero beats the default")
        << QByteArray("BA_DEF_DEF_ \"GenMsgCycleTime\" 50;\nBA_ \"GenMsgCycleTime\" BO_ 5 0;")
        << QList<double>{0, 50, 50};
    // Only the exact attribute name on a message counts; similar names and the signal form are
    // ignored.
    QTest::newRow("other attributes")
        << QByteArray("BA_ \"GenMsgCycleTimeFast\" BO_ 5 10;\nBA_ \"GenMsgSendType\" BO_ 6 0;\n"
                      "BA_DEF_DEF_ \"GenMsgCycleTimeFast\" 5;\nBA_ \"GenMsgCycleTime\" SG_ 5 S 7;")
        << QList<double>{0, 0, 0};
    // An unknown message, a value that is no number and a negative value all leave 0.
    QTest::newRow("unknown message, not a number, negative")
        << QByteArray("BA_ \"GenMsgCycleTime\" BO_ 9 100;\nBA_ \"GenMsgCycleTime\" BO_ 5 fast;\n"
                      "BA_ \"GenMsgCycleTime\" BO_ 6 -5;")
        << QList<double>{0, 0, 0};
    // Values as written, whole or decimal, for a FLOAT-typed attribute too.
    QTest::newRow("decimal values")
        << QByteArray("BA_DEF_ BO_ \"GenMsgCycleTime\" FLOAT 0 10000;\n"
                      "BA_ \"GenMsgCycleTime\" BO_ 5 60.0;\nBA_ \"GenMsgCycleTime\" BO_ 6 2.5;\n"
                      "BA_ \"GenMsgCycleTime\" BO_ 2147483655 99999999999;")
        << QList<double>{60, 2.5, 99999999999.0};
    // Decimal and exponent forms are read as numbers, so 1e1 gives 10, and tabs may separate the
    // fields.
    QTest::newRow("decimal default, tabs")
        << QByteArray("BA_DEF_DEF_\t\"GenMsgCycleTime\"\t100.0;\n"
                      "BA_\t\"GenMsgCycleTime\"\tBO_\t5\t1e1;")
        << QList<double>{10, 100, 100};
}

void TestDbcDatabase::cycleTimes()
{
    QFETCH(QByteArray, tail);
    QFETCH(QList<double>, cycles);
    Fixture fx;
    DbcDatabase db;
    QVERIFY(fx.load(db, "BO_ 5 A: 8 X\nBO_ 6 B: 8 X\nBO_ 2147483655 C: 8 X\n" + tail + "\n"));
    QList<double> read;
    for (const DbcMessage &m : db.messages())
        read << m.cycleTimeMs;
    QCOMPARE(read, cycles);
    // Attribute lines never count as unread, whatever they hold.
    QCOMPARE(db.unreadLines(), QStringList{});
    // After reset, a file without attributes gives 0, so the earlier default does not carry over.
    db.reset();
    QVERIFY(fx.load(db, "BO_ 5 A: 8 X\n"));
    QCOMPARE(db.messages().at(0).cycleTimeMs, 0.0);
}

void TestDbcDatabase::multiplexRanges_data()
{
    QTest::addColumn<QByteArray>("tail");
    QTest::addColumn<QString>("multiplexorOfA");
    QTest::addColumn<QList<MuxRange>>("rangesOfA");
    QTest::addColumn<QStringList>("unread");

    QTest::newRow("simple") << QByteArray() << QString() << QList<MuxRange>{} << QStringList{};
    // SG_MUL_VAL_ sets A's multiplexorName and its selector ranges, low-high pairs separated by
    // commas; with no such line both stay empty.
    QTest::newRow("ranges saying what the lines say")
        << QByteArray("SG_MUL_VAL_ 5 A Mode 1-1;\nSG_MUL_VAL_ 5 B Mode 2-2;") << "Mode"
        << QList<MuxRange>{{1, 1}} << QStringList{};
    QTest::newRow("two ranges, any white space")
        << QByteArray("SG_MUL_VAL_\t5 A\tSub 1-1 ,\t4 - 9 ;") << "Sub"
        << QList<MuxRange>{{1, 1}, {4, 9}} << QStringList{};
    // Message 6 is defined only after this line and has no signal A, so the line is reported.
    QTest::newRow("another message")
        << QByteArray("SG_MUL_VAL_ 6 A Mode 1-3;") << QString() << QList<MuxRange>{}
        << QStringList{"SG_MUL_VAL_ 6 A Mode 1-3;"};
}

void TestDbcDatabase::multiplexRanges()
{
    QFETCH(QByteArray, tail);
    Fixture fx;
    DbcDatabase db;
    QVERIFY(fx.load(db, "BO_ 5 M: 8 X\n SG_ Mode M : 0|4@1+ (1,0) [0|15] \"\" X\n"
                        " SG_ Sub m3M : 4|4@1+ (1,0) [0|0] \"\" X\n"
                        " SG_ A m1 : 8|8@1+ (1,0) [0|0] \"\" X\n"
                        " SG_ B m2 : 8|8@1+ (1,0) [0|0] \"\" X\n"
                            + tail + "\nBO_ 6 N: 8 X\n"));
    const DbcMessage &msg = db.messages().at(0);
    // Sub, written m3M, is selected by Mode value 3 and is itself a multiplexor, so both
    // predicates must hold.
    QCOMPARE(msg.findSignal("Sub")->muxRole, MuxRole::MultiplexedMultiplexor);
    QCOMPARE(msg.findSignal("Sub")->muxValue, 3u);
    QVERIFY(msg.findSignal("Sub")->isMultiplexed());
    QVERIFY(msg.findSignal("Sub")->isMultiplexor());
    QTEST(msg.findSignal("A")->multiplexorName, "multiplexorOfA");
    QTEST(msg.findSignal("A")->muxRanges, "rangesOfA");
    QTEST(db.unreadLines(), "unread");
}

void TestDbcDatabase::valueTypes_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QByteArray>("tail");
    QTest::addColumn<int>("typeOfF32");
    QTest::addColumn<int>("typeOfF64");
    QTest::addColumn<QStringList>("unread");

    // The typeOf columns hold SignalValueType as int: 0 as with no SIG_VALTYPE_ line, 1 for the
    // 32-bit signal and 2 for the 64-bit one.
    QTest::newRow("none") << QByteArray() << QByteArray() << 0 << 0 << QStringList{};
    QTest::newRow("single and double")
        << QByteArray() << QByteArray("SIG_VALTYPE_ 7 F32 : 1;\nSIG_VALTYPE_ 7 F64 : 2;") << 1 << 2
        << QStringList{};
    // The colon before the type may be left out, and blanks or tabs may separate the fields.
    QTest::newRow("white space, no colon")
        << QByteArray() << QByteArray("SIG_VALTYPE_\t7\tF32 1 ;\nSIG_VALTYPE_ 7 F64:2;") << 1 << 2
        << QStringList{};
    // A type whose width does not match leaves the signal an integer.
    QTest::newRow("widths swapped")
        << QByteArray() << QByteArray("SIG_VALTYPE_ 7 F32 : 2;\nSIG_VALTYPE_ 7 F64 : 1;") << 0 << 0
        << QStringList{"SIG_VALTYPE_ 7 F32 : 2;", "SIG_VALTYPE_ 7 F64 : 1;"};
    // Declared before the signal's message: applied after the last line.
    QTest::newRow("before the message")
        << QByteArray("SIG_VALTYPE_ 7 F32 : 1;\n") << QByteArray() << 1 << 0 << QStringList{};
}

void TestDbcDatabase::valueTypes()
{
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, tail);
    Fixture fx;
    DbcDatabase db;
    // F32 is a 32-bit Intel signal and F64 a 64-bit Motorola one starting at bit 71 in a 16-byte
    // message, so each fits only its own float width.
    QVERIFY(fx.load(db, head + "BO_ 7 M: 16 X\n SG_ F32 : 0|32@1- (1,0) [0|0] \"\" X\n"
                            " SG_ F64 : 71|64@0- (1,0) [0|0] \"\" X\n" + tail + "\n"));
    QTEST(int(db.messages().at(0).findSignal("F32")->valueType), "typeOfF32");
    QTEST(int(db.messages().at(0).findSignal("F64")->valueType), "typeOfF64");
    QTEST(db.unreadLines(), "unread");
}

void TestDbcDatabase::longNames()
{
    // Names over 32 characters are written cut short, with the whole name in an attribute.
    Fixture fx;
    DbcDatabase db;
    // Long-name attributes replace the message, signal, transmitter and receiver names with their
    // full forms and keep the written names in shortName. An attribute for a signal that does not
    // exist changes nothing and is not reported.
    QVERIFY(fx.load(db, "BU_: Short_Node Other\n"
                        "BO_ 100 Short_Message: 8 Short_Node\n"
                        " SG_ SHORT_NAME m1 : 8|8@1+ (1,0) [0|0] \"\" Other,Short_Node\n"
                        " SG_ SEL M : 0|8@1+ (1,0) [0|0] \"\" Other\n"
                        "VAL_ 100 SHORT_NAME 1 \"one\" ;\n"
                        "SG_MUL_VAL_ 100 SHORT_NAME SEL 1-1;\n"
                        "BA_DEF_ SG_ \"SystemSignalLongSymbol\" STRING ;\n"
                        "BA_ \"SystemSignalLongSymbol\" SG_ 100 SHORT_NAME \"The_Full_Name\";\n"
                        "BA_\t\"SystemSignalLongSymbol\"\tSG_ 100 SEL \"The_Selector_Long\";\n"
                        "BA_ \"SystemMessageLongSymbol\" BO_ 100 \"The_Whole_Message\";\n"
                        "BA_ \"SystemNodeLongSymbol\" BU_ Short_Node \"The_Node_In_Full\";\n"
                        "BA_ \"SystemSignalLongSymbol\" SG_ 100 MISSING \"Nobody\";\n"
                        "CM_ SG_ 100 SHORT_NAME \"commented\";\n"));
    QVERIFY(db.unreadLines().isEmpty());
    const DbcMessage *msg = db.findMessage(100, false);
    QCOMPARE(msg->name, QStringLiteral("The_Whole_Message"));
    QCOMPARE(msg->shortName, QStringLiteral("Short_Message"));
    QCOMPARE(msg->transmitter, QStringLiteral("The_Node_In_Full"));
    const DbcSignal *sig = msg->findSignal("The_Full_Name");
    QVERIFY(sig);
    // Lookups accept both the short and the long signal name.
    QCOMPARE(msg->findSignal("SHORT_NAME"), sig);
    QCOMPARE(db.findSignal(100, false, "SHORT_NAME"), sig);
    QCOMPARE(sig->name, QStringLiteral("The_Full_Name"));
    QCOMPARE(sig->shortName, QStringLiteral("SHORT_NAME"));
    // Receiver Short_Node is replaced by its long node name while Other stays as written.
    QCOMPARE(sig->receivers, (QStringList{"Other", "The_Node_In_Full"}));
    QCOMPARE(sig->valueDescriptions.value(1), QStringLiteral("one"));
    QCOMPARE(sig->comment, QStringLiteral("commented"));
    // The multiplexor is named by its long name too.
    QCOMPARE(sig->multiplexorName, QStringLiteral("The_Selector_Long"));
    QVERIFY(!msg->findSignal("Nobody"));
}

void TestDbcDatabase::receivers_data()
{
    QTest::addColumn<QByteArray>("tail");
    QTest::addColumn<QStringList>("receivers");

    // The tail follows the unit's quotes; receivers are split at commas and at white space, the
    // placeholder name is kept as written, and no tail gives an empty list.
    QTest::newRow("one") << QByteArray(" ECU") << QStringList{"ECU"};
    QTest::newRow("commas") << QByteArray(" A,B,C") << QStringList{"A", "B", "C"};
    QTest::newRow("commas and white space")
        << QByteArray("\tA ,\tB  C") << QStringList{"A", "B", "C"};
    QTest::newRow("placeholder kept as written") << QByteArray(" Vector__XXX")
                                                 << QStringList{"Vector__XXX"};
    QTest::newRow("none") << QByteArray() << QStringList{};
}

void TestDbcDatabase::receivers()
{
    QFETCH(QByteArray, tail);
    Fixture fx;
    DbcDatabase db;
    QVERIFY(fx.load(db, "BO_ 1 M: 8 X\n SG_ S : 0|8@1+ (1,0) [0|0] \"\"" + tail + "\n"));
    QTEST(db.messages().at(0).signals.at(0).receivers, "receivers");
}

// Builds main without a GUI application object; the moc output is included because the Q_OBJECT
// class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestDbcDatabase)
#include "tst_dbcdatabase.moc"
