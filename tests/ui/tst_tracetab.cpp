/*
 * Exercises TraceTab through its buttons, slots and accessors, each test on a fresh Backend. The
 * areas covered are recording, the display table and its limits, display filters, loading and
 * saving trace files, and replay of a loaded file. Every dialog is replaced by the Dialogs
 * lambdas, which record each text they are given and return canned answers. The wall clock is
 * injected so that recording times are fixed. flush() pushes buffered frames into the table
 * without waiting for the tab's display timer, and tick() advances replay by one step. The tests
 * also rely on the file helpers from the shared test utility header.
 */
#include "../files/tracetestutil.h"
#include "backend.h"
#include "busnames.h"
#include "columnwidth.h"
#include "signals/dbcfile.h"
#include "theme.h"
#include "statusbarview.h"
#include "tracereader.h"
#include "tracetab.h"
#include "tracewriter.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>
#include <QMessageBox>
#include <QStatusBar>
#include <QDir>
#include <QHeaderView>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProgressDialog>
#include <QPushButton>
#include <QSaveFile>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <limits>
#include <memory>

namespace {

// The fixed wall-clock value the injected clock returns, in milliseconds. kBaseUs is the same
// instant in microseconds, so a frame built with frame(..., sinceBaseUs) is shown at sinceBaseUs
// after the recording start. For example, kHourUs + 2 * 60000000 + 3000000 + 42 is shown as
// 01:02:03.000042.
constexpr qint64 kWallClockMs = 1700000000000;
constexpr quint64 kBaseUs = quint64(kWallClockMs) * 1000;
// One hour in microseconds (3600 * 1000000). rowTexts expects 25 * kHourUs to be shown as
// 25:00:00.000000, so the time column counts hours past 24 instead of wrapping.
constexpr quint64 kHourUs = 3600000000ull;

// What the tab asked and told, in order, and the answer it gets to a question.
struct Dialogs
{
    // Every question, information, warning and unsaved-trace text, in the order the tab showed
    // them. Each carries a kind prefix so tests can compare whole strings. The path callbacks add
    // nothing here.
    QStringList shown;
    // What askYesNo returns. It is read at call time, so a test may change it between clicks.
    bool answerYes = false;
    // Returned by the save dialog, and by the open dialog while openChosen is empty. An empty
    // value stands for a cancelled dialog: saveMessages checks that nothing new is shown then.
    QString chosenPath;
    // The answer to Save / Discard / Cancel, and the file the open dialog picks when it is not
    // chosenPath.
    QMessageBox::StandardButton unsavedAnswer = QMessageBox::Cancel;
    QString openChosen;

    // The lambdas capture this and read the fields at call time, so a test can change answers
    // after setPrompts and the tab sees the new value. init() assigns a new Dialogs into the same
    // member, so the captured pointer stays valid across tests.
    TraceTab::Prompts prompts()
    {
        TraceTab::Prompts p;
        p.askYesNo = [this](const QString &title, const QString &text) {
            shown << "question: " + title + ": " + text;
            return answerYes;
        };
        p.inform = [this](const QString &title, const QString &text) { shown << "info: " + title + ": " + text; };
        p.warn = [this](const QString &title, const QString &text) { shown << "warning: " + title + ": " + text; };
        // The three arguments are ignored and nothing is added to shown, so save tests see only
        // the messages that follow the dialog.
        p.savePath = [this](const QString &, const QString &, const QString &) { return chosenPath; };
        p.openPath = [this](const QString &, const QString &) {
            return openChosen.isEmpty() ? chosenPath : openChosen;
        };
        p.askSaveDiscardCancel = [this](const QString &title, const QString &text) {
            shown << "unsaved: " + title + ": " + text;
            return unsavedAnswer;
        };
        return p;
    }
};

// Builds a frame whose length is the number of bytes given. Its timestamp is kBaseUs plus the
// offset, so frame(0x101, false, {1}, 1000) is stamped kBaseUs + 1000 and shows as
// 00:00:00.001000. Other flags stay at their defaults; tests set them afterwards, and a later
// setLength, as for remote frames, overrides the byte count.
CanMessage frame(quint32 id, bool extended, std::initializer_list<quint8> bytes, quint64 sinceBaseUs)
{
    CanMessage m;
    m.setId(id);
    m.setExtended(extended);
    m.setLength(quint8(bytes.size()));
    quint8 i = 0;
    for (quint8 b : bytes)
        m.setByteAt(i++, b);
    m.setTimestampUs(kBaseUs + sinceBaseUs);
    return m;
}

QString cell(const TraceTab &tab, int row, int col)
{
    const QTableWidgetItem *item = tab.table()->item(row, col);
    return item ? item->text() : QStringLiteral("<none>");
}

// Calls the tab's flushDisplay slot by name, synchronously. invokeMethod returns false when no
// such invokable method exists; that result is ignored here, so renaming the slot would make
// flush() silently do nothing.
void flush(TraceTab &tab)
{
    QMetaObject::invokeMethod(&tab, "flushDisplay", Qt::DirectConnection);
}

// One replay step without the real timer. replaySpeedAndEnd shows a step moves the replay clock by
// 33 ms times the speed: 330000 µs at 10x, then 3300 µs more at 0.1x.
void tick(TraceTab &tab)
{
    tab.replayControl()->tick();
}

// Returns an empty path when the file cannot be opened or the write is short. An empty byte array
// still succeeds, because writing 0 bytes returns 0; refusedFileLeavesTrace relies on that for its
// empty file.
QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        return {};
    return path;
}

// A small CSV trace with frames 0x101, 0x102, 0x103 at 1, 2 and 3 ms.
const QByteArray kThreeFrames = "Time,HostTime,Direction,CAN-ID,Name,Type,Length,Data\n"
                                "00:00:00.001000,,Rx,0X101,,2.0,1,01\n"
                                "00:00:00.002000,,Tx,0X102,,FD+BRS,2,02 02\n"
                                "00:00:00.003000,,Rx,0X00000103,,2.0,1,03\n";

// One rule spanning the single identifier. The rule comes from newRule(), so its other fields keep
// their defaults. Assigning rules leaves exactly this rule in the set.
FilterSet onlyId(quint32 id)
{
    FilterSet set;
    FilterRule rule = set.newRule();
    rule.idFrom = rule.idTo = id;
    set.rules = {rule};
    return set;
}

// The text expected each time Play or Step is pressed while the backend is measuring.
// replayGuardWhileConnected expects one such message per refused click.
const QString kReplayRefused = QStringLiteral(
    "info: Replay: Disconnect the device first.\n\nReplayed frames are shown in the same lists as live "
    "ones, so replaying while connected would mix a recording into the bus you are watching.");

// The button shows the drawn symbol (compared pixel for pixel) and no font glyph.
bool showsSymbol(const QPushButton *button, MediaIcon kind)
{
    // Both icons are rendered at 16 px and compared image to image. The isNull check keeps two
    // empty icons from counting as equal.
    const QImage shown = button->icon().pixmap(16).toImage();
    return button->text().isEmpty() && !shown.isNull()
           && shown == mediaIcon(kind).pixmap(16).toImage();
}

} // namespace

// QTest runs each private slot as a test function, in declaration order. For a function with a
// matching _data slot it runs once per data row. init() runs before every function.
class TestTraceTab : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void rowTexts();
    void fdTypeTexts_data();
    void fdTypeTexts();
    void busColumnOnlyForTwoBuses();
    void busNamesAndBusFilter();
    void nameWidensWhereThereIsRoom_data();
    void nameWidensWhereThereIsRoom();
    void recordsOnlyWhileRecording();
    void storeLimitLabel();
    void displayLimitKeepsNewestRows();
    void filterMatchingNothing();
    void clearDuringRecording();
    void startOverLoadedFile();
    void saveAndLoadBack();
    void saveMessages();
    void loadNotes();
    void damagedLineQuotedShort();
    void refusedFileLeavesTrace();
    void loadWhileRecording();
    void largeFileKeepsLast();
    void recordedTraceNotReplayable();
    void replayGuardWhileConnected();
    void playAfterLoadAppends();
    void stopShowsLoadedFrames();
    void replaySpeedAndEnd();
    void stepEnds();
    void filteredFramesStillEmitted();
    void loadProgressAndCancel();
    void failedSaveKeepsEarlierFile_data();
    void failedSaveKeepsEarlierFile();
    void cancelledSaveKeepsEarlierFile();
    void unsavedQuestionBeforeLoadAndClear_data();
    void unsavedQuestionBeforeLoadAndClear();
    void fullStoreSaysSince();
    void stopStartKeepsOneTimeBase();
    void stepHighlightsCurrentRow();

private:
    // One temporary folder shared by all functions. writeFile opens files WriteOnly, which
    // truncates them, so a name reused across tests, such as three.csv, gets fresh content.
    QTemporaryDir dir;
    Dialogs dialogs;
};

