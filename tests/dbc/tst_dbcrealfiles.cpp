// Loads every database of the public collection kept in tests/data/dbc. The expected figures were taken by
// reading the files (and cross-checked against the collection's own index), not from this
// reader's output.
#include "dbcdatabase.h"
#include "messagemultiplexing.h"

#include <QDir>
#include <QTest>

namespace {

// RARO_REAL_DATA must expand to a string literal, since it is joined to "/dbc/" by adjacent
// literal concatenation. The file name is appended at run time.
QString dbcPath(const QString &file)
{
    return QStringLiteral(RARO_REAL_DATA "/dbc/") + file;
}

} // namespace

class TestDbcRealFiles : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void wholeFile_data();
    void wholeFile();
    void signalLayout_data();
    void signalLayout();
    void valueDescriptions();
    void decodesVinText();
    void annotations_data();
    void annotations();
    void commentTexts_data();
    void commentTexts();
    void multiplexedCarriage_data();
    void multiplexedCarriage();
};

// In QTest a failing initTestCase keeps every test function of the class from running. A missing
// folder therefore shows as one clear failure instead of a failed load in each row.
void TestDbcRealFiles::initTestCase()
{
    // The collection is part of the tree: without it the checkout is broken, which is a failure,
    // not a reason to skip.
    QVERIFY2(QDir(QStringLiteral(RARO_REAL_DATA "/dbc")).exists(),
             "tests/data/dbc is missing from this checkout");
}

