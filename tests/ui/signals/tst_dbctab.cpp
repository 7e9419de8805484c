/*
 * Exercises DbcTab through the shared Backend: fixtures are written to a temporary directory or
 * taken from real DBC files under RARO_REAL_DATA, loaded with tab.loadFile or directly with
 * Backend::loadDbc, and then checked through the tab's summary label, tree, filter edit and
 * buttons. Message rows are top-level tree items with their name in column 1; signal rows are
 * their children, identified by DbcTab::kSignalRole. The helpers at the top find rows by those
 * keys and read visible texts in view order. init unloads the Backend before every test function
 * and data row, so each case starts with no database. Loads made through Backend rather than the
 * tab check that the tab still rebuilds, keeping its filter and sort column.
 */
#include "backend.h"
#include "dbcfile.h"
#include "dbctab.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>

namespace {

// Two messages, five signals, version 1.2 and one signal line the reader cannot take.
const char kBodyDbc[] = R"(VERSION "1.2"

BO_ 418 EngineRPM: 8 ECU
 SG_ Rpm : 0|16@1+ (0.5,-40) [0|8000] "rpm" Vector__XXX
 SG_ Mode M : 16|8@1+ (1,2.5) [0|0] "" Vector__XXX
 SG_ Volts m3 : 24|8@1- (0.1,0) [0|0] "V" Vector__XXX

BO_ 2147483904 BodyStatus: 8 ECU
 SG_ Door : 7|8@0+ (1,0) [0|0] "" Vector__XXX
 SG_ Lamp : 8|2@1+ (1,0) [0|3] "" Vector__XXX
 SG_ Broken : this is not a signal

VAL_ 2147483904 Lamp 2 "Blink" 0 "Off" 1 "On" ;
)";

// Comments, cycle times, receivers and a message with two levels of multiplexing.
const char kAnnotatedDbc[] = R"(BO_ 256 Brake: 8 ECU
 SG_ Pressure : 0|16@1+ (0.1,0) [0|0] "bar" Vector__XXX
 SG_ Page M : 16|2@1+ (1,0) [0|3] "" Vector__XXX
 SG_ Wear m1 : 24|8@1+ (1,0) [0|0] "%" Vector__XXX
BO_ 257 Slow: 8 ECU
BO_ 258 Quick: 8 ECU
BO_ 259 Layered: 8 ECU
 SG_ Top M : 0|2@1+ (1,0) [0|3] "" Vector__XXX
 SG_ Sub m1M : 8|2@1+ (1,0) [0|3] "" Vector__XXX
 SG_ Deep m2 : 16|8@1+ (1,0) [0|0] "" Vector__XXX

CM_ BO_ 256 "Front axle brake unit";
)"
    // Escaped quotes outside the raw literal: moc does not follow backslashes inside one.
    "CM_ SG_ 256 Pressure \"Line pressure,\nmeasured at the \\\"master\\\" cylinder\";\n"
    R"(BA_DEF_ BO_ "GenMsgCycleTime" INT 0 10000;
BA_DEF_DEF_ "GenMsgCycleTime" 0;
BA_ "GenMsgCycleTime" BO_ 256 20;
BA_ "GenMsgCycleTime" BO_ 257 1000;
BA_ "GenMsgCycleTime" BO_ 258 100;
)";

// What databases write beyond the basics: IEEE float signals, nested multiplexing with ranges,
// receivers, long names, a decimal cycle time and an identifier defined twice.
const char kWrittenDbc[] = "NS_ :\n\tVAL_TABLE_\n\tSIG_VALTYPE_\n\nBU_: N1 Gw\n"
                           "BO_ 5 Old: 8 N1\n"
                           "BO_\t5 Floats: 8 N1\n"
                           " SG_\tTemp : 0|32@1- (1,0) [0|0] \"degC\" Gw,N1\n"
                           " SG_ Energy : 7|64@0- (1,0) [0|0] \"\" Vector__XXX\n"
                           "BO_ 6 Muxed: 8 N1\n"
                           " SG_ Mode M : 0|4@1+ (1,0) [0|0] \"\" Gw\n"
                           " SG_ Sub m1M : 4|4@1+ (1,0) [0|0] \"\" Gw\n"
                           " SG_ Deep m2 : 8|8@1+ (1,0) [0|0] \"\" Gw\n"
                           "SIG_VALTYPE_ 5 Temp : 1;\n"
                           "SIG_VALTYPE_ 5 Energy : 2;\n"
                           "SG_MUL_VAL_ 6 Sub Mode 1-1;\n"
                           "SG_MUL_VAL_ 6 Deep Sub 2-3, 7-7;\n"
                           "BA_ \"GenMsgCycleTime\" BO_ 5 2.5;\n"
                           "BA_ \"SystemNodeLongSymbol\" BU_ N1 \"Node_One_With_A_Long_Name\";\n"
                           "BA_ \"SystemMessageLongSymbol\" BO_ 6 \"Multiplexed_Message_Long\";\n";