// Called by QTest before every test function and every data row. Assigning a default Dialogs
// clears the recorded texts and answers left by the previous test.
void TestTraceTab::init()
{
    dialogs = Dialogs();
}

// Covers all four combinations of the two flags. The expected text adds "+BRS" before "+ESI" after
// "FD".
void TestTraceTab::fdTypeTexts_data()
{
    QTest::addColumn<bool>("brs");
    QTest::addColumn<bool>("esi");
    QTest::addColumn<QString>("type");

    QTest::newRow("FD") << false << false << "FD";
    QTest::newRow("FD with bit-rate switch") << true << false << "FD+BRS";
    QTest::newRow("FD from an error-passive sender") << false << true << "FD+ESI";
    QTest::newRow("both flags") << true << true << "FD+BRS+ESI";
}

void TestTraceTab::fdTypeTexts()
{
    QFETCH(bool, brs);
    QFETCH(bool, esi);
    QFETCH(QString, type);

    Backend backend;
    TraceTab tab(&backend);
    tab.setWallClock([] { return kWallClockMs; });
    // Recording must be on first; recordsOnlyWhileRecording shows that frames recorded before
    // Start are dropped.
    tab.onStartStopClicked();
    CanMessage fd = frame(0x321, false, {1, 2, 3}, 10);
    fd.setFd(true);
    fd.setBrs(brs);
    fd.setEsi(esi);
    tab.recordMessage(fd, false);
    flush(tab);
    QCOMPARE(cell(tab, 0, TraceTab::ColType), type);
}

void TestTraceTab::rowTexts()
{
    Backend backend;
    TraceTab tab(&backend);
    tab.setWallClock([] { return kWallClockMs; });
    tab.onStartStopClicked();
    QCOMPARE(tab.startButton()->text(), QStringLiteral("Stop"));

    // 1 h + 2 min + 3 s + 42 µs after kBaseUs. The start took its base from the injected clock
    // (startOverLoadedFile checks that recordingBase equals kBaseUs), so this row's time reads
    // 01:02:03.000042.
    tab.recordMessage(frame(0x123, false, {0x01, 0xFF}, kHourUs + 2 * 60000000 + 3000000 + 42), false);
    CanMessage tx = frame(0x18FEF100, true, {0xAB}, 25 * kHourUs);
    // Marked as transmitted both on the message and by the second argument to recordMessage. The
    // row then reads Tx in blue.
    tx.setRx(false);
    tab.recordMessage(tx, true);
    // An error frame that also carries the FD flag. Its type cell reads ERR, not an FD text.
    CanMessage err = frame(0x5, false, {}, 25 * kHourUs + 1);
    err.setErrorFrame(true);
    err.setFd(true);
    tab.recordMessage(err, false);
    // A remote frame whose length is set to 8 after it was built. The length column shows 8 while
    // the data cell stays empty.
    CanMessage rtr = frame(0x7FF, false, {}, 0);
    rtr.setRemote(true);
    rtr.setLength(8);
    tab.recordMessage(rtr, false);
    flush(tab);

    QCOMPARE(tab.table()->rowCount(), 4);
    // Columns in model order: time, direction, id, name, type, length, data, then the bus. The bus
    // cell reads "1" for bus 0, because buses are shown counting from one. Standard ids use three
    // hex digits and extended ids eight, each after an upper-case "0X".
    const QStringList row0{"01:02:03.000042", "Rx", "0X123", "", "2.0", "2", "01 FF", "1"};
    const QStringList row1{"25:00:00.000000", "Tx", "0X18FEF100", "", "2.0", "1", "AB", "1"};
    for (int col = 0; col < TraceTab::ColumnCount; ++col) {
        QCOMPARE(cell(tab, 0, col), row0[col]);
        QCOMPARE(cell(tab, 1, col), row1[col]);
    }
    // Rx direction text is green and Tx is blue.
    QCOMPARE(tab.table()->item(0, TraceTab::ColDir)->foreground().color(), QColor("#2E7D32"));
    QCOMPARE(tab.table()->item(1, TraceTab::ColDir)->foreground().color(), QColor("#1976D2"));
    QCOMPARE(cell(tab, 2, TraceTab::ColType), QStringLiteral("ERR"));
    QCOMPARE(cell(tab, 3, TraceTab::ColType), QStringLiteral("RTR"));
    QCOMPARE(cell(tab, 3, TraceTab::ColLength), QStringLiteral("8"));
    QCOMPARE(cell(tab, 3, TraceTab::ColData), QString());
    // Format: stored frames / store limit, then how many of them the table shows.
    QCOMPARE(tab.frameCountLabel()->text(), QStringLiteral("Frames: 4 / 500000   (showing last 4)"));

    tab.onStartStopClicked();
    QCOMPARE(tab.startButton()->text(), QStringLiteral("Start"));
    QVERIFY(!tab.isRecording());
}

// Before Start, recordMessage stores and shows nothing. After Start, a frame reaches the table
// without flush(): QTRY_COMPARE turns the event loop until the tab's own display timer has fired.
void TestTraceTab::recordsOnlyWhileRecording()
{
    Backend backend;
    TraceTab tab(&backend);
    tab.recordMessage(frame(1, false, {}, 0), false);
    flush(tab);
    QCOMPARE(tab.traceStore().size(), 0);
    QCOMPARE(tab.table()->rowCount(), 0);
    // The display timer flushes on its own.
    tab.setWallClock([] { return kWallClockMs; });
    tab.onStartStopClicked();
    tab.recordMessage(frame(1, false, {}, 0), false);
    QTRY_COMPARE(tab.table()->rowCount(), 1);
}

void TestTraceTab::storeLimitLabel()
{
    Backend backend;
    TraceTab tab(&backend);
    tab.setWallClock([] { return kWallClockMs; });
    tab.onStartStopClicked();
    // 500001 frames into a 500000-frame store push out the first one (time 0), so the oldest kept
    // frame is at 1 µs. The table holds only the newest 10000 rows, from frame 490001 to 500000. n
    // & 0x7FF keeps each id within 11 bits.
    for (quint32 n = 0; n < 500001; ++n)
        tab.recordMessage(frame(n & 0x7FF, false, {}, n), false);
    flush(tab);
    QCOMPARE(tab.traceStore().size(), 500000);
    QCOMPARE(tab.traceStore().entries().front().time, quint64(1));
    QCOMPARE(tab.table()->rowCount(), 10000);
    QCOMPARE(tab.frameCountLabel()->text(), QStringLiteral("Frames: 500000 / 500000   (showing last 10000)"));
    QCOMPARE(cell(tab, 9999, TraceTab::ColTime), traceTimeText(500000));
    QCOMPARE(cell(tab, 0, TraceTab::ColTime), traceTimeText(490001));
}

// 6000 rows are shown after the first flush. 14000 more make 20000, and the table keeps the newest
// 10000, times 10000 to 19999 µs. Adding 500 more shifts both ends by 500, to 10500 and 20499.
void TestTraceTab::displayLimitKeepsNewestRows()
{
    Backend backend;
    TraceTab tab(&backend);
    tab.setWallClock([] { return kWallClockMs; });
    tab.onStartStopClicked();
    // Two flushes: the second pushes the oldest rows off the top.
    for (quint32 n = 0; n < 6000; ++n)
        tab.recordMessage(frame(1, false, {}, n), false);
    flush(tab);
    for (quint32 n = 6000; n < 20000; ++n)
        tab.recordMessage(frame(1, false, {}, n), false);
    flush(tab);
    QCOMPARE(tab.table()->rowCount(), 10000);
    QCOMPARE(cell(tab, 0, TraceTab::ColTime), QStringLiteral("00:00:00.010000"));
    QCOMPARE(cell(tab, 9999, TraceTab::ColTime), QStringLiteral("00:00:00.019999"));

    for (quint32 n = 20000; n < 20500; ++n)
        tab.recordMessage(frame(1, false, {}, n), false);
    flush(tab);
    QCOMPARE(tab.table()->rowCount(), 10000);
    QCOMPARE(cell(tab, 0, TraceTab::ColTime), QStringLiteral("00:00:00.010500"));
    QCOMPARE(cell(tab, 9999, TraceTab::ColTime), QStringLiteral("00:00:00.020499"));
}