// Each row names a file and the totals expected after loading it: messages, how many of them are
// extended, signals over all messages, and the exact source lines the reader could not use, in
// file order.
void TestDbcRealFiles::wholeFile_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("messages");
    QTest::addColumn<int>("extended");
    QTest::addColumn<int>("signalCount");
    QTest::addColumn<QStringList>("unread");

    // The new-symbols block at the top of most files is a list of names: it holds nothing
    // unreadable, whatever names it lists.
    const QStringList keywordOnly{};
    // CRLF line ends.
    QTest::newRow("ESR") << "ESR.dbc" << 80 << 0 << 868 << keywordOnly;
    // Holds the pseudo-message with number 0x40000000: standard, identifier 0.
    QTest::newRow("FORD_CADS_64") << "FORD_CADS_64.dbc" << 81 << 0 << 1881 << keywordOnly;
    QTest::newRow("cadillac_ct6_powertrain") << "cadillac_ct6_powertrain.dbc" << 35 << 0 << 81
                                             << keywordOnly;
    QTest::newRow("ford_lincoln_base_pt") << "ford_lincoln_base_pt.dbc" << 331 << 49 << 2150
                                          << keywordOnly;
    QTest::newRow("gm_global_a_high_voltage_management")
        << "gm_global_a_high_voltage_management.dbc" << 12 << 0 << 125 << keywordOnly;
    // Nearly all messages of this file are extended: 365 of 367.
    QTest::newRow("gm_global_a_lowspeed_1818125") << "gm_global_a_lowspeed_1818125.dbc" << 367
                                                  << 365 << 3210 << keywordOnly;
    // No header at all.
    QTest::newRow("gwm_haval_h6_phev_2024") << "gwm_haval_h6_phev_2024.dbc" << 27 << 0 << 135
                                            << QStringList{};
    // The last two value lines lack their closing semicolon.
    QTest::newRow("mazda_2017")
        << "mazda_2017.dbc" << 102 << 0 << 515
        << QStringList{"VAL_ 1143 LEFT_BS_STATUS 0 \"No object detected\" 1 \"Object detected in "
                       "left blindspot\" 2 \"Object detected in left blindspot with blinker - "
                       "warning\"",
                       "VAL_ 1143 RIGHT_BS_STATUS 0 \"No object detected\" 1 \"Object detected in "
                       "right blindspot\" 2 \"Object detected in right blindspot with blinker - "
                       "warning\""};
    // The pseudo-message 0xC0000000 is extended with identifier 0.
    QTest::newRow("psa_aee2010_r3") << "psa_aee2010_r3.dbc" << 108 << 1 << 536 << keywordOnly;
    // UI_mapSpeedLimit belongs to message 968, but its value line names message 568.
    QTest::newRow("tesla_can")
        << "tesla_can.dbc" << 44 << 0 << 572
        << QStringList{"VAL_ 568 UI_mapSpeedLimit 31 \"SNA\" 30 \"UNLIMITED\" 29 \"LESS_OR_EQ_160\" "
                       "28 \"LESS_OR_EQ_150\" 27 \"LESS_OR_EQ_140\" 26 \"LESS_OR_EQ_130\" 25 "
                       "\"LESS_OR_EQ_120\" 24 \"LESS_OR_EQ_115\" 23 \"LESS_OR_EQ_110\" 22 "
                       "\"LESS_OR_EQ_105\" 21 \"LESS_OR_EQ_100\" 20 \"LESS_OR_EQ_95\" 19 "
                       "\"LESS_OR_EQ_90\" 18 \"LESS_OR_EQ_85\" 17 \"LESS_OR_EQ_80\" 16 "
                       "\"LESS_OR_EQ_75\" 15 \"LESS_OR_EQ_70\" 14 \"LESS_OR_EQ_65\" 13 "
                       "\"LESS_OR_EQ_60\" 12 \"LESS_OR_EQ_55\" 11 \"LESS_OR_EQ_50\" 10 "
                       "\"LESS_OR_EQ_45\" 9 \"LESS_OR_EQ_40\" 8 \"LESS_OR_EQ_35\" 7 "
                       "\"LESS_OR_EQ_30\" 6 \"LESS_OR_EQ_25\" 5 \"LESS_OR_EQ_20\" 4 "
                       "\"LESS_OR_EQ_15\" 3 \"LESS_OR_EQ_10\" 2 \"LESS_OR_EQ_7\" 1 "
                       "\"LESS_OR_EQ_5\" 0 \"UNKNOWN\" ;"};
    QTest::newRow("vw_mqb") << "vw_mqb.dbc" << 113 << 12 << 1348 << keywordOnly;
    // A bare "m" mux mark makes that signal unreadable, and with it the value line and the
    // four multiplexing-range lines naming it.
    QTest::newRow("vw_pq") << "vw_pq.dbc" << 86 << 0 << 1330
                           << QStringList{"SG_ MO2_Mp_Code m : 6|2@1+ (1,0) [0|3] \"\" Gateway",
                                          "VAL_ 648 MO2_Mp_Code 0 \"CAN_Stand\" 1 \"Motor_Kod\" 2 "
                                          "\"Getriebe_Kod\" 3 \"MDI_Max\";",
                                          "SG_MUL_VAL_ 648 MO2_Getr_Code MO2_Mp_Code 2-2;",
                                          "SG_MUL_VAL_ 648 MO2_max_Mo MO2_Mp_Code 3-3;",
                                          "SG_MUL_VAL_ 648 MO2_CAN_Vers MO2_Mp_Code 0-0;",
                                          "SG_MUL_VAL_ 648 MO2_Motor_Code MO2_Mp_Code 1-1;"};
}

// Loads one file and checks it against the row. A load that succeeds may still leave unread lines,
// so success, errors, unread lines and warnings are checked separately.
void TestDbcRealFiles::wholeFile()
{
    QFETCH(QString, file);
    QFETCH(int, messages);
    QFETCH(int, extended);
    QFETCH(int, signalCount);
    QFETCH(QStringList, unread);

    DbcDatabase db;
    QVERIFY(db.load(dbcPath(file)));
    QCOMPARE(db.errorString(), QString());
    // QCOMPARE treats a null and an empty QString as equal. Both an empty VERSION string and a
    // missing VERSION line therefore pass.
    QCOMPARE(db.version(), QString()); // every file has VERSION "" or none
    QCOMPARE(db.messages().size(), messages);
    int ext = 0;
    int sigs = 0;
    for (const DbcMessage &m : db.messages()) {
        ext += m.extended ? 1 : 0;
        sigs += int(m.signals.size());
        // Every id must fit in 29 bits. Flag bits such as those of the pseudo-message numbers
        // 0x40000000 and 0xC0000000 must be stripped, leaving identifier 0.
        QVERIFY(m.id <= 0x1FFFFFFFu);
        // Looking each message up again by id and extended flag checks that it is found through
        // the same pair it was stored with.
        QVERIFY(db.findMessage(m.id, m.extended));
    }
    QCOMPARE(ext, extended);
    QCOMPARE(sigs, signalCount);
    // The lists are compared whole, so order, count and the exact text of each unread line must
    // match, including a trailing " ;" or its absence.
    QCOMPARE(db.unreadLines(), unread);
    // No file of the collection defines an identifier twice (checked with grep over BO_ lines).
    QCOMPARE(db.warnings(), QStringList{});
}