// Identifiers whose text order differs from their numeric order.
const char kSortDbc[] = R"(BO_ 2147485696 ExtHigh: 8 ECU
 SG_ A : 0|8@1+ (1,0) [0|0] "" Vector__XXX
BO_ 2047 StdMax: 8 ECU
 SG_ B : 0|8@1+ (1,0) [0|0] "" Vector__XXX
BO_ 2147483904 ExtLow: 8 ECU
 SG_ C : 0|8@1+ (1,0) [0|0] "" Vector__XXX
BO_ 418 Std1A2: 8 ECU
 SG_ D : 0|8@1+ (1,0) [0|0] "" Vector__XXX
)";

// RARO_REAL_DATA must expand to a string literal, since it is joined to "/dbc/" at compile time;
// the rows that use it depend on those files being present.
QString sharedDbc(const char *name)
{
    return QStringLiteral(RARO_REAL_DATA "/dbc/") + QLatin1String(name);
}

// Reads the given column of each top-level row in its current display order, which is how the
// sorting tests see the result of a sort.
QStringList topLevelTexts(const QTreeWidget *tree, int column = 0)
{
    QStringList texts;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        texts << tree->topLevelItem(i)->text(column);
    return texts;
}

// findItems without a recursive flag looks only at top-level rows, so this matches message names
// in column 1 exactly. It returns the first match, or nullptr when there is none.
QTreeWidgetItem *messageRow(const QTreeWidget *tree, const QString &name)
{
    const auto found = tree->findItems(name, Qt::MatchExactly, 1);
    return found.isEmpty() ? nullptr : found.first();
}

// Matches on kSignalRole rather than on the displayed text, because column 1 can carry notes after
// the name, such as "Mode  — selects…". It returns the first match in tree order, or nullptr.
QTreeWidgetItem *signalRow(const QTreeWidget *tree, const QString &signalName)
{
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem *msg = tree->topLevelItem(i);
        for (int c = 0; c < msg->childCount(); ++c) {
            if (msg->child(c)->data(0, DbcTab::kSignalRole).toString() == signalName)
                return msg->child(c);
        }
    }
    return nullptr;
}

// Names of a message's non-hidden signal rows, in child order, used to see what the filter left
// visible.
QStringList visibleChildren(const QTreeWidgetItem *msg)
{
    QStringList names;
    for (int c = 0; c < msg->childCount(); ++c) {
        if (!msg->child(c)->isHidden())
            names << msg->child(c)->data(0, DbcTab::kSignalRole).toString();
    }
    return names;
}

} // namespace

class TestDbcTab : public QObject
{
    Q_OBJECT

private:
    // Also called from the _data functions, so fixture files exist before any row runs; the same
    // file name simply rewrites the file.
    QString writeDbc(const QString &fileName, const char *text)
    {
        return writeDbcFile(dir, fileName, text);
    }

    QTemporaryDir dir;

private Q_SLOTS:
    // The tab reads from the shared Backend, so without this a database from an earlier test would
    // already be shown.
    void init() { Backend::instance()->unloadDbc(); }

    void beforeAnyLoad()
    {
        DbcTab tab;
        QCOMPARE(tab.summaryLabel()->text(),
                 QStringLiteral("No database loaded — identifiers are shown as numbers."));
        QCOMPARE(tab.summaryLabel()->styleSheet(), QString());
        QCOMPARE(tab.tree()->topLevelItemCount(), 0);
        QVERIFY(!tab.unloadButton()->isEnabled());
        QVERIFY(!tab.filterEdit()->isEnabled());
        QVERIFY(!tab.watchButton()->isEnabled());
        QVERIFY(!tab.plotButton()->isEnabled());
        // The fifth header reads "Signals / Scaling", since message rows show a signal count in
        // that column and signal rows show their scaling.
        QCOMPARE(tab.tree()->headerItem()->text(4), QStringLiteral("Signals / Scaling"));
    }