// Ids cycle over 0x100 to 0x103, giving 25 frames each. Setting a display filter rebuilds the
// table straight from the store and leaves the store's 100 frames alone. While a filter is on, the
// label adds a second line; an empty FilterSet removes the filter, bringing back all 100 rows and
// the one-line label.
void TestTraceTab::filterMatchingNothing()
{
    Backend backend;
    TraceTab tab(&backend);
    tab.setWallClock([] { return kWallClockMs; });
    tab.onStartStopClicked();
    for (quint32 n = 0; n < 100; ++n)
        tab.recordMessage(frame(0x100 + (n % 4), false, {}, n), false);
    flush(tab);
    QCOMPARE(tab.table()->rowCount(), 100);
    backend.setDisplayFilter(onlyId(0x7FF));
    // Rebuilt at once, no flush needed.
    QCOMPARE(tab.table()->rowCount(), 0);
    QCOMPARE(tab.traceStore().size(), 100);
    QCOMPARE(tab.frameCountLabel()->text(),
             QString::fromUtf8("Frames: 100 / 500000   (showing last 0)\n[display filter on \u2014 rows hidden, "
                               "none discarded]"));
    // A filter that shows one identifier of four.
    backend.setDisplayFilter(onlyId(0x102));
    QCOMPARE(tab.table()->rowCount(), 25);
    for (int r = 0; r < 25; ++r)
        QCOMPARE(cell(tab, r, TraceTab::ColId), QStringLiteral("0X102"));
    backend.setDisplayFilter(FilterSet());
    QCOMPARE(tab.table()->rowCount(), 100);
    QCOMPARE(tab.frameCountLabel()->text(), QStringLiteral("Frames: 100 / 500000   (showing last 100)"));
}

// Clear empties the store, the table and the count but keeps recording. The next frame, at 7 µs,
// still reads 00:00:00.000007, so the time base is unchanged while the recording runs.
void TestTraceTab::clearDuringRecording()
{
    Backend backend;
    TraceTab tab(&backend);
    tab.setWallClock([] { return kWallClockMs; });
    tab.onStartStopClicked();
    for (quint32 n = 0; n < 5; ++n)
        tab.recordMessage(frame(1, false, {}, n), false);
    flush(tab);
    tab.clear();
    QCOMPARE(tab.table()->rowCount(), 0);
    QCOMPARE(tab.frameCountLabel()->text(), QStringLiteral("Frames: 0 / 500000   (showing last 0)"));
    QVERIFY(tab.isRecording());
    tab.recordMessage(frame(2, false, {}, 7), false);
    flush(tab);
    QCOMPARE(tab.table()->rowCount(), 1);
    QCOMPARE(cell(tab, 0, TraceTab::ColId), QStringLiteral("0X002"));
    QCOMPARE(cell(tab, 0, TraceTab::ColTime), QStringLiteral("00:00:00.000007"));
}

// Starting over a loaded file asks first. No leaves the file, its three frames and its name. Yes
// discards them, starts recording with the base taken from the wall clock, and disables Play
// because a recording cannot be replayed.
void TestTraceTab::startOverLoadedFile()
{
    Backend backend;
    TraceTab tab(&backend);
    tab.setPrompts(dialogs.prompts());
    tab.setWallClock([] { return kWallClockMs; });
    QVERIFY(tab.loadTrace(writeFile(dir, "three.csv", kThreeFrames)).ok);

    dialogs.answerYes = false;
    tab.onStartStopClicked();
    QCOMPARE(dialogs.shown, QStringList{"question: Start Recording: three.csv is open. Starting a recording "
                                        "discards it.\n\nStart anyway?"});
    QVERIFY(!tab.isRecording());
    QCOMPARE(tab.traceStore().size(), 3);
    QCOMPARE(tab.loadedFileName(), QStringLiteral("three.csv"));

    dialogs.answerYes = true;
    tab.onStartStopClicked();
    QVERIFY(tab.isRecording());
    QCOMPARE(tab.traceStore().size(), 0);
    QCOMPARE(tab.table()->rowCount(), 0);
    QVERIFY(tab.loadedFileName().isEmpty());
    QVERIFY(!tab.playPauseButton()->isEnabled());
    QCOMPARE(tab.traceStore().recordingBase(), kBaseUs);

    // Stopping and starting again without a file asks nothing and keeps the frames.
    tab.recordMessage(frame(1, false, {}, 1), false);
    // Stop and Start with no file loaded ask nothing, so only the two earlier questions are in
    // shown, and the recorded frame stays.
    tab.onStartStopClicked();
    tab.onStartStopClicked();
    QCOMPARE(dialogs.shown.size(), 2);
    QCOMPARE(tab.traceStore().size(), 1);
}

// Saves a varied recording and loads it back. It covers standard and extended ids, a 64-byte FD
// frame with BRS and a host time, a remote frame of length 5, an error frame, Rx/Tx alternating,
// and times past 24 hours. Loading through the open dialog reuses chosenPath, because openChosen
// is empty.
void TestTraceTab::saveAndLoadBack()
{
    Backend backend;
    TraceTab tab(&backend);
    tab.setPrompts(dialogs.prompts());
    tab.setWallClock([] { return kWallClockMs; });
    tab.onStartStopClicked();
    QList<CanMessage> sent;
    sent << frame(0x000, false, {0xC1, 0x0A, 0xEC}, 0) << frame(0x5, true, {0x0F}, 221036)
         << frame(0x1FFFFFFF, true, {1, 2, 3, 4, 5, 6, 7, 8}, 26 * kHourUs + 5);
    CanMessage fd = frame(0x7FF, false, {}, 26 * kHourUs + 6);
    fd.setFd(true);
    fd.setBrs(true);
    fd.setLength(64);
    for (quint8 i = 0; i < 64; ++i)
        fd.setByteAt(i, quint8(i * 3));
    fd.setHostTimestampUs(kBaseUs + 26 * kHourUs + 9);
    sent << fd;
    CanMessage rtr = frame(0x18DAF110, true, {}, 26 * kHourUs + 7);
    rtr.setRemote(true);
    rtr.setLength(5);
    sent << rtr;
    CanMessage err = frame(0x0, false, {0x04, 0x00}, 26 * kHourUs + 8);
    err.setErrorFrame(true);
    sent << err;
    for (int i = 0; i < sent.size(); ++i) {
        CanMessage m = sent[i];
        m.setRx(i % 2 == 0);
        tab.recordMessage(m, i % 2 == 1);
    }
    tab.onStartStopClicked();
    // Copied before saving, since clear() and the load replace the store's contents.
    const std::deque<TraceEntry> recorded = tab.traceStore().entries();
    QCOMPARE(int(recorded.size()), sent.size());

    dialogs.chosenPath = dir.filePath("saved.csv");
    tab.onSaveClicked();
    QCOMPARE(dialogs.shown.last(), "info: Save Trace: Saved 6 frames to:\n" + dialogs.chosenPath);

    tab.clear();
    QCOMPARE(tab.traceStore().size(), 0);
    tab.onLoadClicked();
    QCOMPARE(dialogs.shown.last(), QStringLiteral("info: Load Trace: Read 6 frames from saved.csv as Orvalink trace CSV."));
    QVERIFY(sameEntries(QList<TraceEntry>(tab.traceStore().entries().begin(), tab.traceStore().entries().end()),
                        QList<TraceEntry>(recorded.begin(), recorded.end())));
    // Entry 3 is the FD frame. Its host time kBaseUs + 26 h + 9 µs comes back relative to the
    // base, as 26 h + 9 µs, and a loaded trace has a recording base of 0.
    QCOMPARE(tab.traceStore().entries()[3].hostTime, 26 * kHourUs + 9);
    QCOMPARE(tab.table()->rowCount(), 6);
    QCOMPARE(tab.traceStore().recordingBase(), quint64(0));
}

// An empty trace is refused with an information message, and no file is created at the chosen
// path.
void TestTraceTab::saveMessages()
{
    Backend backend;
    TraceTab tab(&backend);
    tab.setPrompts(dialogs.prompts());
    dialogs.chosenPath = dir.filePath("never.csv");
    tab.onSaveClicked();
    QCOMPARE(dialogs.shown, QStringList{"info: Save Trace: Trace is empty."});
    QVERIFY(!QFile::exists(dialogs.chosenPath));

    tab.setWallClock([] { return kWallClockMs; });
    tab.onStartStopClicked();
    tab.recordMessage(frame(1, false, {}, 0), false);
    // Calling saveTrace directly, with a path whose folders do not exist, returns a warning
    // Outcome with ok false and shows no dialog.
    const QString unwritable = dir.filePath("missing/dir/t.csv");
    const TraceTab::Outcome failed = tab.saveTrace(unwritable);
    QVERIFY(!failed.ok);
    QVERIFY(failed.warning);
    QCOMPARE(failed.text, "Cannot open file:\n" + unwritable);

    // Cancelling the dialog does nothing.
    dialogs.chosenPath.clear();
    const int before = dialogs.shown.size();
    tab.onSaveClicked();
    QCOMPARE(dialogs.shown.size(), before);

    // At the store limit the message says the oldest frames were dropped.
    for (quint32 n = 0; n < 500000; ++n)
        tab.recordMessage(frame(n & 0x7FF, false, {}, n), false);
    const QString full = dir.filePath("full.csv");
    const TraceTab::Outcome saved = tab.saveTrace(full);
    QVERIFY(saved.ok);
    QCOMPARE(saved.text, QString::fromUtf8("Saved 500000 frames to:\n") + full
                             + QString::fromUtf8("\n\nThe capture reached the 500000-frame limit, so this is the "
                                                 "most recent 500000 frames \u2014 earlier ones were dropped as "
                                                 "it ran."));
}