// Each row names one message and one signal and the layout expected for them. An empty message
// name means the message is found through the signal, and the row's id, extended flag and length
// are then not checked. An empty signal name means only the message is checked. muxRole is
// compared as an int: the rows use 0 for a plain signal, 1 for a multiplexor and 2 for a
// multiplexed signal.
void TestDbcRealFiles::signalLayout_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<quint32>("id");
    QTest::addColumn<bool>("extended");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("length");
    QTest::addColumn<QString>("signal");
    QTest::addColumn<int>("startBit");
    QTest::addColumn<int>("bitLength");
    QTest::addColumn<bool>("motorola");
    QTest::addColumn<bool>("isSigned");
    QTest::addColumn<double>("factor");
    QTest::addColumn<double>("offset");
    QTest::addColumn<double>("maximum");
    QTest::addColumn<QString>("unit");
    QTest::addColumn<int>("muxRole");

    // A signal from the CRLF file. Its expected unit is empty, so no carriage return may be left
    // in the parsed fields.
    QTest::newRow("ESR crlf") << "ESR.dbc" << 1343u << false << "Target64" << 8
                              << "CAN_TX_TRACK_WIDTH" << 37 << 4 << true << false << 0.5 << 0.0
                              << 7.5 << "" << 0;
    // A single 64-bit Motorola signal filling the whole eight-byte frame.
    QTest::newRow("cadillac 64-bit") << "cadillac_ct6_powertrain.dbc" << 1249u << false
                                     << "VIN_Part2" << 8 << "VINPart2" << 7 << 64 << true << false
                                     << 1.0 << 0.0 << 0.0 << "" << 0;
    QTest::newRow("cadillac engine offset") << "cadillac_ct6_powertrain.dbc" << 1001u << false
                                            << "ECMVehicleSpeed" << 8 << "VehicleSpeed" << 7
                                            << 16 << true << false << 0.01 << 0.0 << 0.0 << "mph"
                                            << 0;
    // A message length of 64 bytes, beyond the eight of classic CAN. Only the message is checked.
    QTest::newRow("ford fd length") << "ford_lincoln_base_pt.dbc" << 1825u << false
                                    << "TesterPhysicalReqVDM_FD1" << 64 << QString() << 0 << 0
                                    << false << false << 0.0 << 0.0 << 0.0 << "" << 0;
    // The maximum 536870911 is 2^29 − 1, the largest value of the 29 bits.
    QTest::newRow("ford extended 29-bit signal")
        << "ford_lincoln_base_pt.dbc" << 0x1BB36010u << true << "PARSEDPushPCMtoGWM_ECG" << 8
        << "PARSEDPushPCMtoGWM_ECG" << 7 << 29 << true << false << 1.0 << 0.0 << 536870911.0
        << "unitless" << 0;
    // The factor 1e-6 is read from exponent notation. The maximum 1.048575 is 2^20 − 1 = 1048575
    // raw steps of 1e-6 over the 20 bits.
    QTest::newRow("ford exponent factor")
        << "ford_lincoln_base_pt.dbc" << 0u << false << QString() << 0 << "ScLocLongFrct_An_RqCld"
        << 35 << 20 << true << false << 1e-6 << 0.0 << 1.048575 << "degrees" << 0;
    // The pseudo-message that holds signals carried by no frame: id 0, length 0 and no signal to
    // check.
    QTest::newRow("ford pseudo message") << "FORD_CADS_64.dbc" << 0u << false
                                         << "VECTOR__INDEPENDENT_SIG_MSG" << 0 << QString() << 0
                                         << 0 << false << false << 0.0 << 0.0 << 0.0 << "" << 0;
    QTest::newRow("gm multiplexed") << "gm_global_a_high_voltage_management.dbc" << 512u << false
                                    << "Battery_Module_1" << 8 << "Voltage_1_0_A" << 4 << 12
                                    << true << false << 0.00125 << 0.0 << 0.0 << "V" << 2;
    // The multiplexor of the same message, 3 bits at start bit 55, with role 1.
    QTest::newRow("gm multiplexor") << "gm_global_a_high_voltage_management.dbc" << 512u << false
                                    << "Battery_Module_1" << 8 << "Cell_Bank_Number_1" << 55 << 3
                                    << true << false << 1.0 << 0.0 << 0.0 << "" << 1;
    QTest::newRow("gm lowspeed extended")
        << "gm_global_a_lowspeed_1818125.dbc" << 0x47A000u << true
        << "OTA_Electric_Pwr_Readiness_LS" << 1 << "RmtRflshElecPwrRdness" << 7 << 8 << true
        << false << 0.025 << 0.0 << 6.375 << "AmpHour" << 0;
    // The first message line of a file that has no header before it.
    QTest::newRow("gwm first line") << "gwm_haval_h6_phev_2024.dbc" << 96u << false
                                    << "CAR_OVERALL_SIGNALS2" << 64 << "CRC1" << 7 << 8 << true
                                    << false << 1.0 << 0.0 << 255.0 << "" << 0;
    // Both the unit with its accented letter and the signed flag must come through from the file's
    // UTF-8 text.
    QTest::newRow("psa utf-8 unit signed")
        << "psa_aee2010_r3.dbc" << 717u << false << "HS2_DYN_UCF_2CD" << 3 << "VITESSE_LACET"
        << 15 << 16 << true << true << 0.1 << 0.0 << 100.0 << QString::fromUtf8("Degré/s") << 0;
    // An Intel-order signal with offset −40.
    QTest::newRow("psa degree sign") << "psa_aee2010_r3.dbc" << 1160u << false << "Dat_CMM" << 8
                                     << "P005_CEngDst_tSens" << 0 << 8 << false << false << 1.0
                                     << -40.0 << 214.0 << QString::fromUtf8("°C") << 0;
    QTest::newRow("psa pseudo message extended")
        << "psa_aee2010_r3.dbc" << 0u << true << "VECTOR__INDEPENDENT_SIG_MSG" << 0 << QString()
        << 0 << 0 << false << false << 0.0 << 0.0 << 0.0 << "" << 0;
    // The multiplexor line of Motor_2 is unreadable, yet this signal keeps its multiplexed role 2.
    // multiplexedCarriage shows how it is carried without a multiplexor.
    QTest::newRow("vw_pq multiplexed after bad mux")
        << "vw_pq.dbc" << 648u << false << "Motor_2" << 8 << "MO2_Getr_Code" << 0 << 6 << false
        << false << 1.0 << 0.0 << 63.0 << "" << 2;
}