    // The expected summary is the file name, the counts, the version when one is given, and the
    // number of unread lines; red marks a file that was not read completely.
    void summary_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("red");

        // Six SG_ lines, but "Broken" is not read, which leaves 5 signals and one unread line.
        QTest::newRow("fixture with version and unread line")
            << writeDbc("body.dbc", kBodyDbc)
            << QStringLiteral("body.dbc  —  2 messages, 5 signals  (version 1.2)  —  1 line(s) "
                              "could not be read")
            << true;
        QTest::newRow("no unread line")
            << writeDbc("sorted.dbc", kSortDbc)
            << QStringLiteral("sorted.dbc  —  4 messages, 4 signals") << false;
        // 102 BO_ and 515 SG_ lines; the two value lines without a closing semicolon are not
        // read (the new-symbols block is a list of names).
        QTest::newRow("mazda_2017") << sharedDbc("mazda_2017.dbc")
                                    << QStringLiteral("mazda_2017.dbc  —  102 messages, 515 "
                                                      "signals  —  2 line(s) could not be read")
                                    << true;
        // A real file that reads completely is not shown in red.
        QTest::newRow("psa_aee2010_r3") << sharedDbc("psa_aee2010_r3.dbc")
                                        << QStringLiteral("psa_aee2010_r3.dbc  —  108 messages, "
                                                          "536 signals")
                                        << false;
    }

    void summary()
    {
        QFETCH(QString, path);
        QFETCH(QString, expected);
        QFETCH(bool, red);

        DbcTab tab;
        // The return value is ignored here, so the label alone shows the outcome of each row.
        tab.loadFile(path);
        QCOMPARE(tab.summaryLabel()->text(), expected);
        QCOMPARE(tab.summaryLabel()->styleSheet(),
                 red ? QStringLiteral("color: #C62828;") : QString());
        QVERIFY(tab.unloadButton()->isEnabled());
        QVERIFY(tab.filterEdit()->isEnabled());

        // Unloading through the button returns the tab to the state checked in beforeAnyLoad,
        // including the cleared red colour.
        QTest::mouseClick(tab.unloadButton(), Qt::LeftButton);
        QCOMPARE(tab.tree()->topLevelItemCount(), 0);
        QCOMPARE(tab.summaryLabel()->text(),
                 QStringLiteral("No database loaded — identifiers are shown as numbers."));
        QCOMPARE(tab.summaryLabel()->styleSheet(), QString());
    }

    // A refused file adds "  —  not loaded: " and a reason to the summary already shown, whether
    // or not a database is loaded.
    void refusedFileKeepsDatabase_data()
    {
        QTest::addColumn<bool>("loadedBefore");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");

        // Only a VERSION line and a comment, so the file opens but defines no messages.
        const QString empty = writeDbc("empty.dbc", "VERSION \"3\"\n\nCM_ \"nothing here\";\n");
        // Never written, so opening it fails.
        const QString missing = dir.filePath("missing.dbc");
        QTest::newRow("no messages, nothing loaded")
            << false << empty
            << QStringLiteral("No database loaded — identifiers are shown as numbers.  —  not "
                              "loaded: no messages found in empty.dbc");
        QTest::newRow("no messages, database in use")
            << true << empty
            << QStringLiteral("sorted.dbc  —  4 messages, 4 signals  —  not loaded: no messages "
                              "found in empty.dbc");
        QTest::newRow("cannot open, database in use")
            << true << missing
            << QStringLiteral("sorted.dbc  —  4 messages, 4 signals  —  not loaded: Cannot open "
                              "file: %1")
                   .arg(missing);
    }

    void refusedFileKeepsDatabase()
    {
        QFETCH(bool, loadedBefore);
        QFETCH(QString, path);
        QFETCH(QString, expected);

        DbcTab tab;
        if (loadedBefore) {
            tab.loadFile(writeDbc("sorted.dbc", kSortDbc));
            // Selecting a signal first lets the check below tell whether the refused load rebuilt
            // the tree, since a rebuild drops the selection.
            signalRow(tab.tree(), "C")->setSelected(true);
        }
        tab.loadFile(path);
        QCOMPARE(tab.summaryLabel()->text(), expected);
        // A refusal is always shown in red, even when the database in use was read completely.
        QCOMPARE(tab.summaryLabel()->styleSheet(), QStringLiteral("color: #C62828;"));
        QCOMPARE(tab.unloadButton()->isEnabled(), loadedBefore);
        QCOMPARE(tab.tree()->topLevelItemCount(), loadedBefore ? 4 : 0);
        // The tree was not rebuilt: the picked signal stays picked.
        QCOMPARE(tab.watchButton()->isEnabled(), loadedBefore);

        // A good load forgets the refusal.
        tab.loadFile(writeDbc("sorted.dbc", kSortDbc));
        QCOMPARE(tab.summaryLabel()->text(), QStringLiteral("sorted.dbc  —  4 messages, 4 signals"));
        QCOMPARE(tab.summaryLabel()->styleSheet(), QString());
    }

    // The five columns are: name with any multiplexing note, byte order and sign, start bit +
    // length, scaling, and then range and unit.
    void rowTexts_data()
    {
        QTest::addColumn<QString>("signalName");
        QTest::addColumn<QStringList>("columns"); // columns 1 to 5

        // (0.5,-40) becomes "× 0.5 − 40"; [0|8000] with unit rpm becomes "0 … 8000 rpm".
        QTest::newRow("negative offset, range and unit")
            << "Rpm"
            << QStringList{"Rpm", "Intel, unsigned", "0 + 16", "× 0.5 − 40", "0 … 8000 rpm"};
        // A positive offset, 2.5, is written with "+"; [0|0] with no unit leaves column 5 empty.
        QTest::newRow("multiplexor, positive offset")
            << "Mode"
            << QStringList{"Mode  — selects which signals below apply", "Intel, unsigned",
                           "16 + 8", "× 1 + 2.5", ""};
        // A zero offset is left out of column 4, and [0|0] counts as no range, so only the unit
        // "V" remains.
        QTest::newRow("multiplexed, unit only")
            << "Volts"
            << QStringList{"Volts  — only when selector = 3", "Intel, signed", "24 + 8", "× 0.1",
                           "V"};
        // @0 in the DBC line gives Motorola order and @1 gives Intel.
        QTest::newRow("motorola")
            << "Door" << QStringList{"Door", "Motorola, unsigned", "7 + 8", "× 1", ""};
        // The three VAL_ entries for Lamp replace its [0|3] range with a count.
        QTest::newRow("named states replace the range")
            << "Lamp"
            << QStringList{"Lamp", "Intel, unsigned", "8 + 2", "× 1", "3 named state(s)"};
    }

    void rowTexts()
    {
        QFETCH(QString, signalName);
        QFETCH(QStringList, columns);

        DbcTab tab;
        tab.loadFile(writeDbc("body.dbc", kBodyDbc));
        const QTreeWidgetItem *row = signalRow(tab.tree(), signalName);
        QVERIFY(row);
        for (int c = 1; c <= 5; ++c)
            QCOMPARE(row->text(c), columns.at(c - 1));
        // Column 1 is italic on signal rows only, not on their message row.
        QVERIFY(row->font(1).italic());
        QVERIFY(!row->parent()->font(1).italic());
    }

    void messageRowTexts()
    {
        DbcTab tab;
        tab.loadFile(writeDbc("body.dbc", kBodyDbc));
        // The variable is named std; it only shadows the namespace inside this function.
        const QTreeWidgetItem *std = messageRow(tab.tree(), "EngineRPM");
        const QTreeWidgetItem *ext = messageRow(tab.tree(), "BodyStatus");
        QVERIFY(std && ext);
        // 418 is 0x1A2. Standard identifiers are shown in three hex digits with an upper-case 0X.
        QCOMPARE(std->text(0), QStringLiteral("0X1A2"));
        // 2147483904 is 0x80000100: the top bit marks the message as extended and is stripped, so
        // the remaining 0x100 is shown in eight digits.
        QCOMPARE(ext->text(0), QStringLiteral("0X00000100"));
        QCOMPARE(std->text(2), QStringLiteral("11-bit"));
        QCOMPARE(ext->text(2), QStringLiteral("29-bit"));
        QCOMPARE(std->text(3), QStringLiteral("8 bytes"));
        QCOMPARE(std->text(4), QStringLiteral("3 signals"));
        QCOMPARE(ext->data(0, DbcTab::kIdRole).toUInt(), 0x100u);
        QCOMPARE(ext->data(0, DbcTab::kExtendedRole).toBool(), true);
        // Named states in ascending raw order, whatever order the file lists them in.
        QCOMPARE(signalRow(tab.tree(), "Lamp")->toolTip(5),
                 QStringLiteral("0  Off\n1  On\n2  Blink"));
    }

    // The identifiers are 0x800 extended, 0x7FF, 0x100 extended and 0x1A2. By number they run
    // 0x100, 0x1A2, 0x7FF, 0x800 whatever their width, whereas text order would give 0X00000100,
    // 0X00000800, 0X1A2, 0X7FF.
    void sortsByIdentifierNumber()
    {
        DbcTab tab;
        tab.loadFile(writeDbc("sorted.dbc", kSortDbc));
        QCOMPARE(topLevelTexts(tab.tree()),
                 (QStringList{"0X00000100", "0X1A2", "0X7FF", "0X00000800"}));
        tab.tree()->sortByColumn(0, Qt::DescendingOrder);
        QCOMPARE(topLevelTexts(tab.tree()),
                 (QStringList{"0X00000800", "0X7FF", "0X1A2", "0X00000100"}));
        // Other columns sort by text.
        tab.tree()->sortByColumn(1, Qt::AscendingOrder);
        QCOMPARE(topLevelTexts(tab.tree(), 1),
                 (QStringList{"ExtHigh", "ExtLow", "Std1A2", "StdMax"}));
        // A reload keeps the chosen sort column.
        Backend::instance()->loadDbc(writeDbc("sorted.dbc", kSortDbc));
        QCOMPARE(topLevelTexts(tab.tree(), 1),
                 (QStringList{"ExtHigh", "ExtLow", "Std1A2", "StdMax"}));
    }

    void realFileSortedByNumber()
    {
        // 365 extended and 2 standard messages.
        DbcTab tab;
        // A large real file, loaded to check the order over hundreds of rows, mixing standard and
        // extended identifiers.
        tab.loadFile(sharedDbc("gm_global_a_lowspeed_1818125.dbc"));
        QCOMPARE(tab.tree()->topLevelItemCount(), 367);
        int extended = 0;
        quint32 previous = 0;
        for (int i = 0; i < tab.tree()->topLevelItemCount(); ++i) {
            const QTreeWidgetItem *row = tab.tree()->topLevelItem(i);
            const quint32 id = row->data(0, DbcTab::kIdRole).toUInt();
            // Each kIdRole value must be at least the one before it; on failure the row's text is
            // printed.
            QVERIFY2(id >= previous, qPrintable(row->text(0)));
            // The shown hex text must read back as the stored number, for both widths of
            // identifier.
            QCOMPARE(row->text(0).toUInt(nullptr, 16), id);
            previous = id;
            extended += row->data(0, DbcTab::kExtendedRole).toBool() ? 1 : 0;
        }
        QCOMPARE(extended, 365);
    }

    // The expected messages are listed in identifier order, the tree's default order; only
    // expandedMessage is checked for being expanded and for its signal list.
    void filter_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("visibleMessages"); // sorted by identifier
        QTest::addColumn<QString>("expandedMessage");      // empty: none expected
        QTest::addColumn<QStringList>("itsVisibleSignals");

        // RPM_RELATED (118) and last_byte_roughRPM (1180) match by name and show all their
        // signals; ENGINE_DATA (514) matches only by its signal RPM.
        QTest::newRow("names, mixed case") << "mazda" << "rpm"
                                           << QStringList{"RPM_RELATED", "ENGINE_DATA",
                                                          "last_byte_roughRPM"}
                                           << "ENGINE_DATA" << QStringList{"RPM"};
        // "1a" is found inside EngineRPM's identifier text 0X1A2; a match on the message itself
        // leaves it collapsed with all its signals shown.
        QTest::newRow("identifier text") << "body" << "1a" << QStringList{"EngineRPM"}
                                         << QString() << QStringList();
        // Surrounding spaces are ignored and case does not matter, so only BodyStatus, through its
        // Lamp signal, remains.
        QTest::newRow("signal name, padded") << "body" << "  lamp " << QStringList{"BodyStatus"}
                                             << "BodyStatus" << QStringList{"Lamp"};
        QTest::newRow("no match") << "body" << "nothing" << QStringList() << QString()
                                  << QStringList();
    }

    void filter()
    {
        QFETCH(QString, file);
        QFETCH(QString, text);
        QFETCH(QStringList, visibleMessages);
        QFETCH(QString, expandedMessage);
        QFETCH(QStringList, itsVisibleSignals);

        DbcTab tab;
        tab.loadFile(file == "mazda" ? sharedDbc("mazda_2017.dbc")
                                     : writeDbc("body.dbc", kBodyDbc));
        // Setting the text is enough to filter; no other step is taken before the rows are
        // inspected.
        tab.filterEdit()->setText(text);
        QStringList shown;
        for (int i = 0; i < tab.tree()->topLevelItemCount(); ++i) {
            const QTreeWidgetItem *msg = tab.tree()->topLevelItem(i);
            if (msg->isHidden())
                continue;
            shown << msg->text(1);
            if (msg->text(1) == expandedMessage) {
                QVERIFY(msg->isExpanded());
                QCOMPARE(visibleChildren(msg), itsVisibleSignals);
            } else {
                // A message that matches shows every signal.
                QCOMPARE(visibleChildren(msg).size(), msg->childCount());
            }
        }
        QCOMPARE(shown, visibleMessages);

        // Clearing the filter must show every message and every signal again.
        tab.filterEdit()->clear();
        for (int i = 0; i < tab.tree()->topLevelItemCount(); ++i) {
            const QTreeWidgetItem *msg = tab.tree()->topLevelItem(i);
            QVERIFY(!msg->isHidden());
            QCOMPARE(visibleChildren(msg).size(), msg->childCount());
        }
    }

    // The reload through Backend rebuilds the tree, and the filter text still in the edit must be
    // applied to the new rows.
    void filterSurvivesReload()
    {
        DbcTab tab;
        tab.loadFile(writeDbc("body.dbc", kBodyDbc));
        tab.filterEdit()->setText("door");
        Backend::instance()->loadDbc(writeDbc("body.dbc", kBodyDbc));
        // "door" names no message and matches no identifier text, so only the message that owns
        // Door stays visible.
        QVERIFY(messageRow(tab.tree(), "EngineRPM")->isHidden());
        QCOMPARE(visibleChildren(messageRow(tab.tree(), "BodyStatus")), QStringList{"Door"});
    }

    void watchAndPlotFollowSelection()
    {
        DbcTab tab;
        tab.loadFile(writeDbc("body.dbc", kBodyDbc));
        QSignalSpy watch(&tab, &DbcTab::watchRequested);
        QSignalSpy plot(&tab, &DbcTab::plotRequested);

        // A message row is not a signal, so neither button is enabled.
        tab.tree()->setCurrentItem(messageRow(tab.tree(), "BodyStatus"));
        QVERIFY(!tab.watchButton()->isEnabled());
        QVERIFY(!tab.plotButton()->isEnabled());

        tab.tree()->setCurrentItem(signalRow(tab.tree(), "Lamp"));
        QVERIFY(tab.watchButton()->isEnabled());
        QVERIFY(tab.plotButton()->isEnabled());
        QTest::mouseClick(tab.plotButton(), Qt::LeftButton);
        QCOMPARE(plot.size(), 1);
        // The arguments are the identifier without its extended bit, the extended flag and the
        // signal name: 0x100, true and "Lamp" for BodyStatus.
        QCOMPARE(plot.at(0).at(0).value<uint32_t>(), 0x100u);
        QCOMPARE(plot.at(0).at(1).toBool(), true);
        QCOMPARE(plot.at(0).at(2).toString(), QStringLiteral("Lamp"));
        QTest::mouseClick(tab.watchButton(), Qt::LeftButton);
        QCOMPARE(watch.size(), 1);
        QCOMPARE(watch.at(0).at(2).toString(), QStringLiteral("Lamp"));

        tab.tree()->clearSelection();
        QVERIFY(!tab.watchButton()->isEnabled());
        // A reload rebuilds the tree and with it the selection.
        tab.tree()->setCurrentItem(signalRow(tab.tree(), "Rpm"));
        // Loading a different file through Backend rebuilds the tree and drops the selection, so
        // Watch turns off even though no one cleared it.
        Backend::instance()->loadDbc(writeDbc("sorted.dbc", kSortDbc));
        QVERIFY(!tab.watchButton()->isEnabled());
    }

    // Double-clicking a signal row requests a watch; double-clicking a message row requests
    // nothing.
    void doubleClick_data()
    {
        QTest::addColumn<QString>("messageName");
        QTest::addColumn<QString>("signalName"); // empty: double-click the message row
        QTest::addColumn<bool>("emitted");

        QTest::newRow("message row") << "EngineRPM" << QString() << false;
        QTest::newRow("signal row") << "EngineRPM" << "Rpm" << true;
    }

    void doubleClick()
    {
        QFETCH(QString, messageName);
        QFETCH(QString, signalName);
        QFETCH(bool, emitted);

        DbcTab tab;
        tab.resize(900, 400);
        tab.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tab));
        tab.loadFile(writeDbc("body.dbc", kBodyDbc));
        QTreeWidgetItem *msg = messageRow(tab.tree(), messageName);
        msg->setExpanded(true);
        QTreeWidgetItem *target = signalName.isEmpty() ? msg : signalRow(tab.tree(), signalName);
        QSignalSpy watch(&tab, &DbcTab::watchRequested);
        QSignalSpy plot(&tab, &DbcTab::plotRequested);

        // Processing events after scrolling settles the layout, so the rectangle read next is
        // where the row is actually drawn.
        tab.tree()->scrollToItem(target);
        QCoreApplication::processEvents();
        const QRect rect = tab.tree()->visualItemRect(target);
        QVERIFY(tab.tree()->itemAt(rect.center()) == target);
        QVERIFY(rect.isValid());
        // The toolkit reports a double click only on an item pressed just before.
        QSignalSpy doubleClicked(tab.tree(), &QTreeWidget::itemDoubleClicked);
        QTest::mouseClick(tab.tree()->viewport(), Qt::LeftButton, {}, rect.center());
        QTest::mouseDClick(tab.tree()->viewport(), Qt::LeftButton, {}, rect.center());
        QCOMPARE(doubleClicked.size(), 1);
        QCOMPARE(watch.size(), emitted ? 1 : 0);
        // A double click never requests a plot.
        QCOMPARE(plot.size(), 0);
        if (emitted) {
            // EngineRPM's identifier 418 = 0x1A2 is standard, so the extended flag is false.
            QCOMPARE(watch.at(0).at(0).value<uint32_t>(), 0x1A2u);
            QCOMPARE(watch.at(0).at(1).toBool(), false);
            QCOMPARE(watch.at(0).at(2).toString(), signalName);
        }
    }

    void databaseAsWritten()
    {
        DbcTab tab;
        // Two BO_ lines share identifier 5, the second separated by a tab; the summary still
        // counts 3 messages, and 5 SG_ lines give 5 signals.
        tab.loadFile(writeDbc("written.dbc", kWrittenDbc));
        // Read completely: not red; the duplicate identifier is a warning, in the tooltip.
        QCOMPARE(tab.summaryLabel()->text(),
                 QStringLiteral("written.dbc  —  3 messages, 5 signals  —  1 warning(s)"));
        QCOMPARE(tab.summaryLabel()->styleSheet(), QString());
        QVERIFY(tab.summaryLabel()->toolTip().contains(QStringLiteral("0X005")));
        // In this file the Sender / Receivers column has index 6 and Cycle has index 7.
        const int nodes = 6;
        const int cycle = 7;
        QCOMPARE(tab.tree()->headerItem()->text(nodes), QStringLiteral("Sender / Receivers"));
        // SIG_VALTYPE_ 1 marks an IEEE float and 2 an IEEE double; this replaces the
        // signed/unsigned text in column 2.
        QCOMPARE(signalRow(tab.tree(), "Temp")->text(2), QStringLiteral("Intel, IEEE float"));
        QCOMPARE(signalRow(tab.tree(), "Energy")->text(2), QStringLiteral("Motorola, IEEE double"));
        // The receivers "Gw,N1" are shown with N1 replaced by its long symbol; Energy's
        // Vector__XXX leaves the column empty.
        QCOMPARE(signalRow(tab.tree(), "Temp")->text(nodes),
                 QStringLiteral("Gw, Node_One_With_A_Long_Name"));
        QCOMPARE(signalRow(tab.tree(), "Energy")->text(nodes), QString());
        QCOMPARE(messageRow(tab.tree(), "Floats")->text(nodes),
                 QStringLiteral("Node_One_With_A_Long_Name"));
        // The cycle time is written as 2.5 in the file and keeps its fraction.
        QCOMPARE(messageRow(tab.tree(), "Floats")->text(cycle), QStringLiteral("2.5 ms"));
        // The long symbol replaces the short message name Muxed in column 1.
        QVERIFY(messageRow(tab.tree(), "Multiplexed_Message_Long"));
        // SG_MUL_VAL_ ranges 2-3 and 7-7 are shown as "2–3, 7", since a range whose two ends are
        // equal is written as one value. The tooltip follows the chain up through Sub to Mode.
        QCOMPARE(signalRow(tab.tree(), "Deep")->text(1),
                 QStringLiteral("Deep  — only when Sub is 2\u20133, 7"));
        QCOMPARE(signalRow(tab.tree(), "Sub")->text(1),
                 QStringLiteral("Sub  — only when Mode is 1; selects signals below"));
        QCOMPARE(signalRow(tab.tree(), "Deep")->toolTip(1),
                 QStringLiteral("Taken only from frames whose Mode is 1 and whose Sub is "
                                "2\u20133, 7."));
    }

    void commentsAndCycleTimes()
    {
        DbcTab tab;
        tab.loadFile(writeDbc("annotated.dbc", kAnnotatedDbc));
        // Cycle is found as the last column, not by a fixed index.
        const int cycle = tab.tree()->columnCount() - 1;
        QCOMPARE(tab.tree()->headerItem()->text(cycle), QStringLiteral("Cycle"));
        const QTreeWidgetItem *brake = messageRow(tab.tree(), "Brake");
        QVERIFY(brake);
        // BA_ gives Brake 20, shown as "20 ms". Layered has no BA_ line, and its column stays
        // empty even though BA_DEF_DEF_ sets a default of 0.
        QCOMPARE(brake->text(cycle), QStringLiteral("20 ms"));
        QCOMPARE(brake->toolTip(1), QStringLiteral("Front axle brake unit"));
        QCOMPARE(messageRow(tab.tree(), "Layered")->text(cycle), QString());
        QCOMPARE(messageRow(tab.tree(), "Layered")->toolTip(1), QString());
        // The comment's embedded newline and escaped quotes reach the tooltip as a real newline
        // and plain quotes.
        QCOMPARE(signalRow(tab.tree(), "Pressure")->toolTip(1),
                 QStringLiteral("Line pressure,\nmeasured at the \"master\" cylinder"));
        QCOMPARE(signalRow(tab.tree(), "Pressure")->text(cycle), QString());
        QCOMPARE(signalRow(tab.tree(), "Wear")->toolTip(1),
                 QStringLiteral("Taken only from frames whose Page is 1."));
        // The multiplexing notes stay as they were.
        QCOMPARE(signalRow(tab.tree(), "Wear")->text(1),
                 QStringLiteral("Wear  — only when selector = 1"));
        // Without multiplexing ranges, m<N> is a value of the message's single M signal, also
        // for a multiplexed multiplexor.
        QCOMPARE(signalRow(tab.tree(), "Deep")->toolTip(1),
                 QStringLiteral("Taken only from frames whose Top is 2."));
        QCOMPARE(signalRow(tab.tree(), "Sub")->text(1),
                 QStringLiteral("Sub  — only when selector = 1; selects signals below"));
        // The top multiplexor depends on no other signal, so it has no tooltip.
        QCOMPARE(signalRow(tab.tree(), "Top")->toolTip(1), QString());
        // The Cycle column sorts by its number; no cycle comes first.
        tab.tree()->sortByColumn(cycle, Qt::AscendingOrder);
        QCOMPARE(topLevelTexts(tab.tree(), 1),
                 (QStringList{"Layered", "Brake", "Quick", "Slow"}));
    }
};

QTEST_MAIN(TestDbcTab)
#include "tst_dbctab.moc"