// A .trc file whose header sets version 2.1. The status line and the event line count as
// non-frames. The fourth line is quoted as unreadable, leaving frames 0x100 and 0x300. The filter
// was set before the load, so only the 0x300 row shows and the message adds its filter paragraph.
void TestTraceTab::loadNotes()
{
    Backend backend;
    TraceTab tab(&backend);
    const QString path =
        writeFile(dir, "notes.trc",
                  ";$FILEVERSION=2.1\n;$COLUMNS=N,O,T,B,I,d,R,L,D\n"
                  " 1 0.100 DT 1 0100 Rx - 1 11\n"
                  " 2 0.200 ST 1 Rx - - 00 00 00 08\n"
                  " 3 0.300 EV 1 user event\n"
                  " 4 0.400 DT 1 0200 Rx - 1 1\n"
                  " 5 0.500 DT 1 0300 Rx - 1 33\n");
    backend.setDisplayFilter(onlyId(0x300));
    const TraceTab::Outcome outcome = tab.loadTrace(path);
    QVERIFY(outcome.ok);
    QCOMPARE(outcome.text,
             QString::fromUtf8("Read 2 frames from notes.trc as PCAN trace 2.1.\n\n"
                               "2 line(s) were not frames and were left out: hardware status changes, user "
                               "events.\n\n"
                               "1 line(s) could not be read. The first was:\n  4 0.400 DT 1 0200 Rx - 1 1\n\n"
                               "A display filter is on, so most of these rows are hidden. All 2 frames were read "
                               "\u2014 use View > Show All Frames to see them."));
    QCOMPARE(tab.table()->rowCount(), 1);
    QCOMPARE(cell(tab, 0, TraceTab::ColId), QStringLiteral("0X300"));
}

void TestTraceTab::damagedLineQuotedShort()
{
    // A trace cut off by a crash: its last "line" is a megabyte of NULs. The message quotes
    // the first 120 characters of it, not the megabyte.
    Backend backend;
    TraceTab tab(&backend);
    // 1 << 20 is 1048576 NUL bytes with no newline, so they form one last line after the three
    // good frames. The quote keeps its first 120 characters and adds an ellipsis (U+2026).
    const QByteArray nuls(1 << 20, '\0');
    const TraceTab::Outcome outcome = tab.loadTrace(writeFile(dir, "crashed.csv", kThreeFrames + nuls));
    QVERIFY(outcome.ok);
    const QString head = QStringLiteral("Read 3 frames from crashed.csv as Orvalink trace CSV.\n\n"
                                        "1 line(s) could not be read. The first was:\n  ");
    QVERIFY(outcome.text.startsWith(head));
    QCOMPARE(outcome.text.mid(head.size()), QString(120, QChar(0)) + QChar(0x2026));
}

// Four contents are written in turn to bad.csv, and each is refused with a warning. Store, file
// name, row count and the replay position of 1 stay as the good file left them. The third content
// is the kind loadNotes reads from a .trc name. The last one, empty, gives the "is empty" warning.
void TestTraceTab::refusedFileLeavesTrace()
{
    Backend backend;
    TraceTab tab(&backend);
    tab.setPrompts(dialogs.prompts());
    QVERIFY(tab.loadTrace(writeFile(dir, "good.csv", kThreeFrames)).ok);
    tab.stepForwardButton()->click();
    // The event loop turns while a file is read, so the display flush shows the stepped frame.
    flush(tab);
    const int rowsBefore = tab.table()->rowCount();
    const QStringList blf{"LOGG", "date x\n", ";$FILEVERSION=2.1\n 1 0.1 DT 1 0100 Rx - 1 11\n", ""};
    for (const QString &bytes : blf) {
        dialogs.chosenPath = writeFile(dir, "bad.csv", bytes.toLatin1());
        tab.onLoadClicked();
        QVERIFY(dialogs.shown.last().startsWith("warning: Load Trace: "));
        QCOMPARE(tab.traceStore().size(), 3);
        QCOMPARE(tab.loadedFileName(), QStringLiteral("good.csv"));
        QCOMPARE(tab.table()->rowCount(), rowsBefore);
        QCOMPARE(tab.replayState().position(), 1);
    }
    QCOMPARE(dialogs.shown.last(), QStringLiteral("warning: Load Trace: bad.csv is empty."));
}

// While recording, Load only informs. The recorded frame stays and no file name is set, even
// though a file was chosen.
void TestTraceTab::loadWhileRecording()
{
    Backend backend;
    TraceTab tab(&backend);
    tab.setPrompts(dialogs.prompts());
    tab.setWallClock([] { return kWallClockMs; });
    tab.onStartStopClicked();
    tab.recordMessage(frame(1, false, {}, 0), false);
    dialogs.chosenPath = writeFile(dir, "three.csv", kThreeFrames);
    tab.onLoadClicked();
    QCOMPARE(dialogs.shown, QStringList{QString::fromUtf8("info: Load Trace: Stop the recording first \u2014 a file "
                                                          "cannot be opened over a capture that is still running.")});
    QCOMPARE(tab.traceStore().size(), 1);
    QVERIFY(tab.loadedFileName().isEmpty());
}

// 600000 entries with byte quint8(n), which wraps every 256. The load keeps the newest 500000,
// from time 100000 to 599999, starts replay at 0 of 500000, and shows the last 10000 rows.
void TestTraceTab::largeFileKeepsLast()
{
    std::deque<TraceEntry> frames;
    for (quint32 n = 0; n < 600000; ++n)
        frames.push_back(makeEntry(n, n & 0x7FF, Std, {quint8(n)}));
    const QString path = dir.filePath("large.csv");
    QVERIFY(writeCsvTrace(path, frames).ok());

    Backend backend;
    TraceTab tab(&backend);
    const TraceTab::Outcome outcome = tab.loadTrace(path);
    QVERIFY(outcome.ok);
    QCOMPARE(outcome.text, QStringLiteral("Read 500000 frames from large.csv as Orvalink trace CSV.\n\nThe file holds "
                                          "600000 frames, more than the 500000-frame store, so the most recent "
                                          "500000 are kept and the oldest 100000 were left out."));
    QCOMPARE(tab.traceStore().size(), 500000);
    QCOMPARE(tab.traceStore().entries().front().time, quint64(100000));
    QCOMPARE(tab.traceStore().entries().back().time, quint64(599999));
    QCOMPARE(tab.replayLabel()->text(), QStringLiteral("Replay 0 / 500000"));
    QCOMPARE(tab.table()->rowCount(), 10000);
}

// After a recording stops, every replay control is disabled and the replay label is empty.
// Invoking the slots by name goes past the disabled buttons, and even then the play slot, the step
// slot and a tick emit no replayFrame.
void TestTraceTab::recordedTraceNotReplayable()
{
    Backend backend;
    TraceTab tab(&backend);
    tab.setWallClock([] { return kWallClockMs; });
    tab.onStartStopClicked();
    tab.recordMessage(frame(1, false, {}, 0), false);
    tab.onStartStopClicked();
    for (QWidget *w : {static_cast<QWidget *>(tab.playPauseButton()), static_cast<QWidget *>(tab.stopButton()),
                       static_cast<QWidget *>(tab.stepForwardButton()), static_cast<QWidget *>(tab.stepBackButton()),
                       static_cast<QWidget *>(tab.speedList())})
        QVERIFY(!w->isEnabled());
    QVERIFY(tab.replayLabel()->text().isEmpty());
    QSignalSpy replayed(&tab, &TraceTab::replayFrame);
    QMetaObject::invokeMethod(&tab, "onPlayPauseClicked", Qt::DirectConnection);
    QMetaObject::invokeMethod(&tab, "onStepForwardClicked", Qt::DirectConnection);
    tick(tab);
    QCOMPARE(replayed.count(), 0);
}