// QTEST fetches the expected value by column name and compares with QCOMPARE, so the double
// columns use Qt's fuzzy comparison rather than exact equality.
void TestDbcRealFiles::signalLayout()
{
    QFETCH(QString, file);
    QFETCH(quint32, id);
    QFETCH(bool, extended);
    QFETCH(QString, message);
    QFETCH(int, length);
    QFETCH(QString, signal);

    DbcDatabase db;
    QVERIFY(db.load(dbcPath(file)));
    const DbcMessage *msg = nullptr;
    if (message.isEmpty()) {
        // Find the signal's message by the signal name alone.
        for (const DbcMessage &m : db.messages()) {
            if (m.findSignal(signal)) {
                msg = &m;
                break;
            }
        }
    } else {
        msg = db.findMessage(id, extended);
        QVERIFY(msg);
        QCOMPARE(msg->name, message);
        QCOMPARE(int(msg->length), length);
    }
    // Checked again because the search by signal name leaves msg null when no message defines the
    // signal.
    QVERIFY(msg);
    // Rows without a signal end here, after the message checks.
    if (signal.isEmpty())
        return;

    const DbcSignal *sig = msg->findSignal(signal);
    QVERIFY(sig);
    QTEST(int(sig->startBit), "startBit");
    QTEST(int(sig->bitLength), "bitLength");
    QTEST(sig->motorola, "motorola");
    QTEST(sig->isSigned, "isSigned");
    QTEST(sig->factor, "factor");
    QTEST(sig->offset, "offset");
    QTEST(sig->maximum, "maximum");
    QTEST(sig->unit, "unit");
    QTEST(int(sig->muxRole), "muxRole");
}