// While the backend measures, Play is refused with kReplayRefused and Step gives a second copy of
// it. Neither emits a frame or moves the position. Stop is still allowed and asks nothing.
void TestTraceTab::replayGuardWhileConnected()
{
    Backend backend;
    TraceTab tab(&backend);
    tab.setPrompts(dialogs.prompts());
    QVERIFY(tab.loadTrace(writeFile(dir, "three.csv", kThreeFrames)).ok);
    QSignalSpy replayed(&tab, &TraceTab::replayFrame);
    QVERIFY(backend.startMeasurement());

    tab.playPauseButton()->click();
    QCOMPARE(dialogs.shown, QStringList{kReplayRefused});
    QVERIFY(!tab.replayState().isPlaying());
    QVERIFY(!tab.playbackTimer()->isActive());
    tab.stepForwardButton()->click();
    QCOMPARE(dialogs.shown.size(), 2);
    QCOMPARE(replayed.count(), 0);
    QCOMPARE(tab.replayState().position(), 0);

    // Stop works regardless.
    tab.stopButton()->click();
    QCOMPARE(dialogs.shown.size(), 2);
    QCOMPARE(tab.table()->rowCount(), 3);

    // Once measurement stops, Play works and the button shows the Pause symbol.
    backend.stopMeasurement();
    tab.playPauseButton()->click();
    QVERIFY(tab.replayState().isPlaying());
    QVERIFY(showsSymbol(tab.playPauseButton(), MediaIcon::Pause));

    // Connecting while a replay plays pauses it where it is.
    QVERIFY(tab.playbackTimer()->isActive());
    // No tick ran before this, so the position is still 0 when starting measurement pauses the
    // replay and stops the timer.
    QVERIFY(backend.startMeasurement());
    QVERIFY(!tab.replayState().isPlaying());
    QVERIFY(!tab.playbackTimer()->isActive());
    QVERIFY(showsSymbol(tab.playPauseButton(), MediaIcon::Play));
    QCOMPARE(tab.replayState().position(), 0);
    backend.stopMeasurement();
}

// After a load, the table shows the three loaded rows and replay starts at 0 of 3. Frames replayed
// by a tick are appended after those rows, and reaching the end stops play and its timer.
void TestTraceTab::playAfterLoadAppends()
{
    Backend backend;
    TraceTab tab(&backend);
    QVERIFY(tab.loadTrace(writeFile(dir, "three.csv", kThreeFrames)).ok);
    QCOMPARE(tab.table()->rowCount(), 3);
    QCOMPARE(tab.replayLabel()->text(), QStringLiteral("Replay 0 / 3"));
    QSignalSpy replayed(&tab, &TraceTab::replayFrame);

    tab.playPauseButton()->click();
    QVERIFY(tab.playbackTimer()->isActive());
    tick(tab); // 1 ms + 33 ms passes all three
    QCOMPARE(replayed.count(), 3);
    QVERIFY(!tab.replayState().isPlaying());
    QVERIFY(!tab.playbackTimer()->isActive());
    QVERIFY(showsSymbol(tab.playPauseButton(), MediaIcon::Play));
    flush(tab);
    QCOMPARE(tab.table()->rowCount(), 6);
    QCOMPARE(cell(tab, 3, TraceTab::ColId), QStringLiteral("0X101"));
    QCOMPARE(tab.replayLabel()->text(), QStringLiteral("Replay 3 / 3"));

    // The replayed frames keep the file's own times (2000 µs) and carry no host time. Direction,
    // FD and BRS come from the file's Direction and Type columns. The eight-digit 0X00000103 id
    // comes back as extended, although it fits in 11 bits.
    const CanMessage second = replayed.at(1).at(0).value<CanMessage>();
    QCOMPARE(second.id(), 0x102u);
    QVERIFY(!second.isRx());
    QVERIFY(second.isFd() && second.isBrs() && !second.isExtended());
    QCOMPARE(second.length(), quint8(2));
    QCOMPARE(second.byteAt(1), quint8(2));
    QCOMPARE(second.timestampUs(), quint64(2000));
    QCOMPARE(second.hostTimestampUs(), quint64(0));
    QVERIFY(replayed.at(2).at(0).value<CanMessage>().isExtended());

    // Play at the end rewinds: the table starts empty.
    tab.playPauseButton()->click();
    QCOMPARE(tab.table()->rowCount(), 0);
    QCOMPARE(tab.replayState().position(), 0);
    QVERIFY(tab.replayState().isPlaying());
    // Pause and resume keep the position.
    tab.playPauseButton()->click();
    QVERIFY(!tab.replayState().isPlaying());
}

// Two steps emit two frames and append them after the three loaded rows. The replay clock stands
// at 2000 µs, the time of the second frame.
void TestTraceTab::stopShowsLoadedFrames()
{
    Backend backend;
    TraceTab tab(&backend);
    QVERIFY(tab.loadTrace(writeFile(dir, "three.csv", kThreeFrames)).ok);
    QSignalSpy replayed(&tab, &TraceTab::replayFrame);
    tab.stepForwardButton()->click();
    tab.stepForwardButton()->click();
    flush(tab);
    QCOMPARE(replayed.count(), 2);
    QCOMPARE(tab.table()->rowCount(), 5); // the loaded three, then the two replayed
    QCOMPARE(cell(tab, 4, TraceTab::ColId), QStringLiteral("0X102"));
    QCOMPARE(tab.replayState().clock(), quint64(2000));
    // Stepping back shows only what is still replayed and emits nothing.
    tab.stepBackButton()->click();
    QCOMPARE(tab.table()->rowCount(), 1);
    QCOMPARE(cell(tab, 0, TraceTab::ColId), QStringLiteral("0X101"));
    QCOMPARE(replayed.count(), 2);
    QCOMPARE(tab.replayLabel()->text(), QStringLiteral("Replay 1 / 3"));

    // Stop returns to the first frame with every loaded frame shown again, as after the load.
    tab.stopButton()->click();
    QCOMPARE(tab.table()->rowCount(), 3);
    QCOMPARE(cell(tab, 0, TraceTab::ColId), QStringLiteral("0X101"));
    QCOMPARE(cell(tab, 2, TraceTab::ColId), QStringLiteral("0X00000103"));
    QCOMPARE(tab.frameCountLabel()->text(), QStringLiteral("Frames: 3 / 500000   (showing last 3)"));
    QCOMPARE(tab.replayLabel()->text(), QStringLiteral("Replay 0 / 3"));

    // Also when stopped in the middle of playing.
    tab.playPauseButton()->click();
    tick(tab);
    QVERIFY(tab.replayState().position() > 0);
    tab.playPauseButton()->click();
    tab.stepBackButton()->click();
    tab.stopButton()->click();
    QCOMPARE(tab.table()->rowCount(), 3);
    QCOMPARE(tab.replayState().position(), 0);
    QCOMPARE(replayed.count(), 5);
}

// Twenty zero-length frames at 0, 100, ..., 1900 ms, named paced.csv.
void TestTraceTab::replaySpeedAndEnd()
{
    QByteArray csv = "Time,HostTime,Direction,CAN-ID,Name,Type,Length,Data\n";
    // One frame every 100 ms for 2 s.
    for (int i = 0; i < 20; ++i)
        csv += traceTimeText(quint64(i) * 100000).toLatin1() + ",,Rx,0X100,,2.0,0,\n";
    Backend backend;
    TraceTab tab(&backend);
    QVERIFY(tab.loadTrace(writeFile(dir, "paced.csv", csv)).ok);
    tab.speedList()->setCurrentText(QStringLiteral("10x"));
    QSignalSpy replayed(&tab, &TraceTab::replayFrame);
    tab.playPauseButton()->click();
    // At 10x one step moves the clock 330000 µs, passing the frames at 0, 100, 200 and 300 ms. At
    // 0.1x the next step adds only 3300 µs, reaching 333300, short of the frame at 400 ms.
    tick(tab);
    QCOMPARE(tab.replayState().clock(), quint64(330000));
    QCOMPARE(replayed.count(), 4); // 0, 100, 200 and 300 ms
    tab.speedList()->setCurrentText(QStringLiteral("0.1x"));
    tick(tab);
    QCOMPARE(tab.replayState().clock(), quint64(333300));
    QCOMPARE(replayed.count(), 4);
    // The real timer plays the rest; it stops by itself at the end.
    tab.speedList()->setCurrentText(QStringLiteral("10x"));
    QTRY_COMPARE(replayed.count(), 20);
    QTRY_VERIFY(!tab.playbackTimer()->isActive());
    QVERIFY(!tab.replayState().isPlaying());
}

// Step Back at position 0 does nothing and keeps the three loaded rows. After three steps forward
// a fourth emits nothing, and the label stays at 3 / 3.
void TestTraceTab::stepEnds()
{
    Backend backend;
    TraceTab tab(&backend);
    QVERIFY(tab.loadTrace(writeFile(dir, "three.csv", kThreeFrames)).ok);
    QSignalSpy replayed(&tab, &TraceTab::replayFrame);
    tab.stepBackButton()->click(); // at 0: nothing
    QCOMPARE(tab.replayState().position(), 0);
    QCOMPARE(tab.table()->rowCount(), 3);
    for (int i = 0; i < 3; ++i)
        tab.stepForwardButton()->click();
    QCOMPARE(replayed.count(), 3);
    tab.stepForwardButton()->click(); // at the end: nothing
    QCOMPARE(replayed.count(), 3);
    QCOMPARE(tab.replayLabel()->text(), QStringLiteral("Replay 3 / 3"));
}

// With a filter for 0x102, only that row shows. Stop and then Play leave the loaded 0x102 row. The
// tick still emits all three frames, since the filter only decides which replayed ones get a row,
// so one row is added.
void TestTraceTab::filteredFramesStillEmitted()
{
    Backend backend;
    TraceTab tab(&backend);
    QVERIFY(tab.loadTrace(writeFile(dir, "three.csv", kThreeFrames)).ok);
    backend.setDisplayFilter(onlyId(0x102));
    QCOMPARE(tab.table()->rowCount(), 1);
    tab.stopButton()->click();
    QSignalSpy replayed(&tab, &TraceTab::replayFrame);
    tab.playPauseButton()->click();
    QCOMPARE(tab.table()->rowCount(), 1); // the loaded 0x102, shown again after the stop
    tick(tab);
    flush(tab);
    QCOMPARE(replayed.count(), 3);
    QCOMPARE(tab.table()->rowCount(), 2);
    QCOMPARE(cell(tab, 1, TraceTab::ColId), QStringLiteral("0X102"));
}

// One row per action and answer. When the action goes ahead, clear leaves 0 frames and load leaves
// the 3 frames of three.csv. Cancel, or a cancelled save dialog, keeps the 2 recorded frames. A
// file is written only for Save with a path chosen.
void TestTraceTab::unsavedQuestionBeforeLoadAndClear_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("savePathChosen");
    QTest::addColumn<int>("framesAfter");
    QTest::addColumn<bool>("written");
    for (const char *action : {"clear", "load"}) {
        const int replaced = QByteArray(action) == "clear" ? 0 : 3;
        const QString a = QString::fromLatin1(action);
        QTest::newRow(qPrintable(a + ", save")) << a << int(QMessageBox::Save) << true << replaced << true;
        QTest::newRow(qPrintable(a + ", save dialog cancelled"))
            << a << int(QMessageBox::Save) << false << 2 << false;
        QTest::newRow(qPrintable(a + ", discard")) << a << int(QMessageBox::Discard) << true << replaced << false;
        QTest::newRow(qPrintable(a + ", cancel")) << a << int(QMessageBox::Cancel) << true << 2 << false;
    }
}

void TestTraceTab::unsavedQuestionBeforeLoadAndClear()
{
    QFETCH(QString, action);
    QFETCH(int, answer);
    QFETCH(bool, savePathChosen);
    QFETCH(int, framesAfter);
    QFETCH(bool, written);
    Backend backend;
    TraceTab tab(&backend);
    dialogs.unsavedAnswer = QMessageBox::StandardButton(answer);
    // The save file is named after the data tag, so rows sharing dir never find each other's
    // files. openChosen supplies the file to open, so chosenPath serves only as the save target.
    dialogs.chosenPath = savePathChosen ? dir.filePath("kept-" + QString(QTest::currentDataTag()) + ".csv")
                                        : QString();
    dialogs.openChosen = writeFile(dir, "three.csv", kThreeFrames);
    tab.setPrompts(dialogs.prompts());
    tab.setWallClock([] { return kWallClockMs; });
    tab.onStartStopClicked();
    tab.recordMessage(frame(0x10, false, {1}, 1000), false);
    tab.recordMessage(frame(0x11, false, {2}, 2000), false);
    tab.onStartStopClicked();

    const QString verb = action == QLatin1String("clear") ? QStringLiteral("clearing the trace")
                                                           : QStringLiteral("loading another file");
    QPushButton *button = nullptr;
    // The Clear or Load... button is found by its text and clicked like a user would, so the
    // question comes from the button's own handler.
    for (QPushButton *b : tab.findChildren<QPushButton *>()) {
        if (b->text() == (action == QLatin1String("clear") ? QStringLiteral("Clear")
                                                           : QStringLiteral("Load...")))
            button = b;
    }
    QVERIFY(button);
    button->click();
    QVERIFY(!dialogs.shown.isEmpty());
    QCOMPARE(dialogs.shown.first(), "unsaved: Unsaved Trace: The trace holds 2 frames recorded since it "
                                    "was last saved.\n\nSave them before " + verb + "?");
    QCOMPARE(tab.traceStore().size(), qint64(framesAfter));
    QCOMPARE(!dialogs.chosenPath.isEmpty() && QFile::exists(dialogs.chosenPath), written);
    if (written)
        QCOMPARE(readTraceFile(dialogs.chosenPath).frames.size(), 2);

    // With nothing unsaved, nothing is asked.
    const qsizetype asked = dialogs.shown.size();
    if (tab.unsavedFrameCount() == 0) {
        button->click();
        QVERIFY(std::none_of(dialogs.shown.cbegin() + asked, dialogs.shown.cend(),
                             [](const QString &s) { return s.startsWith("unsaved:"); }));
    }
}

// Filling the store exactly to the limit drops nothing: the notice stays hidden, the since text is
// empty and nothing is logged.
void TestTraceTab::fullStoreSaysSince()
{
    Backend backend;
    TraceTab tab(&backend);
    qint64 wallMs = kWallClockMs;
    tab.setWallClock([&wallMs] { return wallMs; });
    QSignalSpy logged(&backend, &Backend::onLogMessage);
    tab.onStartStopClicked();
    for (quint32 n = 0; n < TraceStore::kStoreLimit; ++n)
        tab.recordMessage(frame(n & 0x7FF, false, {}, n), false);
    QVERIFY(tab.dropNoticeLabel()->isHidden());
    QVERIFY(tab.droppedSinceText().isEmpty());
    QCOMPARE(logged.size(), 0);

    // The first frame beyond the limit pushes the oldest out: from then on the tab says so.
    wallMs = kWallClockMs + 65 * 60 * 1000;
    // The first frame past the limit is recorded 65 minutes after start. The since text is the
    // wall clock at that drop, formatted HH:mm:ss. The expected value uses the same local-time
    // conversion, so the test holds in any time zone.
    tab.recordMessages({frame(1, false, {}, 600000)}, false);
    const QString since =
        QDateTime::fromMSecsSinceEpoch(kWallClockMs + 65 * 60 * 1000).toString("HH:mm:ss");
    QCOMPARE(tab.droppedSinceText(), since);
    QVERIFY(!tab.dropNoticeLabel()->isHidden());
    QVERIFY(tab.dropNoticeLabel()->text().startsWith("Oldest frames dropped since " + since));
    QVERIFY(!tab.recordToDiskButton()->isHidden());
    QVERIFY(tab.recordToDiskButton()->isEnabled());
    // The record-to-disk button emits recordToDiskRequested once per click. By then one Log line
    // has been emitted, and its third argument names the drop time.
    QSignalSpy toDisk(&tab, &TraceTab::recordToDiskRequested);
    tab.recordToDiskButton()->click();
    QCOMPARE(toDisk.size(), 1);
    QCOMPARE(logged.size(), 1);
    QVERIFY(logged.at(0).at(2).toString().contains("oldest frames dropped since " + since));

    // Said once: later drops keep the first time and add no Log line.
    wallMs += 5000;
    for (quint32 n = 0; n < 10; ++n)
        tab.recordMessage(frame(2, false, {}, 600001 + n), false);
    QCOMPARE(tab.droppedSinceText(), since);
    QCOMPARE(logged.size(), 1);

    // The status bar badge carries it too.
    QStatusBar bar;
    StatusBarView status(&bar);
    status.showRecording(tab.isRecording(), tab.traceStore().size(), TraceStore::kStoreLimit,
                         tab.droppedSinceText());
    QCOMPARE(status.recordingBadge()->text(),
             "\u25CF REC " + QLocale().toString(qint64(500000)) + " \u2014 oldest frames dropped since "
                 + since);

    // Clear hides the notice and empties the since text.
    tab.clear();
    QVERIFY(tab.dropNoticeLabel()->isHidden());
    QVERIFY(tab.droppedSinceText().isEmpty());
}

// The first frame is stamped 5 s after kBaseUs. Starting again 10 s later on the wall clock keeps
// the old base, so the second frame stays at 12000000 µs and its host time at 12000100.
void TestTraceTab::stopStartKeepsOneTimeBase()
{
    Backend backend;
    TraceTab tab(&backend);
    qint64 wallMs = kWallClockMs;
    tab.setWallClock([&wallMs] { return wallMs; });
    tab.onStartStopClicked();
    CanMessage first = frame(0x1, false, {1}, 5000000);
    first.setHostTimestampUs(kBaseUs + 5000100);
    tab.recordMessage(first, false);
    tab.onStartStopClicked();

    // Started again ten seconds later: the frames go on on the same time axis.
    wallMs += 10000;
    tab.onStartStopClicked();
    CanMessage second = frame(0x2, false, {2}, 12000000);
    second.setHostTimestampUs(kBaseUs + 12000100);
    tab.recordMessage(second, false);
    tab.onStartStopClicked();
    const std::deque<TraceEntry> &entries = tab.traceStore().entries();
    QCOMPARE(entries.size(), size_t(2));
    QCOMPARE(entries[0].time, quint64(5000000));
    QCOMPARE(entries[1].time, quint64(12000000));
    QCOMPARE(entries[1].hostTime, quint64(12000100));
    flush(tab);
    QCOMPARE(cell(tab, 1, TraceTab::ColTime), traceTimeText(12000000));

    // A frame stamped before the last one held (the clock was set back) never goes back.
    tab.onStartStopClicked();
    tab.recordMessage(frame(0x3, false, {3}, 7000000), false);
    QCOMPARE(tab.traceStore().entries().back().time, quint64(12000000));
    // After Clear a recording starts a new time axis.
    tab.onStartStopClicked();
    tab.clear();
    wallMs += 10000;
    tab.onStartStopClicked();
    tab.recordMessage(frame(0x4, false, {4}, 21000000), false);
    QCOMPARE(tab.traceStore().entries().back().time, quint64(1000000));
}