void TestDbcRealFiles::valueDescriptions()
{
    DbcDatabase db;
    QVERIFY(db.load(dbcPath("psa_aee2010_r3.dbc")));
    const DbcMessage *esp = db.findMessage(461, false);
    QVERIFY(esp);
    QCOMPARE(esp->name, QStringLiteral("ESP"));
    const DbcSignal *status = esp->findSignal("ESP_STATUS");
    QVERIFY(status);
    // ESP_STATUS maps 0 and 1 to names. formatValue puts the description first and the raw value
    // in parentheses, here "ENABLED (1)".
    QCOMPARE(status->valueDescriptions, (ValueDescriptions{{0, "DISABLED"}, {1, "ENABLED"}}));
    QCOMPARE(status->formatValue(1.0, 1), QStringLiteral("ENABLED (1)"));
    const DbcSignal *inverse = esp->findSignal("ESP_STATUS_INV");
    QVERIFY(inverse);
    // The inverted signal describes 0 as ENABLED, so descriptions are kept per signal and not
    // shared within a message.
    QCOMPARE(inverse->valueDescriptions.value(0), QStringLiteral("ENABLED"));
}

void TestDbcRealFiles::decodesVinText()
{
    // A 64-bit Motorola signal carrying eight ASCII characters of a vehicle number.
    DbcDatabase db;
    QVERIFY(db.load(dbcPath("cadillac_ct6_powertrain.dbc")));
    const DbcMessage *vin = db.findMessage(1249, false);
    QVERIFY(vin);
    const DbcSignal *sig = vin->findSignal("VINPart2");
    QVERIFY(sig);
    // The eight characters serve as the payload itself.
    const QByteArray text("1G6KD5RS");
    bool ok = false;
    qint64 raw = 0;
    sig->decode(reinterpret_cast<const quint8 *>(text.constData()), 8, &ok, &raw);
    QVERIFY(ok);
    // Motorola order with start bit 7 begins at the top bit of byte 0. The first character '1'
    // (0x31) therefore lands in the highest byte of the raw value and the last, 'S', in the
    // lowest.
    QCOMPARE(quint64(raw), 0x3147364B44355253ull);
}