// The first step emits replayStarted and selects the replayed row, the last one in the table. A
// step back selects the previous frame without a new start. Back at position 0 nothing is
// selected, and stepping forward again emits replayStarted a second time.
void TestTraceTab::stepHighlightsCurrentRow()
{
    Backend backend;
    TraceTab tab(&backend);
    tab.setPrompts(dialogs.prompts());
    QVERIFY(tab.loadTrace(writeFile(dir, "three.csv", kThreeFrames)).ok);
    QSignalSpy started(&tab, &TraceTab::replayStarted);
    const auto selectedTime = [&tab] {
        const QModelIndexList rows = tab.table()->selectionModel()->selectedRows();
        return rows.size() == 1 ? cell(tab, rows.first().row(), TraceTab::ColTime) : QString();
    };
    tab.stepForwardButton()->click();
    QCOMPARE(started.size(), 1);
    QCOMPARE(selectedTime(), traceTimeText(1000));
    tab.stepForwardButton()->click();
    QCOMPARE(selectedTime(), traceTimeText(2000));
    QCOMPARE(tab.table()->selectionModel()->selectedRows().first().row(), tab.table()->rowCount() - 1);
    tab.stepBackButton()->click();
    QCOMPARE(selectedTime(), traceTimeText(1000));
    QCOMPARE(started.size(), 1);
    // Back at the start and forward again: the replay starts afresh.
    tab.stepBackButton()->click();
    QVERIFY(tab.table()->selectionModel()->selectedRows().isEmpty());
    tab.stepForwardButton()->click();
    QCOMPARE(started.size(), 2);
    QCOMPARE(selectedTime(), traceTimeText(1000));
}

// Two window widths, of which only the wider gives room for the whole long name.
void TestTraceTab::nameWidensWhereThereIsRoom_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("nameWhole");
    QTest::newRow("800 px window") << 760 << false;
    QTest::newRow("1600 px window") << 1560 << true;
}

// The Name column takes the room the database's longest name needs where the window has it,
// and Data keeps room for eight bytes either way.
void TestTraceTab::nameWidensWhereThereIsRoom()
{
    // The local dir shadows the member dir, so n.dbc is removed when this test ends. The database
    // holds one 8-byte message with a long name.
    QFETCH(int, width);
    QFETCH(bool, nameWhole);
    const QString longName
        = QStringLiteral("BODY_CONTROLLER_DOOR_AND_WINDOW_STATUS_FRONT_LEFT_EXTENDED");
    QTemporaryDir dir;
    const QString path
        = writeDbcFile(dir, "n.dbc", ("BO_ 256 " + longName.toLatin1() + ": 8 X\n").constData());
    Backend backend;
    // Expects and swallows the information debug line that loadDbc prints.
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^\\[ INFO \\]"));
    QVERIFY(backend.loadDbc(path));
    TraceTab tab(&backend);
    tab.resize(width, 300);
    tab.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tab));
    QTableWidget *table = tab.findChild<QTableWidget *>();
    QVERIFY(table);
    // QTRY_COMPARE waits for the column widths to settle after the window is shown and laid out.
    // In both rows Data fits eight bytes and Name is at least 150 px.
    QTRY_COMPARE(table->columnWidth(TraceTab::ColName) >= textColumnWidth(table, longName),
                 nameWhole);
    QVERIFY(table->columnWidth(TraceTab::ColData)
            >= textColumnWidth(table, QStringLiteral("00 00 00 00 00 00 00 00")));
    QVERIFY(table->columnWidth(TraceTab::ColName) >= 150);
}

QTEST_MAIN(TestTraceTab)
namespace {

// A save file whose device fails once failAfterBytes have been written; with a gate, every
// write first waits for the gate, so a test can act while the save is under way.
class FaultySaveFile : public QSaveFile
{
public:
    FaultySaveFile(const QString &path, qint64 failAfterBytes, QSemaphore *gate = nullptr)
        : QSaveFile(path), failAfter(failAfterBytes), gate(gate)
    {
    }

protected:
    // Counts only bytes that were handed on to QSaveFile. A block that would take the total past
    // failAfter fails whole with -1 and sets the error string the tab shows in its warning; a
    // failAfter of 0 fails the first non-empty write. With a gate, each write takes one permit.
    // The poll timer that releases permits runs on the test's thread, so the test can only finish
    // if the writes happen on another thread.
    qint64 writeData(const char *data, qint64 len) override
    {
        if (gate)
            gate->acquire();
        if (written + len > failAfter) {
            setErrorString(QStringLiteral("simulated: no space left on device"));
            return -1;
        }
        written += len;
        return QSaveFile::writeData(data, len);
    }

private:
    // Total bytes allowed before writes fail. gate may be null, in which case writes never wait.
    // written is the running total of accepted bytes.
    const qint64 failAfter;
    QSemaphore *const gate;
    qint64 written = 0;
};

// Calls act once with the tab's progress dialog as soon as it is visible.
void whenProgressShows(TraceTab &tab, QTimer &poll, const std::function<void(QProgressDialog *)> &act)
{
    // Polls every 5 ms. Disconnecting first drops the handler of an earlier call on the same
    // timer, so reusing poll never runs an old act. The timer stops before act runs, so act runs
    // once. tab and poll are captured by reference and must outlive the polling.
    poll.setInterval(5);
    QObject::disconnect(&poll, &QTimer::timeout, nullptr, nullptr);
    QObject::connect(&poll, &QTimer::timeout, &tab, [&tab, &poll, act] {
        for (QProgressDialog *dialog : tab.findChildren<QProgressDialog *>()) {
            if (dialog->isVisible()) {
                poll.stop();
                act(dialog);
                return;
            }
        }
    });
    poll.start();
}

// Entry n has time n, id n & 0x7FF, and the low and high byte of n as data. The path is empty when
// writing fails, and callers check for that.
QString writeBusFrames(const QTemporaryDir &dir, const QString &name, quint32 count)
{
    std::deque<TraceEntry> frames;
    for (quint32 n = 0; n < count; ++n)
        frames.push_back(makeEntry(n, n & 0x7FF, Std, {quint8(n), quint8(n >> 8)}));
    const QString path = dir.filePath(name);
    return writeCsvTrace(path, frames).ok() ? path : QString();
}

// Clicks every button the dialog holds, which reaches Cancel without depending on its text.
void clickCancel(QProgressDialog *dialog)
{
    for (QPushButton *button : dialog->findChildren<QPushButton *>())
        button->click();
}

// A file of the chosen name that a failed or cancelled save must leave as it was.
const QByteArray kEarlierFile = "an earlier file\n";

// A failing QVERIFY here returns from this helper only. Callers therefore check
// QTest::currentTestFailed() before going on.
void writeEarlierFile(const QString &path)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(kEarlierFile), kEarlierFile.size());
}

// The earlier file unchanged and alone in its folder: no partial or temporary file beside it.
void verifyEarlierFileKept(const QTemporaryDir &dir, const QString &path)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), kEarlierFile);
    // QDir::Hidden also lists dot-prefixed files, so a temporary file left beside the target would
    // make this check fail.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QFileInfo(path).fileName()});
}

} // namespace