// Each row gives counts for one file: messages with a non-empty comment, signals with a non-empty
// comment, messages with a cycle time above 0 ms, and comments the reader could not attach to a
// defined signal.
void TestDbcRealFiles::annotations_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("commentedMessages");
    QTest::addColumn<int>("commentedSignals");
    QTest::addColumn<int>("cyclicMessages");
    QTest::addColumn<int>("unattached");

    // Counted by tests/dbc/tools/count_annotations.py, which searches each whole file with the
    // DBC grammar's patterns (no line-by-line reading). Cyclic messages: GenMsgCycleTime above
    // 0 ms, from a BA_ value or else the BA_DEF_DEF_ default (0 in both Ford files). Unattached:
    // CM_ SG_ statements whose signal the message does not define (stale comments). An empty
    // comment ("") counts as none.
    QTest::newRow("ESR") << "ESR.dbc" << 0 << 0 << 0 << 0;
    QTest::newRow("FORD_CADS_64") << "FORD_CADS_64.dbc" << 0 << 0 << 4 << 0;
    QTest::newRow("cadillac_ct6_powertrain") << "cadillac_ct6_powertrain.dbc" << 0 << 4 << 0 << 0;
    QTest::newRow("ford_lincoln_base_pt") << "ford_lincoln_base_pt.dbc" << 1 << 241 << 150 << 0;
    QTest::newRow("gm_global_a_high_voltage_management")
        << "gm_global_a_high_voltage_management.dbc" << 0 << 0 << 0 << 0;
    QTest::newRow("gm_global_a_lowspeed_1818125")
        << "gm_global_a_lowspeed_1818125.dbc" << 0 << 0 << 0 << 0;
    QTest::newRow("gwm_haval_h6_phev_2024") << "gwm_haval_h6_phev_2024.dbc" << 3 << 60 << 0 << 0;
    // One of its 26 comments is empty ("").
    QTest::newRow("mazda_2017") << "mazda_2017.dbc" << 0 << 25 << 0 << 0;
    QTest::newRow("psa_aee2010_r3") << "psa_aee2010_r3.dbc" << 37 << 136 << 0 << 0;
    QTest::newRow("tesla_can") << "tesla_can.dbc" << 0 << 0 << 0 << 0;
    QTest::newRow("vw_mqb") << "vw_mqb.dbc" << 0 << 40 << 0 << 17;
    // One of the eight names MO2_Mp_Code, whose line the bare "m" makes unreadable.
    QTest::newRow("vw_pq") << "vw_pq.dbc" << 5 << 179 << 0 << 8;
}

// Counts what the reader attached to messages and signals. An empty comment counts as none, as the
// expected figures were taken.
void TestDbcRealFiles::annotations()
{
    QFETCH(QString, file);
    DbcDatabase db;
    QVERIFY(db.load(dbcPath(file)));
    int messages = 0;
    int signalCount = 0;
    int cyclic = 0;
    for (const DbcMessage &m : db.messages()) {
        messages += m.comment.isEmpty() ? 0 : 1;
        // Only a positive cycle time counts. With the default 0 in the Ford files, only messages
        // given their own value are counted.
        cyclic += m.cycleTimeMs > 0 ? 1 : 0;
        for (const DbcSignal &sig : m.signals)
            signalCount += sig.comment.isEmpty() ? 0 : 1;
    }
    QTEST(messages, "commentedMessages");
    QTEST(signalCount, "commentedSignals");
    QTEST(cyclic, "cyclicMessages");
    QTEST(int(db.unattachedComments().size()), "unattached");
}

// Each row names a message by standard id and optionally a signal; an empty signal selects the
// message comment. The expected text is the comment after unescaping, with its line breaks and the
// leading spaces of later lines kept.
void TestDbcRealFiles::commentTexts_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<quint32>("id");
    QTest::addColumn<QString>("signal");
    QTest::addColumn<QString>("comment");

    QTest::newRow("escaped quotes") << "psa_aee2010_r3.dbc" << 1160u << "P154_PFlt_bPFltClnReq"
                                    << R"(P154: Tell-tale lamp for "risk of clogged filter")";
    QTest::newRow("two lines") << "psa_aee2010_r3.dbc" << 520u << "P153_Com_bTrqInacc"
                               << "P153: Indicates to the torque consumers that the accuracy of "
                                  "the\ntorque data output is not guaranteed by the CMM.";
    QTest::newRow("indented second line")
        << "psa_aee2010_r3.dbc" << 520u << "P042_Inm_bCanMon"
        << QString::fromUtf8("P042  CAN-Fehlerbehandlung im Startfall mit Hilfe der\n"
                             "          Startendekennung unterdrücken");
    QTest::newRow("message") << "psa_aee2010_r3.dbc" << 520u << QString()
                             << "ID 208:  Engine Dynamic Frame (Period time 10 ms)";
    // ESR has no comments, so the signal's comment must be empty across the CRLF line ends too.
    QTest::newRow("crlf file without comments") << "ESR.dbc" << 1343u << "CAN_TX_TRACK_WIDTH"
                                                << QString();
}

void TestDbcRealFiles::commentTexts()
{
    QFETCH(QString, file);
    QFETCH(quint32, id);
    QFETCH(QString, signal);
    DbcDatabase db;
    QVERIFY(db.load(dbcPath(file)));
    // Every row here uses a standard identifier, so the extended flag is always false.
    const DbcMessage *msg = db.findMessage(id, false);
    QVERIFY(msg);
    if (signal.isEmpty()) {
        QTEST(msg->comment, "comment");
        return;
    }
    const DbcSignal *sig = msg->findSignal(signal);
    QVERIFY(sig);
    QTEST(sig->comment, "comment");
}

// Each row names a signal and how it is carried. selector is the single multiplexor value that
// must select it, or -1 when no condition may exist.
void TestDbcRealFiles::multiplexedCarriage_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<quint32>("id");
    QTest::addColumn<QString>("signal");
    QTest::addColumn<int>("carriage");
    QTest::addColumn<int>("selector");   // -1: every frame

    using C = MessageMultiplexing::Carriage;
    QTest::newRow("gm multiplexed") << "gm_global_a_high_voltage_management.dbc" << 512u
                                    << "Voltage_1_3_B" << int(C::BySelector) << 3;
    QTest::newRow("gm multiplexor") << "gm_global_a_high_voltage_management.dbc" << 512u
                                    << "Cell_Bank_Number_1" << int(C::EveryFrame) << -1;
    // The multiplexor's line is unreadable (a bare "m"): nothing to select by.
    QTest::newRow("vw_pq without multiplexor") << "vw_pq.dbc" << 648u << "MO2_Getr_Code"
                                               << int(C::EveryFrameNoMultiplexor) << -1;
    // Its SG_MUL_VAL_ lines only repeat the selector values of the signal lines.
    QTest::newRow("vw_pq plain ranges") << "vw_pq.dbc" << 1152u << "MO5_Abgastyp"
                                        << int(C::BySelector) << 3;
    QTest::newRow("plain signal") << "ESR.dbc" << 1343u << "CAN_TX_TRACK_WIDTH"
                                  << int(C::EveryFrame) << -1;
}

void TestDbcRealFiles::multiplexedCarriage()
{
    QFETCH(QString, file);
    QFETCH(quint32, id);
    QFETCH(QString, signal);
    QFETCH(int, selector);
    DbcDatabase db;
    QVERIFY(db.load(dbcPath(file)));
    const DbcMessage *msg = db.findMessage(id, false);
    QVERIFY(msg);
    const DbcSignal *sig = msg->findSignal(signal);
    QVERIFY(sig);
    // MessageMultiplexing is built from the loaded message and is asked by the signal's position
    // in that message, not by its name.
    const MessageMultiplexing mux(*msg);
    // signalPosition gives the index that carriageOf and conditionsOf take. findSignal above has
    // already shown that the signal exists.
    const qsizetype pos = msg->signalPosition(signal);
    QTEST(int(mux.carriageOf(pos)), "carriage");
    const QList<MessageMultiplexing::Condition> conditions = mux.conditionsOf(pos);
    // A signal carried by selector must have exactly one condition. The other carriages must have
    // none.
    QCOMPARE(conditions.size(), selector < 0 ? 0 : 1);
    if (selector >= 0) {
        const quint64 value = quint64(selector);
        // That condition holds one range from the selector value to itself, for example 3 … 3 for
        // Voltage_1_3_B. For vw_pq message 1152 the SG_MUL_VAL_ lines must not add further ranges.
        QCOMPARE(conditions.first().ranges, (QList<MuxRange>{{value, value}}));
    }
}

QTEST_GUILESS_MAIN(TestDbcRealFiles)
#include "tst_dbcrealfiles.moc"