void TestTraceTab::loadProgressAndCancel()
{
    // A load shows its progress dialog (here at once instead of after half a second); Cancel
    // leaves the trace shown before, with its replay position, and tells nothing.
    Backend backend;
    TraceTab tab(&backend);
    tab.setPrompts(dialogs.prompts());
    QVERIFY(tab.loadTrace(writeFile(dir, "good.csv", kThreeFrames)).ok);
    tab.stepForwardButton()->click();
    flush(tab);
    const int rowsBefore = tab.table()->rowCount();
    // 700000 frames, enough that the load is still running when the zero-delay progress dialog
    // shows.
    const QString big = writeBusFrames(dir, "big.csv", 700000);
    QVERIFY(!big.isEmpty());

    tab.setProgressDelayMs(0);
    QTimer poll;
    QString label;
    whenProgressShows(tab, poll, [&label](QProgressDialog *dialog) {
        label = dialog->labelText();
        clickCancel(dialog);
    });
    // A cancelled load returns ok false with empty text and shows nothing. The store, file name,
    // rows and replay position all stay as before.
    const TraceTab::Outcome cancelled = tab.loadTrace(big);
    QCOMPARE(label, QStringLiteral("Reading big.csv..."));
    QVERIFY(!cancelled.ok);
    QVERIFY(cancelled.text.isEmpty());
    QCOMPARE(tab.traceStore().size(), 3);
    QCOMPARE(tab.traceStore().entries().back().id, quint32(0x103));
    QCOMPARE(tab.loadedFileName(), QStringLiteral("good.csv"));
    QCOMPARE(tab.table()->rowCount(), rowsBefore);
    QCOMPARE(tab.replayState().position(), 1);
    QVERIFY(dialogs.shown.isEmpty());

    // Left alone, the same load runs to its end through the dialog and keeps the newest frames.
    bool shown = false;
    whenProgressShows(tab, poll, [&shown](QProgressDialog *) { shown = true; });
    // The same file loaded to its end keeps the newest 500000 of 700000 frames, times 200000 to
    // 699999, and leaves no progress dialog visible.
    const TraceTab::Outcome loaded = tab.loadTrace(big);
    QVERIFY(shown);
    QVERIFY(loaded.ok);
    QCOMPARE(tab.traceStore().size(), TraceStore::kStoreLimit);
    QCOMPARE(tab.traceStore().entries().front().time, quint64(200000));
    QCOMPARE(tab.traceStore().entries().back().time, quint64(699999));
    QCOMPARE(tab.loadedFileName(), QStringLiteral("big.csv"));
    for (QProgressDialog *dialog : tab.findChildren<QProgressDialog *>())
        QVERIFY(!dialog->isVisible());
}

void TestTraceTab::failedSaveKeepsEarlierFile_data()
{
    QTest::addColumn<int>("frames");
    QTest::addColumn<qint64>("failAfterBytes");
    QTest::newRow("fails at the first byte") << 10 << qint64(0);
    QTest::newRow("fails inside the first block") << 10 << qint64(100);
    // About 1.5 MB of text: the first megabyte block is written, the second fails.
    QTest::newRow("fails in the second block") << 40000 << qint64(1200000);
}

void TestTraceTab::failedSaveKeepsEarlierFile()
{
    QFETCH(int, frames);
    QFETCH(qint64, failAfterBytes);
    Backend backend;
    TraceTab tab(&backend);
    tab.setPrompts(dialogs.prompts());
    tab.setWallClock([] { return kWallClockMs; });
    tab.onStartStopClicked();
    for (int n = 0; n < frames; ++n)
        tab.recordMessage(frame(quint32(n) & 0x7FF, false, {1, 2, 3, 4, 5, 6, 7, 8}, quint64(n)), false);

    QTemporaryDir target;
    dialogs.chosenPath = target.filePath("trace.csv");
    writeEarlierFile(dialogs.chosenPath);
    if (QTest::currentTestFailed())
        return;
    // Every save file the tab opens now fails once failAfterBytes is passed. The limit is captured
    // by value, so the factory does not depend on this stack frame.
    tab.setSaveFileFactory([failAfterBytes](const QString &path) {
        return std::make_unique<FaultySaveFile>(path, failAfterBytes);
    });
    // The failed save returns false and shows one warning holding the device's error text. The
    // earlier file and its folder are untouched, and every recorded frame still counts as unsaved.
    QVERIFY(!tab.saveWithDialog());
    QCOMPARE(dialogs.shown.size(), 1);
    QCOMPARE(dialogs.shown.first(),
             "warning: Save Trace: Cannot write file:\n" + dialogs.chosenPath
                 + "\n\nsimulated: no space left on device\n\nNothing was saved; an earlier file of this name "
                   "is unchanged.");
    verifyEarlierFileKept(target, dialogs.chosenPath);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(tab.unsavedFrameCount(), qint64(frames));
}

void TestTraceTab::cancelledSaveKeepsEarlierFile()
{
    // The save waits inside its first write until the dialog has shown and Cancel was pressed.
    Backend backend;
    TraceTab tab(&backend);
    tab.setPrompts(dialogs.prompts());
    tab.setWallClock([] { return kWallClockMs; });
    tab.onStartStopClicked();
    for (quint32 n = 0; n < 1000; ++n)
        tab.recordMessage(frame(n & 0x7FF, false, {1, 2}, n), false);

    QTemporaryDir target;
    dialogs.chosenPath = target.filePath("trace.csv");
    writeEarlierFile(dialogs.chosenPath);
    if (QTest::currentTestFailed())
        return;
    QSemaphore gate;
    tab.setSaveFileFactory([&gate](const QString &path) {
        // The qint64 maximum means writes never fail; they only wait on the gate. After Cancel,
        // 1000 permits let the blocked writes go on, so the save can notice the cancel.
        return std::make_unique<FaultySaveFile>(path, std::numeric_limits<qint64>::max(), &gate);
    });
    tab.setProgressDelayMs(0);
    QTimer poll;
    whenProgressShows(tab, poll, [&gate](QProgressDialog *dialog) {
        clickCancel(dialog);
        gate.release(1000);
    });
    // A cancelled save returns false, shows no message, keeps the earlier file, and leaves all
    // 1000 frames unsaved.
    QVERIFY(!tab.saveWithDialog());
    QVERIFY(dialogs.shown.isEmpty());
    verifyEarlierFileKept(target, dialogs.chosenPath);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(tab.unsavedFrameCount(), qint64(1000));
}

// A single frame on bus 0 keeps the bus column hidden. A frame on bus 1 shows it, with the text 2.
// Clear hides it again.
void TestTraceTab::busColumnOnlyForTwoBuses()
{
    Backend backend;
    TraceTab tab(&backend);
    tab.setWallClock([] { return kWallClockMs; });
    tab.onStartStopClicked();
    tab.recordMessage(frame(0x100, false, {0x01}, 10), false);
    flush(tab);
    QVERIFY(tab.table()->isColumnHidden(TraceTab::ColBus));
    CanMessage second = frame(0x101, false, {0x02}, 20);
    second.setBus(1);
    tab.recordMessage(second, false);
    flush(tab);
    QVERIFY(!tab.table()->isColumnHidden(TraceTab::ColBus));
    QCOMPARE(cell(tab, 1, TraceTab::ColBus), QStringLiteral("2"));
    // On screen the bus comes right after the direction.
    QCOMPARE(tab.table()->horizontalHeader()->visualIndex(TraceTab::ColBus), int(TraceTab::ColDir) + 1);
    tab.clear();
    QVERIFY(tab.table()->isColumnHidden(TraceTab::ColBus));
}

void TestTraceTab::busNamesAndBusFilter()
{
    Backend backend;
    TraceTab tab(&backend);
    tab.setWallClock([] { return kWallClockMs; });
    tab.onStartStopClicked();
    // Three frames on buses 0, 1 and 0, each carrying its bus number as its data byte.
    for (quint8 bus : {0, 1, 0}) {
        CanMessage msg = frame(0x100, false, {bus}, 10 + bus);
        msg.setBus(bus);
        tab.recordMessage(msg, false);
    }
    flush(tab);
    BusNames names;
    names.setName(1, QStringLiteral("Chassis"));
    // Only bus 1 gets a name, so bus 0 still reads 1 and bus 1 reads Chassis.
    backend.setBusNames(names);
    flush(tab);
    QCOMPARE(tab.table()->rowCount(), 3);
    QCOMPARE(cell(tab, 0, TraceTab::ColBus), QStringLiteral("1"));
    QCOMPARE(cell(tab, 1, TraceTab::ColBus), QStringLiteral("Chassis"));

    // A rule for bus 2 shows its frames only.
    FilterSet bus2;
    FilterRule rule = bus2.newRule();
    // Bus numbers in rules are zero-based: bus = 1 matches the frame on bus 1, shown as Chassis.
    rule.bus = 1;
    bus2.rules = {rule};
    backend.setDisplayFilter(bus2);
    flush(tab);
    QCOMPARE(tab.table()->rowCount(), 1);
    QCOMPARE(cell(tab, 0, TraceTab::ColBus), QStringLiteral("Chassis"));
    QCOMPARE(cell(tab, 0, TraceTab::ColData), QStringLiteral("01"));
    // New frames are judged by their bus as they come.
    CanMessage later = frame(0x100, false, {0x02}, 20);
    // The same message is recorded first on bus 0, which the filter hides, then after setBus(1),
    // which it shows. This adds one row.
    tab.recordMessage(later, false);
    later.setBus(1);
    tab.recordMessage(later, false);
    flush(tab);
    QCOMPARE(tab.table()->rowCount(), 2);
    QCOMPARE(cell(tab, 1, TraceTab::ColBus), QStringLiteral("Chassis"));
}

#include "tst_tracetab.moc"
