/*
 * Drives the transmit tab through its form, its list and its file commands, and checks the rows,
 * the frames a recording channel receives and the signals and counts the tab reports. Most tests
 * build a TabFixture, which gives the tab a fake clock set far ahead and, unless asked not to,
 * attaches a RecordingChannel and enables Send; its helpers fill the form and press buttons by
 * object name, as a user would. Cycling rows are checked through their message ids, dueTimes and
 * buildSchedule against the fake time, so the real sender thread never reaches a due time;
 * cyclicCountsMatchChannel alone runs the real thread on the real clock, and stops all cycles and
 * takes the channel away before it compares counts. Sender reports and adapter echoes are fed in
 * by hand through onFrameSent, onFrameFailed, frameFailed and confirmSent.
 */
#include "backend.h"
#include "cyclicschedule.h"
#include "recordingchannel.h"
#include "transmitprobe.h"
#include "cyclicsender.h"
#include "transmittab.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Far in the future of the monotonic clock, so the real sender thread never finds these due
// times reached while a test looks at them.
constexpr qint64 kMs = CyclicSchedule::kNsPerMs;
// 4·10^18 ns lies well below the qint64 maximum of about 9.2·10^18, so due times a period or more
// past it are still representable.
constexpr qint64 kFakeNowNs = 4'000'000'000'000'000'000;
// Mutable fake time: tests move it forward to start rows later, and each TabFixture sets it back
// to kFakeNowNs.
qint64 fakeNow = kFakeNowNs;
// Handed to the tab with setClock; the tab's now is whatever fakeNow holds at the moment it asks.
qint64 fakeClock()
{
    return fakeNow;
}

// One set of form values, in the order the tests list them in braces; length 8 and cycle 0 match
// the form's defaults checked in layoutAndDefaults.
struct Editor
{
    QString id;
    bool ext = false;
    bool fd = false;
    bool brs = false;
    bool rtr = false;
    int length = 8;
    QString data;
    int cycle = 0;
};

// Owns a tab and a recording channel for one test and offers the user's actions on them.
class TabFixture
{
public:
    explicit TabFixture(bool connected = true)
    {
        // The clock is installed before anything could start a row, and fakeNow is reset because
        // an earlier test may have moved it.
        tab.setClock(fakeClock);
        fakeNow = kFakeNowNs;
        // A disconnected fixture leaves the tab without an interface and with Send as it starts;
        // such tests attach the channel themselves when they need it.
        if (connected) {
            tab.setInterface(&channel);
            tab.setSendEnabled(true);
        }
    }

    template <typename T> T *child(const char *name)
    {
        T *w = tab.findChild<T *>(QLatin1String(name));
        Q_ASSERT(w);
        return w;
    }

    // RTR is cleared first so FD and BRS are set with RTR off, and FD is set before the length,
    // since without FD the length spin stops at 8 and a length of 12 would be clamped.
    void fill(const Editor &e)
    {
        child<QCheckBox>("rtrBox")->setChecked(false);
        child<QCheckBox>("fdBox")->setChecked(e.fd);
        child<QCheckBox>("brsBox")->setChecked(e.brs);
        child<QCheckBox>("rtrBox")->setChecked(e.rtr);
        child<QCheckBox>("extBox")->setChecked(e.ext);
        child<QLineEdit>("idEdit")->setText(e.id);
        child<QSpinBox>("lengthSpin")->setValue(e.length);
        child<QLineEdit>("dataEdit")->setText(e.data);
        child<QSpinBox>("cycleSpin")->setValue(e.cycle);
    }

    // Add appends its row at the end, so the last index is the new row; when Add refuses, the
    // result is the last old row, or −1 on an empty list.
    int add(const Editor &e)
    {
        fill(e);
        child<QPushButton>("addButton")->click();
        return tab.table()->rowCount() - 1;
    }

    // With a row selected Send rewrites that row, with none it adds a row; either way the frame is
    // sent at once.
    void send(const Editor &e)
    {
        fill(e);
        child<QPushButton>("sendButton")->click();
    }

    // Send Once acts on the current cell's row, so the row is made current first.
    void sendOnce(int row)
    {
        tab.table()->setCurrentCell(row, 0);
        child<QPushButton>("sendOnceButton")->click();
    }

    QPushButton *trigger(int row) const
    {
        return qobject_cast<QPushButton *>(tab.table()->cellWidget(row, TransmitTab::ColTrigger));
    }

    void toggle(int row) { trigger(row)->click(); }

    QString cell(int row, int col) const
    {
        const QTableWidgetItem *item = tab.table()->item(row, col);
        return item ? item->text() : QStringLiteral("<none>");
    }

    // Writing the item text is what a user's edit of the cell does; the tab re-reads the row from
    // it.
    void setCell(int row, int col, const QString &text)
    {
        tab.table()->item(row, col)->setText(text);
    }

    // 0 while the row is not cycling; each start gives the row a new id.
    int msgId(int row) const { return tab.row(row).msgId; }

    bool active(int row) const { return tab.row(row).cycling; }

    // Rows as an import makes them; returns the index of the first.
    int appendRecord(const TransmitListRecord &record)
    {
        const int first = tab.rowCount();
        tab.appendRecords({ record });
        return first;
    }

    // The Clear question answered with `answer`; the questions asked are kept.
    void answerQuestions(bool answer)
    {
        // Each prompt is a callable: questions are logged in asked and answered with answer,
        // notices land in told, and both file dialogs return path.
        TransmitTab::Prompts prompts;
        prompts.askYesNo = [this, answer](const QString &title, const QString &text) {
            asked << title + ": " + text;
            return answer;
        };
        prompts.inform = [this](const QString &title, const QString &text) {
            told << title + ": " + text;
        };
        // Warnings are logged like notices, so told holds them too.
        prompts.warn = prompts.inform;
        prompts.savePath = [this](const QString &, const QString &, const QString &) {
            return path;
        };
        prompts.openPath = [this](const QString &, const QString &) { return path; };
        tab.setPrompts(prompts);
    }

    QStringList asked;
    QStringList told;
    QString path;

    // Declared before tab, so the tab, destroyed first as members go in reverse order, never
    // outlives the channel it points at.
    RecordingChannel channel;
    TransmitTab tab;
};

} // namespace

class TestTransmitTab : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void layoutAndDefaults();
    void editorInterlocks();
    void addRow_data();
    void addRow();
    void sendUpdatesSelectedRowOnly();
    void editorRefusals_data();
    void editorRefusals();
    void editorAccepts_data();
    void editorAccepts();
    void nothingSentWithoutOpenChannel();
    void framesFromRows_data();
    void framesFromRows();
    void unreadableRowsNeverSent_data();
    void unreadableRowsNeverSent();
    void manyUnreadableRowsLoggedOnce();
    void editedCellsReadLikeImports();
    void cycleCellRefuses_data();
    void cycleCellRefuses();
    void refusedSendReported();
    void cycleStartAndStop();
    void cycleTimeZeroSendsOnce();
    void phaseSpreading();
    void sendOnCyclingRowRestartsIt();
    void startWhileDisconnected();
    void editedCycleTimeAtRebuild();
    void feedbackFromSender();
    void stopAllResetAndClear();
    void cyclicCountsMatchChannel();
    void confirmedSendsCountOnTheirEcho();
    void exportThenImport_data();
    void exportThenImport();
    void importRowsEditability();
    void importFailures();
    void fdLengthsOffered();
    void sendRefusedAtForm_data();
    void sendRefusedAtForm();
    void returnSends_data();
    void returnSends();
    void tabOrder_data();
    void tabOrder();
    void focusRingOnColouredButtons();
    void probeValues_data();
    void probeValues();
    void probeRecordsSingleSends();
};

void TestTransmitTab::initTestCase()
{
    // Read once per process, at the first single send: set before any test sends.
    qputenv(TransmitProbe::kEnvironmentVariable, "1");
}

void TestTransmitTab::layoutAndDefaults()
{
    TabFixture fx(false);
    QTableWidget *list = fx.tab.table();
    // Eight columns; Trigger holds a button widget rather than text, which trigger() reads as a
    // cell widget.
    QCOMPARE(list->columnCount(), 8);
    // The controller reset sits with the connection controls, not in this form.
    QVERIFY(!fx.tab.findChild<QPushButton *>("resetButton"));
    const QStringList headers { "CAN-ID", "Type", "Length", "Data", "Cycle Time", "Count",
        "Trigger", "Comment" };
    for (int c = 0; c < 8; ++c)
        QCOMPARE(list->horizontalHeaderItem(c)->text(), headers.at(c));
    QCOMPARE(fx.child<QSpinBox>("lengthSpin")->value(), 8);
    // Without FD the length stops at the 8 bytes of a classic frame; the cycle time goes up to
    // 60000 ms, one minute.
    QCOMPARE(fx.child<QSpinBox>("lengthSpin")->maximum(), 8);
    QCOMPARE(fx.child<QSpinBox>("cycleSpin")->maximum(), 60000);
    QCOMPARE(fx.child<QSpinBox>("cycleSpin")->suffix(), QStringLiteral(" ms"));
    // BRS only has a meaning with FD, so it starts disabled.
    QVERIFY(!fx.child<QCheckBox>("brsBox")->isEnabled());
    QCOMPARE(fx.child<QLineEdit>("idEdit")->placeholderText(), QStringLiteral("0x123"));
    fx.tab.setSendEnabled(false);
    QVERIFY(!fx.child<QPushButton>("sendButton")->isEnabled());
    fx.tab.setSendEnabled(true);
    QVERIFY(fx.child<QPushButton>("sendButton")->isEnabled());
}

void TestTransmitTab::editorInterlocks()
{
    TabFixture fx(false);
    auto *fd = fx.child<QCheckBox>("fdBox");
    auto *brs = fx.child<QCheckBox>("brsBox");
    auto *rtr = fx.child<QCheckBox>("rtrBox");
    auto *data = fx.child<QLineEdit>("dataEdit");
    auto *length = fx.child<QSpinBox>("lengthSpin");

    // Ticking FD enables BRS, disables RTR, since CAN FD has no remote frames, and raises the
    // length limit to 64.
    fd->setChecked(true);
    QVERIFY(brs->isEnabled());
    QVERIFY(!rtr->isEnabled());
    QCOMPARE(length->maximum(), 64);
    length->setValue(48);
    brs->setChecked(true);
    // Unticking FD disables BRS again and clamps 48 down to the classic maximum of 8.
    fd->setChecked(false);
    QVERIFY(!brs->isEnabled());
    QVERIFY(rtr->isEnabled());
    QCOMPARE(length->maximum(), 8);
    QCOMPARE(length->value(), 8);

    // A remote frame carries no data, so RTR locks FD, BRS and the data field.
    rtr->setChecked(true);
    QVERIFY(!fd->isEnabled());
    QVERIFY(!data->isEnabled());
    QVERIFY(!brs->isEnabled());
    rtr->setChecked(false);
    // RTR off gives FD and data back; BRS stays off because FD is off.
    QVERIFY(fd->isEnabled());
    QVERIFY(data->isEnabled());
    QVERIFY(!brs->isEnabled());

    // setSendEnabled re-derives the bit-rate switch from FD.
    fd->setChecked(true);
    // BRS is disabled by hand behind the tab's back; setSendEnabled(false) enables it again
    // because FD is ticked.
    brs->setEnabled(false);
    fx.tab.setSendEnabled(false);
    QVERIFY(brs->isEnabled());
}

// Each case: the form values, then the identifier, type and data text the list should show, and
// the row frame's Ext and BRS flags.
void TestTransmitTab::addRow_data()
{
    QTest::addColumn<Editor>("editor");
    QTest::addColumn<QString>("idText");
    QTest::addColumn<QString>("type");
    QTest::addColumn<bool>("extFlag");
    QTest::addColumn<bool>("brsFlag");
    QTest::addColumn<QString>("dataText");

    // The identifier cell shows the identifier as it is sent, the data cell every byte sent,
    // with the zeros a short field is padded with.
    QTest::newRow("classic") << Editor { "0x321", false, false, false, false, 3, " 01 02 03 ", 100 }
                             << "0X321"
                             << "2.0" << false << false << "01 02 03";
    // Ext widens even a small identifier to eight hex digits; "a" reads as 0A and seven zeros pad
    // it to length 8.
    QTest::newRow("extended small identifier, padded")
        << Editor { "0x123", true, false, false, false, 8, "a", 0 } << "0X00000123"
        << "2.0" << true << false << "0A 00 00 00 00 00 00 00";
    // Decimal 5 shows as 0X005; one byte typed and eleven zeros pad it to the FD length of 12.
    QTest::newRow("decimal, fd with bit-rate switch")
        << Editor { "5", false, true, true, false, 12, "1", 0 } << "0X005"
        << "FD+BRS" << false << true << "01" + QString(" 00").repeated(11);
    // Blanks around " 291 " are ignored and 291 is 0x123; an empty data field gives 64 zeros.
    QTest::newRow("decimal 291 shown as sent")
        << Editor { " 291 ", false, true, false, false, 64, "", 0 } << "0X123"
        << "FD" << false << false << "00" + QString(" 00").repeated(63);
    // A remote frame sends no data: the row keeps none of what the data field held.
    QTest::newRow("remote") << Editor { "0x7ff", false, false, false, true, 2, "AA BB", 0 } << "0X7FF"
                            << "RTR" << false << false << "";
}

// Add only lists the row: nothing is sent, and the row is neither started nor counted.
void TestTransmitTab::addRow()
{
    QFETCH(Editor, editor);
    QFETCH(QString, idText);
    QFETCH(QString, type);
    QFETCH(bool, extFlag);
    QFETCH(bool, brsFlag);
    QFETCH(QString, dataText);
    TabFixture fx(false);
    const int row = fx.add(editor);
    QCOMPARE(row, 0);
    QCOMPARE(fx.cell(0, TransmitTab::ColId), idText);
    QCOMPARE(fx.cell(0, TransmitTab::ColType), type);
    QCOMPARE(fx.cell(0, TransmitTab::ColLength), QString::number(editor.length));
    QCOMPARE(fx.cell(0, TransmitTab::ColData), dataText);
    QCOMPARE(fx.cell(0, TransmitTab::ColCycle), QString::number(editor.cycle));
    QCOMPARE(fx.cell(0, TransmitTab::ColCount), QStringLiteral("0"));
    QCOMPARE(fx.cell(0, TransmitTab::ColComment), QString());
    QVERIFY(fx.tab.row(0).sendable());
    QCOMPARE(fx.tab.row(0).frame->extended, extFlag);
    QCOMPARE(fx.tab.row(0).frame->brs, brsFlag);
    // A row has message id 0 until it is started.
    QCOMPARE(fx.msgId(0), 0);
    QCOMPARE(fx.trigger(0)->text(), QStringLiteral("Start"));
    QVERIFY(!fx.active(0));
    // Only the cycle time and the comment are editable in a row made by Add.
    for (int c : { 0, 1, 2, 3, 5 })
        QVERIFY(!(fx.tab.table()->item(0, c)->flags() & Qt::ItemIsEditable));
    for (int c : { 4, 7 })
        QVERIFY(fx.tab.table()->item(0, c)->flags() & Qt::ItemIsEditable);
    // Add never touches the channel.
    QCOMPARE(fx.channel.sentCount(), 0);
    QCOMPARE(fx.tab.editorProblem(), QString());
}

void TestTransmitTab::sendUpdatesSelectedRowOnly()
{
    TabFixture fx;
    QSignalSpy sent(&fx.tab, &TransmitTab::messageSent);
    // Two pages of one multiplexed identifier: with no row selected, Send adds each.
    fx.send({ "0x200", false, false, false, false, 2, "01 AA", 0 });
    // The same identifier twice: rows are not merged by identifier.
    fx.send({ "0x200", false, false, false, false, 2, "02 BB", 0 });
    QCOMPARE(fx.tab.rowCount(), 2);
    QCOMPARE(fx.cell(0, TransmitTab::ColData), QStringLiteral("01 AA"));
    QCOMPARE(fx.cell(1, TransmitTab::ColData), QStringLiteral("02 BB"));

    // Selecting a row puts it in the editor; Send then updates that row and no other.
    fx.tab.table()->selectRow(1);
    // Selection loads the row into the form; the identifier comes back in the cell's form, 0X200.
    QCOMPARE(fx.child<QLineEdit>("dataEdit")->text(), QStringLiteral("02 BB"));
    QCOMPARE(fx.child<QLineEdit>("idEdit")->text(), QStringLiteral("0X200"));
    // A comment set before the update shows that Send keeps the row's comment.
    fx.tab.table()->item(1, TransmitTab::ColComment)->setText("page 2");
    fx.send({ "0x200", false, false, false, false, 3, "02 CC", 0 });
    QCOMPARE(fx.tab.rowCount(), 2);
    QCOMPARE(fx.cell(0, TransmitTab::ColData), QStringLiteral("01 AA"));
    // Length 3 with two bytes typed pads one zero: "02 CC 00".
    QCOMPARE(fx.cell(1, TransmitTab::ColData), QStringLiteral("02 CC 00"));
    QCOMPARE(fx.cell(1, TransmitTab::ColLength), QStringLiteral("3"));
    QCOMPARE(fx.cell(1, TransmitTab::ColComment), QStringLiteral("page 2"));
    // Row 0 was sent once, when added; row 1 once when added and once more by the update.
    QCOMPARE(fx.cell(0, TransmitTab::ColCount), QStringLiteral("1"));
    QCOMPARE(fx.cell(1, TransmitTab::ColCount), QStringLiteral("2"));

    // The selected row takes whatever identifier the editor holds.
    fx.send({ "0x201", false, false, false, false, 1, "03", 0 });
    QCOMPARE(fx.tab.rowCount(), 2);
    // Row 1 now shows 0X201; row 0 keeps the old identifier.
    QCOMPARE(fx.cell(1, TransmitTab::ColId), QStringLiteral("0X201"));
    QCOMPARE(fx.cell(0, TransmitTab::ColId), QStringLiteral("0X200"));

    // Nothing selected again: a row is added.
    fx.tab.table()->clearSelection();
    fx.send({ "0x200", false, false, false, false, 1, "04", 0 });
    QCOMPARE(fx.tab.rowCount(), 3);

    // Five frames in send order: the adds of rows 0 and 1, two updates of row 1, then the new row
    // 2.
    const QList<CanMessage> frames = fx.channel.sent();
    QCOMPARE(frames.size(), 5);
    QCOMPARE(sent.count(), 5);
    const quint32 ids[] = { 0x200, 0x200, 0x200, 0x201, 0x200 };
    const quint8 first[] = { 0x01, 0x02, 0x02, 0x03, 0x04 };
    for (int i = 0; i < 5; ++i) {
        QCOMPARE(frames.at(i).id(), ids[i]);
        QCOMPARE(frames.at(i).byteAt(0), first[i]);
        // Each messageSent carries the frame with the same time stamp the channel received, so the
        // two can be matched.
        QCOMPARE(sent.at(i).at(0).value<CanMessage>().timestampUs(), frames.at(i).timestampUs());
    }
    QCOMPARE(frames.at(2).length(), quint8(3));
}

// Each case gives form values and text the refusal must contain; most quote the part that did not
// read.
void TestTransmitTab::editorRefusals_data()
{
    QTest::addColumn<Editor>("editor");
    QTest::addColumn<QString>("named"); // what the message must name

    QTest::newRow("empty identifier")
        << Editor { "", false, false, false, false, 8, "01", 0 } << "ID: enter an identifier";
    QTest::newRow("identifier that does not read")
        << Editor { "zz", false, false, false, false, 8, "", 0 } << "\"zz\"";
    // "0x" has a prefix but no digits.
    QTest::newRow("prefix without digits")
        << Editor { "0x", false, false, false, false, 8, "", 0 } << "\"0x\"";
    // Hex digits need the 0x prefix; without it "12a" reads neither as decimal nor as hex.
    QTest::newRow("hexadecimal digits without prefix")
        << Editor { "12a", false, false, false, false, 8, "", 0 } << "\"12a\"";
    QTest::newRow("blank inside the identifier")
        << Editor { "0x 5", false, false, false, false, 8, "", 0 } << "\"0x 5\"";
    QTest::newRow("signed identifier")
        << Editor { "+5", false, false, false, false, 8, "", 0 } << "\"+5\"";
    QTest::newRow("negative identifier")
        << Editor { "-5", false, false, false, false, 8, "", 0 } << "\"-5\"";
    // 0x800 = 2048 is one above the 11-bit maximum 0x7FF; the form refuses it without Ext, while
    // an imported row with 2048 is made extended, as framesFromRows shows.
    QTest::newRow("0x800 without Ext")
        << Editor { "0x800", false, false, false, false, 8, "", 0 } << "above 0x7FF";
    QTest::newRow("decimal 2048 without Ext")
        << Editor { "2048", false, false, false, false, 8, "", 0 } << "above 0x7FF";
    // 0x20000000 is one above the 29-bit maximum 0x1FFFFFFF.
    QTest::newRow("above 29 bits with Ext")
        << Editor { "0x20000000", true, false, false, false, 8, "", 0 } << "above 0x1FFFFFFF";
    // An identifier too long for 32 bits is refused with the same limit, not as unreadable text.
    QTest::newRow("beyond 32 bits with Ext")
        << Editor { "0x1FFFFFFFFF", true, false, false, false, 8, "", 0 } << "above 0x1FFFFFFF";
    // Several parts are bad; the message names the first, "ZZ".
    QTest::newRow("data parts that are not bytes")
        << Editor { "0x123", false, false, false, false, 8, "ZZ 12 345 G7", 0 } << "\"ZZ\"";
    // A byte is one or two hex digits.
    QTest::newRow("three digits") << Editor { "0x123", false, false, false, false, 8, "12 345", 0 }
                                  << "\"345\"";
    QTest::newRow("prefixed byte")
        << Editor { "0x123", false, false, false, false, 8, "0x12", 0 } << "\"0x12\"";
    QTest::newRow("comma-separated bytes")
        << Editor { "0x123", false, false, false, false, 8, "01,02", 0 } << "\"01,02\"";
    // Three bytes in a length of 2: the message names both the count and the length.
    QTest::newRow("more bytes than the length") << Editor { "0x123", false, false, false, false, 2,
        "01 02 03", 0 } << "3 bytes do not fit in the length of 2";
    // Thirteen one-digit parts against an FD length of 12.
    QTest::newRow("more bytes than an fd length") << Editor { "0x123", false, true, false, false,
        12, "0 1 2 3 4 5 6 7 8 9 a b c", 0 } << "13 bytes do not fit in the length of 12";
}

// Add and Send are refused alike, with the same message, and no row appears.
void TestTransmitTab::editorRefusals()
{
    QFETCH(Editor, editor);
    QFETCH(QString, named);
    TabFixture fx;
    QSignalSpy sent(&fx.tab, &TransmitTab::messageSent);
    QSignalSpy failed(&fx.tab, &TransmitTab::messageSendFailed);
    for (const char *button : { "addButton", "sendButton" }) {
        fx.fill(editor);
        fx.child<QPushButton>(button)->click();
        QVERIFY2(fx.tab.editorProblem().contains(named), qPrintable(fx.tab.editorProblem()));
        QCOMPARE(fx.tab.table()->rowCount(), 0);
    }
    // With a cycle time too: nothing starts.
    editor.cycle = 10;
    // Send with a cycle time would also start the row; refused, nothing is scheduled either.
    fx.send(editor);
    QCOMPARE(fx.tab.table()->rowCount(), 0);
    QCOMPARE(fx.channel.sentCount(), 0);
    QCOMPARE(sent.count() + failed.count(), 0);
    QVERIFY(fx.tab.dueTimes().isEmpty());

    // The message goes when the field it names is edited, and after a frame went through.
    QTest::keyClick(fx.child<QLineEdit>("dataEdit"), Qt::Key_Space);
    // Typing into the data field clears the message although the form still holds the bad value.
    QCOMPARE(fx.tab.editorProblem(), QString());
    fx.send(editor);
    // Sending the bad form again brings the message back.
    QVERIFY(!fx.tab.editorProblem().isEmpty());
    fx.send({ "0x10", false, false, false, false, 1, "01", 0 });
    // A good frame clears it and goes out, the only frame sent in this test.
    QCOMPARE(fx.tab.editorProblem(), QString());
    QCOMPARE(fx.channel.sentCount(), 1);
}

// Values at the edges of what the form takes, with the identifier and bytes sent.
void TestTransmitTab::editorAccepts_data()
{
    QTest::addColumn<Editor>("editor");
    QTest::addColumn<quint32>("id");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("largest standard identifier")
        << Editor { "0x7FF", false, false, false, false, 0, "", 0 } << 0x7FFu << QByteArray();
    // An upper-case prefix and mixed-case digits read as lower case does.
    QTest::newRow("largest extended identifier") << Editor { "0X1fffffff", true, false, false,
        false, 0, "", 0 } << 0x1FFFFFFFu << QByteArray();
    QTest::newRow("decimal zero") << Editor { "0", false, false, false, false, 0, "", 0 } << 0u
                                  << QByteArray();
    // Runs of blanks separate bytes, one-digit bytes get a leading zero, and a zero pads " a 0B  c
    // " to length 4.
    QTest::newRow("one and two digits, padded to the length") << Editor { "0x1", false, false,
        false, false, 4, " a 0B  c ", 0 } << 1u << QByteArray("\x0a\x0b\x0c\0", 4);
    // RTR ignores even unreadable data: the frame has length 2 and zero bytes.
    QTest::newRow("remote ignores the data field") << Editor { "0x1", false, false, false, true, 2,
        "ZZ 12 345", 0 } << 1u << QByteArray("\0\0", 2);
}

void TestTransmitTab::editorAccepts()
{
    QFETCH(Editor, editor);
    QFETCH(quint32, id);
    QFETCH(QByteArray, bytes);
    TabFixture fx;
    fx.send(editor);
    QCOMPARE(fx.tab.editorProblem(), QString());
    QCOMPARE(fx.channel.sentCount(), 1);
    const CanMessage msg = fx.channel.sent().at(0);
    QCOMPARE(msg.id(), id);
    QCOMPARE(msg.isExtended(), editor.ext);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(msg.data()), msg.length()), bytes);
    // canIdText gives the identifier as the list shows it, so form and list agree.
    QCOMPARE(fx.cell(0, TransmitTab::ColId), canIdText(id, editor.ext));
}

void TestTransmitTab::nothingSentWithoutOpenChannel()
{
    TabFixture fx;
    // With the channel closed no send reaches it, not even as a failure.
    fx.channel.open = false;
    QSignalSpy sent(&fx.tab, &TransmitTab::messageSent);
    QSignalSpy failed(&fx.tab, &TransmitTab::messageSendFailed);
    // The Send slot is called by name with the empty form; it adds nothing.
    QVERIFY(QMetaObject::invokeMethod(&fx.tab, "onSendClicked"));
    QCOMPARE(fx.tab.table()->rowCount(), 0);
    fx.add({ "0x10", false, false, false, false, 1, "01", 0 });
    fx.sendOnce(0);
    fx.toggle(0);
    // Then with no channel at all.
    fx.tab.setInterface(nullptr);
    fx.sendOnce(0);
    QCOMPARE(fx.channel.sentCount(), 0);
    QCOMPARE(sent.count(), 0);
    QCOMPARE(failed.count(), 0);
    // Nothing was counted.
    QCOMPARE(fx.cell(0, TransmitTab::ColCount), QStringLiteral("0"));
}

// Each case is an imported record, given by its identifier, Ext, BRS, type, length and data texts,
// and the frame one Send Once should produce.
void TestTransmitTab::framesFromRows_data()
{
    QTest::addColumn<QString>("idText");
    QTest::addColumn<bool>("extFlag");
    QTest::addColumn<bool>("brsFlag");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("length");
    QTest::addColumn<QString>("data");
    QTest::addColumn<quint32>("id");
    QTest::addColumn<bool>("extended");
    QTest::addColumn<bool>("fd");
    QTest::addColumn<bool>("brs");
    QTest::addColumn<bool>("remote");
    QTest::addColumn<QByteArray>("bytes");

    // Decimal 291 is 0x123; the data byte "7" is 07.
    QTest::newRow("decimal 291") << "291" << false << false << "2.0"
                                 << "1"
                                 << "7" << 0x123u << false << false << false << false
                                 << QByteArray("\x07", 1);
    QTest::newRow("hexadecimal 0x123")
        << "0x123" << false << false << "2.0"
        << "0"
        << "" << 0x123u << false << false << false << false << QByteArray();
    QTest::newRow("upper-case prefix")
        << "0X1a" << false << false << "2.0"
        << "0"
        << "" << 0x1Au << false << false << false << false << QByteArray();
    QTest::newRow("2047 stays standard")
        << "2047" << false << false << "2.0"
        << "0"
        << "" << 0x7FFu << false << false << false << false << QByteArray();
    // 2048 does not fit 11 bits, so the frame goes out extended although Ext is not set.
    QTest::newRow("2048 forces extended")
        << "2048" << false << false << "2.0"
        << "0"
        << "" << 0x800u << true << false << false << false << QByteArray();
    // 0x1ABCDEF likewise needs more than 11 bits.
    QTest::newRow("0x1ABCDEF without Ext")
        << "0x1ABCDEF" << false << false << "2.0"
        << "0"
        << "" << 0x1ABCDEFu << true << false << false << false << QByteArray();
    QTest::newRow("Ext on a small identifier")
        << "0x5" << true << false << "2.0"
        << "0"
        << "" << 0x5u << true << false << false << false << QByteArray();
    // Type FD+BRS sets both flags; two bytes are padded to 12.
    QTest::newRow("fd padded to the length") << "0x10" << false << true << "FD+BRS"
                                             << "12"
                                             << "01 02" << 0x10u << false << true << true << false
                                             << QByteArray("\x01\x02\0\0\0\0\0\0\0\0\0\0", 12);
    // Type RTR: length 2, remote, data all zero.
    QTest::newRow("remote sends no data")
        << "0x10" << false << false << "RTR"
        << "2"
        << "" << 0x10u << false << false << false << true << QByteArray("\0\0", 2);
    // A BRS flag without an FD type is dropped: the frame is classic, with no BRS.
    QTest::newRow("bit-rate switch only with fd")
        << "0x10" << false << true << "2.0"
        << "1"
        << "5" << 0x10u << false << false << false << false << QByteArray("\x05", 1);
}

void TestTransmitTab::framesFromRows()
{
    QFETCH(QString, idText);
    QFETCH(bool, extFlag);
    QFETCH(bool, brsFlag);
    QFETCH(QString, type);
    QFETCH(QString, length);
    QFETCH(QString, data);
    QFETCH(quint32, id);
    QFETCH(bool, extended);
    QFETCH(bool, fd);
    QFETCH(bool, brs);
    QFETCH(bool, remote);
    QFETCH(QByteArray, bytes);

    TabFixture fx;
    // The channel's id, 42, is stamped on each frame as its interfaceId.
    fx.channel.setId(42);
    QSignalSpy sent(&fx.tab, &TransmitTab::messageSent);
    TransmitListRecord record;
    record.idText = idText;
    record.extended = extFlag;
    record.brs = brsFlag;
    record.typeText = type;
    record.lengthText = length;
    record.dataText = data;
    const int row = fx.appendRecord(record);
    // On failure the row's problem text is printed.
    QVERIFY2(fx.tab.row(row).sendable(), qPrintable(fx.tab.row(row).problem));
    fx.sendOnce(row);

    QCOMPARE(fx.channel.sentCount(), 1);
    const CanMessage msg = fx.channel.sent().at(0);
    QCOMPARE(msg.id(), id);
    QCOMPARE(msg.isExtended(), extended);
    QCOMPARE(msg.isFd(), fd);
    QCOMPARE(msg.isBrs(), brs);
    QCOMPARE(msg.isRemote(), remote);
    QCOMPARE(int(msg.length()), int(bytes.size()));
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(msg.data()), bytes.size()), bytes);
    // Past the frame's length every byte up to kMaxLength is zero.
    for (int i = bytes.size(); i < CanMessage::kMaxLength; ++i)
        QCOMPARE(msg.byteAt(quint8(i)), quint8(0));
    // A sent frame is marked transmitted, not received.
    QVERIFY(!msg.isRx());
    QCOMPARE(msg.interfaceId(), quint16(42));
    QCOMPARE(sent.count(), 1);
    QCOMPARE(fx.cell(row, TransmitTab::ColCount), QStringLiteral("1"));
}

void TestTransmitTab::unreadableRowsNeverSent_data()
{
    // The same cells through each way into the list: an .xmt line, an XML element. Each is
    // imported as a row that is marked, explained and never sent.
    QTest::addColumn<QByteArray>("xmt");
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<QString>("named");
    // Both the letters "zz" and the three digits "345" fail as bytes.
    QTest::newRow("letters and three digits among the bytes")
        << QByteArray("123h 0 3 D 01h zzh 345h") << QByteArray("id=\"0x123\" dlc=\"3\" data=\"01 zz 345\"")
        << "is not a byte";
    QTest::newRow("bytes separated by commas")
        << QByteArray("123h 0 3 D 01h,02h,03h") << QByteArray("id=\"0x123\" dlc=\"3\" data=\"01,02,03\"")
        << "is not a byte";
    // 13 is no CAN FD length; the FD lengths above 8 are 12, 16, 20, 24, 32, 48 and 64.
    QTest::newRow("CAN FD length 13")
        << QByteArray("123h 0 13 F 01h") << QByteArray("id=\"0x123\" dlc=\"13\" data=\"01\" type=\"FD\"")
        << "CAN FD length";
    // Two bytes in a length of 1.
    QTest::newRow("more bytes than the length")
        << QByteArray("123h 0 1 D 01h 02h") << QByteArray("id=\"0x123\" dlc=\"1\" data=\"01 02\"")
        << "do not fit";
    // A negative cycle time does not read.
    QTest::newRow("cycle time that does not read")
        << QByteArray("123h -5 1 D 01h") << QByteArray("id=\"0x123\" dlc=\"1\" data=\"01\" cycle=\"-5\"")
        << "Cycle";
    // R marks a remote frame, which may not carry the data byte given.
    QTest::newRow("remote with data")
        << QByteArray("123h 0 1 R 01h") << QByteArray("id=\"0x123\" dlc=\"1\" data=\"01\" type=\"RTR\"")
        << "remote frame";
    // .xmt has no way to write a blank inside its identifier: the same text twice in XML.
    QTest::newRow("blank inside the identifier")
        << QByteArray() << QByteArray("id=\"0x 5\" dlc=\"1\" data=\"01\"") << "\"0x 5\"";
}

// Both files are imported into one tab, so a case with an .xmt line ends with two rows and an
// XML-only case with one.
void TestTransmitTab::unreadableRowsNeverSent()
{
    QFETCH(QByteArray, xmt);
    QFETCH(QByteArray, xml);
    QFETCH(QString, named);
    QTemporaryDir dir;
    TabFixture fx;
    QSignalSpy sent(&fx.tab, &TransmitTab::messageSent);
    QSignalSpy failed(&fx.tab, &TransmitTab::messageSendFailed);
    QSignalSpy logged(Backend::instance(), &Backend::onLogMessage);
    const QString xmtPath = dir.filePath("list.xmt");
    const QString xmlPath = dir.filePath("list.xml");
    {
        QFile f(xmtPath);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // One .xmt line; the XML wraps the attributes in a single message element.
        f.write(xmt + "\n");
        QFile g(xmlPath);
        QVERIFY(g.open(QIODevice::WriteOnly));
        g.write("<transmit><message " + xml + "/></transmit>");
    }
    // Cases without an .xmt line import only the XML.
    if (!xmt.isEmpty())
        QCOMPARE(fx.tab.importFile(xmtPath), 1);
    QCOMPARE(fx.tab.importFile(xmlPath), 1);
    // One warning line per row, as long as fewer than twenty rows are marked.
    QCOMPARE(logged.count(), fx.tab.rowCount());
    for (int r = 0; r < fx.tab.rowCount(); ++r) {
        const TransmitRow &row = fx.tab.row(r);
        QVERIFY(!row.sendable());
        QVERIFY2(row.problem.contains(named), qPrintable(row.problem));
        // The reason is on the row and in the Log.
        QCOMPARE(fx.tab.table()->item(r, TransmitTab::ColData)->toolTip(), row.problem);
        // Argument 1 of onLogMessage is the level, argument 2 the text.
        QVERIFY(logged.at(r).at(2).toString().contains(row.problem));
        QCOMPARE(logged.at(r).at(1).value<log_level_t>(), log_level_warning);
        // Send Once and Start both say why nothing goes.
        fx.sendOnce(r);
        QVERIFY(fx.tab.editorProblem().contains(row.problem));
        fx.toggle(r);
        // A row that is not sendable does not start.
        QVERIFY(!fx.active(r));
    }
    QCOMPARE(fx.channel.sentCount(), 0);
    QCOMPARE(sent.count() + failed.count(), 0);
    // Nothing was scheduled for the sender.
    QVERIFY(fx.tab.buildSchedule(fakeNow).isEmpty());

    // Exported and read back, they are still rows that send nothing.
    const TransmitListFile::SaveResult saved = fx.tab.exportFile(dir.filePath("again.xml"));
    QVERIFY(saved.ok);
    // clearList empties the list without asking.
    fx.tab.clearList();
    // The XML export holds both rows when there was an .xmt case.
    QCOMPARE(fx.tab.importFile(saved.path), xmt.isEmpty() ? 1 : 2);
    for (int r = 0; r < fx.tab.rowCount(); ++r)
        QVERIFY(!fx.tab.row(r).sendable());
    // .xmt has no way to write such a row: it is left out, and the export says so.
    fx.answerQuestions(true);
    // The save prompt returns an .xmt path, and the yes answer covers any question on the way.
    fx.path = dir.filePath("again.xmt");
    QVERIFY(fx.tab.exportWithDialog());
    // The notice says unreadable rows were left out of the file.
    QVERIFY2(fx.told.last().contains("left out"), qPrintable(fx.told.last()));
}

void TestTransmitTab::manyUnreadableRowsLoggedOnce()
{
    TabFixture fx(false);
    TransmitListRecords records;
    // 500 records, identifiers 0x1 to 0x1F4, each with data "zz" that does not read.
    for (int i = 0; i < 500; ++i) {
        TransmitListRecord record;
        record.idText = QStringLiteral("0x%1").arg(i + 1, 0, 16);
        record.dataText = QStringLiteral("zz");
        records << record;
    }
    QSignalSpy logged(Backend::instance(), &Backend::onLogMessage);
    // All 500 become rows, though none can send.
    QCOMPARE(fx.tab.appendRecords(records), 500);
    QCOMPARE(fx.tab.rowCount(), 500);
    // One line per row for the first twenty, then one line counting the rest.
    QCOMPARE(logged.count(), 21);
    // The twentieth line belongs to i = 19, identifier 0x14 = 20.
    QVERIFY(logged.at(19).at(2).toString().startsWith("Transmit list: row 20 (0x14)"));
    // 500 − 20 = 480 rows go into the one summary line.
    QVERIFY2(logged.at(20).at(2).toString().contains("480 more row(s)"),
        qPrintable(logged.at(20).at(2).toString()));
}

void TestTransmitTab::editedCellsReadLikeImports()
{
    // An imported row's length and data cells are read by the same rules: a part that is not
    // a byte marks the row, the padding shows once it reads again.
    TabFixture fx;
    TransmitListRecord record;
    record.idText = QStringLiteral("0x10");
    record.lengthText = QStringLiteral("4");
    record.dataText = QStringLiteral("1 2");
    const int row = fx.appendRecord(record);
    // "1 2" in a length of 4 reads as 01 02 and is shown padded.
    QCOMPARE(fx.cell(row, TransmitTab::ColData), QStringLiteral("01 02 00 00"));
    // An unreadable cell keeps the text as typed, unformatted, and the row stops being sendable.
    fx.setCell(row, TransmitTab::ColData, "01 zz");
    QVERIFY(!fx.tab.row(row).sendable());
    QCOMPARE(fx.cell(row, TransmitTab::ColData), QStringLiteral("01 zz"));
    QVERIFY(fx.tab.editorProblem().contains("\"zz\""));
    // A marked row is not sent.
    fx.sendOnce(row);
    QCOMPARE(fx.channel.sentCount(), 0);
    fx.setCell(row, TransmitTab::ColData, "a b c");
    QVERIFY(fx.tab.row(row).sendable());
    // Readable again: the bytes are formatted and padded to length 4.
    QCOMPARE(fx.cell(row, TransmitTab::ColData), QStringLiteral("0A 0B 0C 00"));
    fx.setCell(row, TransmitTab::ColLength, "2");
    QVERIFY(!fx.tab.row(row).sendable()); // three bytes do not fit in two
    // A shorter length drops the padding zeros past it, never a byte that was typed.
    fx.setCell(row, TransmitTab::ColLength, "3");
    // Length 3 drops the one pad zero; the three typed bytes still fit.
    QCOMPARE(fx.cell(row, TransmitTab::ColData), QStringLiteral("0A 0B 0C"));
    fx.sendOnce(row);
    QCOMPARE(fx.channel.sentCount(), 1);
    QCOMPARE(fx.channel.sent().at(0).length(), quint8(3));
    QCOMPARE(fx.channel.sent().at(0).byteAt(2), quint8(0x0C));
    // The identifier cell shows the row; typing into it (it is not editable) changes nothing.
    fx.setCell(row, TransmitTab::ColId, "0x99");
    // 0x10 is shown as 0X010.
    QCOMPARE(fx.cell(row, TransmitTab::ColId), QStringLiteral("0X010"));
}

// Each case types into the cycle cell of a row with cycle 100 and gives what the cell shows
// afterwards; a refused text brings back 100.
void TestTransmitTab::cycleCellRefuses_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    QTest::newRow("letters") << "abc" << "100";
    QTest::newRow("negative") << "-5" << "100";
    QTest::newRow("fraction") << "0.5" << "100";
    // 60001 is one above the 60000 ms maximum.
    QTest::newRow("above a minute") << "60001" << "100";
    QTest::newRow("empty") << "" << "100";
    // Blanks around a whole number are ignored.
    QTest::newRow("whole milliseconds") << " 250 " << "250";
    QTest::newRow("zero") << "0" << "0";
}

void TestTransmitTab::cycleCellRefuses()
{
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    TabFixture fx;
    const int row = fx.add({ "0x10", false, false, false, false, 1, "01", 100 });
    fx.setCell(row, TransmitTab::ColCycle, typed);
    QCOMPARE(fx.cell(row, TransmitTab::ColCycle), shown);
    QCOMPARE(fx.tab.row(row).cycleMs, shown.toInt());
    // No accepted case types 100, so a shown "100" marks a refusal, and only then does the problem
    // name Cycle.
    QCOMPARE(fx.tab.editorProblem().contains("Cycle"), shown == "100");
    // A refused cycle time never marks the row; it goes on with 100.
    QVERIFY(fx.tab.row(row).sendable());
}

void TestTransmitTab::refusedSendReported()
{
    TabFixture fx;
    // The channel refuses every frame handed to it.
    fx.channel.accept = false;
    QSignalSpy sent(&fx.tab, &TransmitTab::messageSent);
    QSignalSpy failed(&fx.tab, &TransmitTab::messageSendFailed);
    fx.send({ "0x1", false, false, false, false, 1, "01", 0 });
    // The row is still added; the refusal is reported once and nothing is counted.
    QCOMPARE(failed.count(), 1);
    QCOMPARE(sent.count(), 0);
    QCOMPARE(fx.cell(0, TransmitTab::ColCount), QStringLiteral("0"));
}

void TestTransmitTab::cycleStartAndStop()
{
    TabFixture fx;
    fx.add({ "0x200", false, false, false, false, 2, "01 02", 100 });
    fx.toggle(0);
    // One frame at once, then the schedule takes over.
    QCOMPARE(fx.channel.sentCount(), 1);
    QCOMPARE(fx.cell(0, TransmitTab::ColCount), QStringLiteral("1"));
    QVERIFY(fx.active(0));
    QCOMPARE(fx.trigger(0)->text(), QStringLiteral("Stop"));
    // The first start in a fixture gets id 1.
    QCOMPARE(fx.msgId(0), 1);
    // The first row of its period has no offset, so it is due one full period after now: now + 100
    // ms.
    QCOMPARE(fx.tab.dueTimes().value(1), kFakeNowNs + 100 * kMs);
    // The schedule holds the row's frame with its period and its first due time.
    const QList<CyclicSender::Entry> schedule = fx.tab.buildSchedule(kFakeNowNs);
    QCOMPARE(schedule.size(), 1);
    QCOMPARE(schedule.at(0).msgId, 1);
    QCOMPARE(schedule.at(0).periodMs, 100);
    QCOMPARE(schedule.at(0).nextDueNs, kFakeNowNs + 100 * kMs);
    QCOMPARE(schedule.at(0).msg.id(), 0x200u);
    QCOMPARE(schedule.at(0).msg.byteAt(1), quint8(2));

    fx.toggle(0);
    // Stop sets the id back to 0 and drops the due time; nothing more is sent.
    QVERIFY(!fx.active(0));
    QCOMPARE(fx.trigger(0)->text(), QStringLiteral("Start"));
    QCOMPARE(fx.msgId(0), 0);
    QVERIFY(fx.tab.dueTimes().isEmpty());
    QVERIFY(fx.tab.buildSchedule(kFakeNowNs).isEmpty());
    QCOMPARE(fx.channel.sentCount(), 1);

    // Started again: a new id, never reused.
    fx.toggle(0);
    QCOMPARE(fx.msgId(0), 2);
}

void TestTransmitTab::cycleTimeZeroSendsOnce()
{
    TabFixture fx;
    fx.add({ "0x200", false, false, false, false, 1, "01", 0 });
    // Start with cycle 0 sends one frame and leaves the row stopped.
    fx.toggle(0);
    QCOMPARE(fx.channel.sentCount(), 1);
    QVERIFY(!fx.active(0));
    QCOMPARE(fx.trigger(0)->text(), QStringLiteral("Start"));
    QCOMPARE(fx.msgId(0), 0);
    QVERIFY(fx.tab.dueTimes().isEmpty());
}

void TestTransmitTab::phaseSpreading()
{
    TabFixture fx;
    // Three 100 ms rows, decimal identifiers 256 to 258.
    for (int i = 0; i < 3; ++i)
        fx.add({ QString::number(0x100 + i), false, false, false, false, 1, "01", 100 });
    fx.add({ "0x200", false, false, false, false, 1, "01", 200 });
    for (int row = 0; row < 4; ++row)
        fx.toggle(row);
    const QMap<int, qint64> &due = fx.tab.dueTimes();
    // The first row has phase 0: due at now + 100 ms.
    QCOMPARE(due.value(fx.msgId(0)), kFakeNowNs + 100 * kMs);
    // The second goes into the middle of the one gap, phase 50.
    QCOMPARE(due.value(fx.msgId(1)) - due.value(fx.msgId(0)), 50 * kMs);
    // Phases 0 and 50 leave two gaps of 50 ms; the third lands at phase 75, the middle of the gap
    // from 50 to 100.
    QCOMPARE(due.value(fx.msgId(2)) - due.value(fx.msgId(1)), 25 * kMs);
    // Another period is spread on its own: the first 200 ms row gets no offset.
    QCOMPARE(due.value(fx.msgId(3)), kFakeNowNs + 200 * kMs);

    // Later starts see the phases relative to their own start time.
    fx.toggle(1); // stop the row at phase 50
    fakeNow += 10 * kMs;
    fx.toggle(1);
    // Running phases seen at the new now: 90 and 65 (mod 100); the widest gap is the
    // wrap-around one from 90 to 165, whose middle is 127.5, i.e. 27.5 mod 100.
    QCOMPARE(due.value(fx.msgId(1)), fakeNow + 27 * kMs + kMs / 2 + 100 * kMs);
}

void TestTransmitTab::sendOnCyclingRowRestartsIt()
{
    TabFixture fx;
    // Send with a cycle time and no row selected adds the row and starts it.
    fx.send({ "0x300", false, false, false, false, 1, "01", 100 });
    QVERIFY(fx.active(0));
    QCOMPARE(fx.msgId(0), 1);
    fx.tab.table()->item(0, TransmitTab::ColComment)->setText("kept");
    fakeNow += 7 * kMs;
    fx.tab.table()->selectRow(0);
    // Send on the selected running row replaces its frame and period and restarts it.
    fx.send({ "0x300", false, true, true, false, 12, "AA", 50 });
    QCOMPARE(fx.tab.table()->rowCount(), 1);
    QVERIFY(fx.active(0));
    // The restart takes a new id, 2, and id 1 is dropped from the due times.
    QCOMPARE(fx.msgId(0), 2);
    QVERIFY(!fx.tab.dueTimes().contains(1));
    // The new period counts from the restart: fakeNow + 50 ms.
    QCOMPARE(fx.tab.dueTimes().value(2), fakeNow + 50 * kMs);
    QCOMPARE(fx.cell(0, TransmitTab::ColType), QStringLiteral("FD+BRS"));
    QCOMPARE(fx.cell(0, TransmitTab::ColCycle), QStringLiteral("50"));
    QCOMPARE(fx.cell(0, TransmitTab::ColComment), QStringLiteral("kept"));
    // Two frames: the first start's immediate one and the restart's.
    QCOMPARE(fx.cell(0, TransmitTab::ColCount), QStringLiteral("2"));
    const QList<CanMessage> frames = fx.channel.sent();
    QCOMPARE(frames.size(), 2);
    QVERIFY(frames.at(1).isFd() && frames.at(1).isBrs());
    QCOMPARE(frames.at(1).length(), quint8(12));
    QCOMPARE(frames.at(1).byteAt(0), quint8(0xAA));
    const QList<CyclicSender::Entry> schedule = fx.tab.buildSchedule(fakeNow);
    QCOMPARE(schedule.size(), 1);
    QCOMPARE(schedule.at(0).periodMs, 50);
    QVERIFY(schedule.at(0).msg.isFd());
}

void TestTransmitTab::startWhileDisconnected()
{
    TabFixture fx(false);
    fx.add({ "0x300", false, false, false, false, 1, "01", 100 });
    fx.toggle(0);
    QVERIFY(fx.active(0));
    QCOMPARE(fx.tab.dueTimes().size(), 1);
    // Started without a channel the row keeps its due time, but the schedule for the sender stays
    // empty.
    QVERIFY(fx.tab.buildSchedule(fakeNow).isEmpty());
    QVERIFY(fx.tab.cyclicSender()->schedule().isEmpty());
    QCOMPARE(fx.channel.sentCount(), 0);
    // Attaching the channel hands the row to the sender at once, with its first due time;
    // no other row has to be started or stopped for it.
    fx.channel.setId(7);
    fx.tab.setInterface(&fx.channel);
    const QList<CyclicSender::Entry> schedule = fx.tab.cyclicSender()->schedule();
    QCOMPARE(schedule.size(), 1);
    // fakeNow has not moved, so the first due time is the one set at the start.
    QCOMPARE(schedule.at(0).nextDueNs, kFakeNowNs + 100 * kMs);
    QCOMPARE(schedule.at(0).msg.id(), 0x300u);
    QCOMPARE(schedule.at(0).msg.interfaceId(), quint16(7));
    // Around a controller reset (null, then the channel again) the row stays scheduled.
    fx.tab.setInterface(nullptr);
    fx.tab.setInterface(&fx.channel);
    // The row is handed to the sender again after the null interface.
    QCOMPARE(fx.tab.cyclicSender()->schedule().size(), 1);
    QVERIFY(fx.active(0));
}

void TestTransmitTab::editedCycleTimeAtRebuild()
{
    TabFixture fx;
    fx.add({ "0x300", false, false, false, false, 1, "01", 100 });
    fx.toggle(0);
    // The edited cell changes the period of the running row.
    fx.setCell(0, TransmitTab::ColCycle, "20");
    const QList<CyclicSender::Entry> schedule = fx.tab.buildSchedule(fakeNow);
    QCOMPARE(schedule.at(0).periodMs, 20);
    // The row keeps its first due time; the sender keeps the running grid.
    QCOMPARE(schedule.at(0).nextDueNs, kFakeNowNs + 100 * kMs);
    // Cycle 0 takes the row out of the schedule.
    fx.setCell(0, TransmitTab::ColCycle, "0");
    QVERIFY(fx.tab.buildSchedule(fakeNow).isEmpty());
}

void TestTransmitTab::feedbackFromSender()
{
    TabFixture fx;
    // Two running rows, each counted 1 for its immediate first frame.
    fx.add({ "0x1", false, false, false, false, 1, "01", 100 });
    fx.add({ "0x2", false, false, false, false, 1, "02", 100 });
    fx.toggle(0);
    fx.toggle(1);
    QSignalSpy sent(&fx.tab, &TransmitTab::messageSent);
    QSignalSpy failed(&fx.tab, &TransmitTab::messageSendFailed);
    CanMessage msg;
    msg.setId(0x2);
    // onFrameSent is called by name, as the sender's report of a frame arrives: the row with that
    // id gets one more count, and messageSent is emitted.
    QVERIFY(QMetaObject::invokeMethod(
        &fx.tab, "onFrameSent", Q_ARG(int, fx.msgId(1)), Q_ARG(CanMessage, msg)));
    // 2 = the start frame and the reported one.
    QCOMPARE(fx.cell(1, TransmitTab::ColCount), QStringLiteral("2"));
    QCOMPARE(fx.cell(0, TransmitTab::ColCount), QStringLiteral("1"));
    QCOMPARE(sent.count(), 1);
    QCOMPARE(sent.at(0).at(0).value<CanMessage>().id(), 0x2u);

    // A frame the sender sent just before its row was stopped did go on the bus: it is
    // reported and still counts on its row, also after a restart under a new id.
    const int oldId = fx.msgId(1);
    fx.toggle(1);
    fx.toggle(1);
    QVERIFY(QMetaObject::invokeMethod(
        &fx.tab, "onFrameSent", Q_ARG(int, oldId), Q_ARG(CanMessage, msg)));
    QCOMPARE(sent.count(), 3); // the restart's immediate frame, then the late one
    // 4 = the two before, the restart's immediate frame and the late report.
    QCOMPARE(fx.cell(1, TransmitTab::ColCount), QStringLiteral("4"));
    QCOMPARE(fx.cell(0, TransmitTab::ColCount), QStringLiteral("1"));
    // Unknown ids (as after a clear) count nowhere but are still reported.
    QVERIFY(
        QMetaObject::invokeMethod(&fx.tab, "onFrameSent", Q_ARG(int, 999), Q_ARG(CanMessage, msg)));
    QCOMPARE(sent.count(), 4);
    QCOMPARE(fx.cell(1, TransmitTab::ColCount), QStringLiteral("4"));

    // A failure report emits messageSendFailed and counts nothing.
    QVERIFY(QMetaObject::invokeMethod(&fx.tab, "onFrameFailed", Q_ARG(int, fx.msgId(0))));
    QCOMPARE(failed.count(), 1);
    QCOMPARE(fx.cell(0, TransmitTab::ColCount), QStringLiteral("1"));
}

void TestTransmitTab::stopAllResetAndClear()
{
    TabFixture fx;
    fx.add({ "0x1", false, false, false, false, 1, "01", 100 });
    fx.add({ "0x2", false, false, false, false, 1, "02", 10 });
    fx.add({ "0x3", false, false, false, false, 1, "03", 0 });
    fx.toggle(0);
    fx.toggle(1);
    // Row 2, with cycle 0, is sent once; all three rows now count 1.
    fx.sendOnce(2);
    // Stop All stops every row and keeps the counts.
    fx.tab.stopAllCycles();
    for (int r = 0; r < 3; ++r) {
        QVERIFY(!fx.active(r));
        QCOMPARE(fx.trigger(r)->text(), QStringLiteral("Start"));
        QCOMPARE(fx.msgId(r), 0);
        QCOMPARE(fx.cell(r, TransmitTab::ColCount), QStringLiteral("1"));
    }
    QVERIFY(fx.tab.dueTimes().isEmpty());
    QVERIFY(fx.tab.buildSchedule(fakeNow).isEmpty());

    // resetCounters zeroes every count.
    fx.tab.resetCounters();
    for (int r = 0; r < 3; ++r)
        QCOMPARE(fx.cell(r, TransmitTab::ColCount), QStringLiteral("0"));

    // A running row, to show that No keeps it running.
    fx.toggle(0);
    QSignalSpy cleared(&fx.tab, &TransmitTab::cleared);
    // Clear asks first; No keeps every row, running ones too.
    fx.answerQuestions(false);
    fx.child<QPushButton>("clearButton")->click();
    // The question counts the rows, 3.
    QCOMPARE(fx.asked, QStringList { "Clear Transmit List: Remove all 3 message(s) from the "
                                     "transmit list?" });
    QCOMPARE(cleared.count(), 0);
    QCOMPARE(fx.tab.table()->rowCount(), 3);
    QVERIFY(fx.active(0));
    fx.answerQuestions(true);
    fx.child<QPushButton>("clearButton")->click();
    QCOMPARE(fx.asked.size(), 2);
    // Yes clears the list and emits cleared.
    QCOMPARE(cleared.count(), 1);
    QCOMPARE(fx.tab.table()->rowCount(), 0);
    // An empty list is cleared without a question.
    fx.child<QPushButton>("clearButton")->click();
    QCOMPARE(fx.asked.size(), 2);
    QCOMPARE(cleared.count(), 2);
    // A cleared list sends nothing any more.
    QVERIFY(fx.tab.dueTimes().isEmpty());
}

void TestTransmitTab::cyclicCountsMatchChannel()
{
    // The real sender thread on the real clock: the Count column, messageSent and the frames
    // the channel accepted agree once the cycles are stopped and the reports have arrived.
    RecordingChannel channel;
    TransmitTab tab;
    // Send is never enabled here; the triggers start the cycles all the same.
    tab.setInterface(&channel);
    QSignalSpy sent(&tab, &TransmitTab::messageSent);
    auto *idEdit = tab.findChild<QLineEdit *>("idEdit");
    auto *cycle = tab.findChild<QSpinBox *>("cycleSpin");
    auto *add = tab.findChild<QPushButton *>("addButton");
    idEdit->setText("0x10");
    // Periods of 2 and 3 ms.
    cycle->setValue(2);
    add->click();
    idEdit->setText("0x11");
    cycle->setValue(3);
    add->click();
    auto trigger = [&](int row) {
        return qobject_cast<QPushButton *>(tab.table()->cellWidget(row, TransmitTab::ColTrigger));
    };
    trigger(0)->click();
    trigger(1)->click();
    // Waits until the slower row has counted 10.
    QTRY_VERIFY(tab.table()->item(1, TransmitTab::ColCount)->text().toInt() >= 10);
    tab.stopAllCycles();
    // Blocking: when it returns the sender has taken the empty schedule and sends no more.
    tab.setInterface(nullptr);
    const QList<CanMessage> frames = channel.sent();
    // Reports still on their way are delivered while QTRY_COMPARE processes events.
    QTRY_COMPARE(sent.count(), frames.size());
    int perId[2] = { 0, 0 };
    for (const CanMessage &m : frames)
        ++perId[m.id() - 0x10];
    QCOMPARE(tab.table()->item(0, TransmitTab::ColCount)->text().toInt(), perId[0]);
    QCOMPARE(tab.table()->item(1, TransmitTab::ColCount)->text().toInt(), perId[1]);
    // No report arrives after the wait: the counts stay equal.
    QCoreApplication::processEvents();
    QCOMPARE(sent.count(), frames.size());
    QCOMPARE(channel.sentCount(), frames.size());
}

// On a channel that confirms its sends a row counts a frame when the adapter's echo of it
// comes, whichever comes first of the echo and the report of the send, and a send that gave up
// waiting still counts if its echo comes later.
void TestTransmitTab::confirmedSendsCountOnTheirEcho()
{
    TabFixture fx;
    // The flag is set before the channel is attached again, so the attach happens with a
    // confirming channel.
    fx.channel.confirms = true;
    fx.tab.setInterface(&fx.channel);
    QSignalSpy sent(&fx.tab, &TransmitTab::messageSent);
    QSignalSpy failed(&fx.tab, &TransmitTab::messageSendFailed);
    // a and b share identifier 0x100 and differ only in their byte, so an echo has to be matched
    // by its content.
    const int a = fx.add({ "0x100", false, false, false, false, 1, "01", 0 });
    const int b = fx.add({ "0x100", false, false, false, false, 1, "02", 0 });
    // c is an extended FD frame with BRS and length 12.
    const int c = fx.add({ "0x1FFFFFF0", true, true, true, false, 12, "03", 0 });
    auto count = [&fx](int row) { return fx.cell(row, TransmitTab::ColCount).toInt(); };
    // An echo copies the last frame the channel took, marked transmitted and time-stamped; the row
    // is used only by the assertion.
    auto echoOf = [&fx](int row) {
        CanMessage echo = fx.channel.sent().last();
        echo.setRx(false);
        echo.setTimestampUs(1234);
        Q_ASSERT(fx.tab.row(row).sendable());
        return echo;
    };

    fx.sendOnce(a);
    const CanMessage echoA = echoOf(a);
    fx.sendOnce(b);
    const CanMessage echoB = echoOf(b);
    fx.sendOnce(c);
    const CanMessage echoC = echoOf(c);
    // Three frames handed over.
    QCOMPARE(fx.channel.sentCount(), 3);
    // Handed over, not yet on the bus.
    QCOMPARE(count(a), 0);
    QCOMPARE(count(b), 0);
    QCOMPARE(count(c), 0);
    QCOMPARE(sent.count(), 0);

    // Echoes count on the row whose frame they carry, in whatever order they come.
    fx.tab.confirmSent(echoB);
    QCOMPARE(count(a), 0);
    QCOMPARE(count(b), 1);
    // Echoes of c and a arriving after b's still count on their own rows.
    fx.tab.confirmSent(echoC);
    fx.tab.confirmSent(echoA);
    QCOMPARE(count(a), 1);
    QCOMPARE(count(c), 1);
    // A second echo of a frame sent once counts nothing now...
    fx.tab.confirmSent(echoA);
    QCOMPARE(count(a), 1);
    // ...but is the echo of the next send of that frame, reported after it.
    fx.sendOnce(a);
    // The surplus echo is taken for this send, so the count rises to 2 at once, with no new echo.
    QCOMPARE(count(a), 2);
    // A frame of another length or kind is no row's echo.
    CanMessage other = echoC;
    other.setFd(false);
    other.setBrs(false);
    other.setLength(8);
    fx.tab.confirmSent(other);
    QCOMPARE(count(c), 1);

    // A send that gave up waiting for the adapter counts when its frame reaches the bus late.
    fx.channel.accept = false;
    fx.sendOnce(b);
    // The refused send is reported as failed and counts nothing yet.
    QCOMPARE(failed.count(), 1);
    QCOMPARE(count(b), 1);
    fx.tab.confirmSent(echoB);
    // Its echo arriving later counts it: 2.
    QCOMPARE(count(b), 2);
    QCOMPARE(sent.count(), 0);

    // A cycling row's send that gave up, reported after the channel was taken away (as at a
    // disconnect), counts when its frame's echo comes all the same.
    const int d = fx.add({ "0x101", false, false, false, false, 1, "04", 1000 });
    // Start hands the first frame over at once; the refusal leaves the row running under its id.
    fx.toggle(d); // its first send gives up at once, while the channel is set
    const int cyclingD = fx.tab.row(d).msgId;
    QVERIFY(cyclingD != 0);
    fx.tab.stopAllCycles();
    fx.tab.setInterface(nullptr);
    // The sender's failure signal is emitted by hand after the channel is gone, as a late report.
    Q_EMIT fx.tab.findChild<CyclicSender *>()->frameFailed(cyclingD);
    // echoB with identifier 0x101 and byte 04 is d's frame.
    CanMessage echoD = echoB;
    echoD.setId(0x101);
    echoD.setByteAt(0, 0x04);
    fx.tab.confirmSent(echoD);
    // Two failed sends of d and two echoes: the count is 2.
    fx.tab.confirmSent(echoD);
    QCOMPARE(count(d), 2);
    // The channel is attached again for the rest.
    fx.tab.setInterface(&fx.channel);

    // After Clear, echoes of the old rows count on nothing.
    fx.channel.accept = true;
    fx.sendOnce(c);
    // clearList removes the rows, so the echo of the c frame just sent belongs to no row.
    fx.tab.clearList();
    const int again = fx.add({ "0x1FFFFFF0", true, true, true, false, 12, "03", 0 });
    // A new row with c's exact frame still counts 0 from the old echo.
    fx.tab.confirmSent(echoC);
    QCOMPARE(count(again), 0);
}

void TestTransmitTab::exportThenImport_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("commentsKept");
    // Both formats bring back the bytes the rows sent; XML keeps the comments too.
    QTest::newRow("xmt") << "list" << false;
    QTest::newRow("xml") << "list.xml" << true;
}

void TestTransmitTab::exportThenImport()
{
    QFETCH(QString, name);
    QFETCH(bool, commentsKept);
    // The data shown after import: padding included, the remote row empty.
    const QStringList data { "01 02 03", "07", "AA BB" + QString(" 00").repeated(10), "",
        "0A" + QString(" 00").repeated(15), "01 02" };
    QTemporaryDir dir;
    TabFixture fx(false);
    // Every kind of row: classic, decimal identifier, extended FD with bit-rate switch,
    // remote, FD, and an extended identifier small enough for 11 bits.
    const QList<Editor> rows {
        { "0x321", false, false, false, false, 3, "01 02 03", 100 },
        { "291", false, false, false, false, 1, "7", 0 },
        { "0x18FEF100", true, true, true, false, 12, "aa bb", 10 },
        { "0x7FF", false, false, false, true, 2, "", 0 },
        { "0x10", false, true, false, false, 16, "a", 5 },
        { "0x7", true, false, false, false, 2, "1 2", 60000 },
    };
    for (const Editor &e : rows)
        fx.add(e);
    // A comment on row 0 only; XML brings it back, .xmt does not.
    fx.tab.table()->item(0, TransmitTab::ColComment)->setText("lost");
    QStringList ids;
    QStringList types;
    QList<bool> extFlags;
    QList<bool> brsFlags;
    for (int r = 0; r < int(rows.size()); ++r) {
        ids << fx.cell(r, TransmitTab::ColId);
        types << fx.cell(r, TransmitTab::ColType);
        extFlags << fx.tab.row(r).frame->extended;
        brsFlags << fx.tab.row(r).frame->brs;
    }
    // 291 shows as 0X123; 0x7 with Ext as 0X00000007.
    QCOMPARE(ids, (QStringList { "0X321", "0X123", "0X18FEF100", "0X7FF", "0X010", "0X00000007" }));
    const TransmitListFile::SaveResult saved = fx.tab.exportFile(dir.filePath(name));
    QVERIFY(saved.ok);
    // All six rows written.
    QCOMPARE(saved.written, int(rows.size()));
    QVERIFY(QFile::exists(saved.path));
    fx.tab.clearList();
    QCOMPARE(fx.tab.importFile(saved.path), int(rows.size()));
    QCOMPARE(fx.tab.table()->rowCount(), int(rows.size()));
    for (int r = 0; r < int(rows.size()); ++r) {
        const Editor &e = rows.at(r);
        QCOMPARE(fx.cell(r, TransmitTab::ColId), ids.at(r));
        QCOMPARE(fx.cell(r, TransmitTab::ColType), types.at(r));
        QCOMPARE(fx.cell(r, TransmitTab::ColLength), QString::number(e.length));
        QCOMPARE(fx.cell(r, TransmitTab::ColCycle), QString::number(e.cycle));
        QCOMPARE(fx.cell(r, TransmitTab::ColData), data.at(r));
        QCOMPARE(fx.tab.row(r).frame->extended, extFlags.at(r));
        QCOMPARE(fx.tab.row(r).frame->brs, brsFlags.at(r));
        QCOMPARE(fx.cell(r, TransmitTab::ColCount), QStringLiteral("0"));
        QCOMPARE(fx.cell(r, TransmitTab::ColComment),
            commentsKept ? (r == 0 ? QStringLiteral("lost") : QString()) : QStringLiteral("<none>"));
        QVERIFY(!fx.active(r));
    }
    // Imported rows never start by themselves, whatever their cycle time.
    QVERIFY(fx.tab.dueTimes().isEmpty());
    QCOMPARE(fx.channel.sentCount(), 0);

    // And they send the frames the list was made of.
    fx.tab.setInterface(&fx.channel);
    for (int r = 0; r < int(rows.size()); ++r)
        fx.sendOnce(r);
    const QList<CanMessage> frames = fx.channel.sent();
    QCOMPARE(frames.size(), rows.size());
    const quint32 sentIds[] = { 0x321, 0x123, 0x18FEF100, 0x7FF, 0x10, 0x7 };
    for (int r = 0; r < int(rows.size()); ++r) {
        QCOMPARE(frames.at(r).id(), sentIds[r]);
        QCOMPARE(frames.at(r).isExtended(), rows.at(r).ext);
        QCOMPARE(frames.at(r).isRemote(), rows.at(r).rtr);
        QCOMPARE(frames.at(r).isFd(), rows.at(r).fd);
        QCOMPARE(frames.at(r).isBrs(), rows.at(r).brs);
    }
}

void TestTransmitTab::importRowsEditability()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("one.xmt");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // One comment line and one row: identifier 18FF00A0h, cycle 100, length 8, type D, two bytes,
    // then trailing text.
    f.write("; comment\n18FF00A0h 100 8 D 01h 02h Paused\n");
    f.close();
    TabFixture fx;
    // Only one row: the first line is not taken as a row.
    QCOMPARE(fx.tab.importFile(path), 1);
    QTableWidget *list = fx.tab.table();
    // On an imported row identifier, type and count are fixed and length, data and cycle editable,
    // unlike a row made by Add, whose length and data are fixed.
    for (int c : { 0, 1, 5 })
        QVERIFY(!(list->item(0, c)->flags() & Qt::ItemIsEditable));
    for (int c : { 2, 3, 4 })
        QVERIFY(list->item(0, c)->flags() & Qt::ItemIsEditable);
    // 0x18FF00A0 needs more than 11 bits, so the row is extended.
    QVERIFY(fx.tab.row(0).frame->extended);
    // Its trigger starts its own row.
    fx.toggle(0);
    QVERIFY(fx.active(0));
    // Starting sends one frame at once.
    QCOMPARE(fx.channel.sentCount(), 1);
    QCOMPARE(fx.channel.sent().at(0).id(), 0x18FF00A0u);
    QVERIFY(fx.channel.sent().at(0).isExtended());
}

void TestTransmitTab::importFailures()
{
    QTemporaryDir dir;
    TabFixture fx(false);
    // −1 for a file that cannot be read, with no row added.
    QCOMPARE(fx.tab.importFile(dir.filePath("absent.xmt")), -1);
    QCOMPARE(fx.tab.table()->rowCount(), 0);
    const QString bad = dir.filePath("bad.xml");
    QFile f(bad);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("<transmit><message id=\"1\"/><message id=\"2\"/><oops</transmit>");
    f.close();
    // The two messages before the malformed element are kept: 2 rows.
    QCOMPARE(fx.tab.importFile(bad), 2);
    QCOMPARE(fx.tab.table()->rowCount(), 2);
    // Exporting into a directory that does not exist fails and says so.
    QVERIFY(!fx.tab.exportFile(dir.filePath("no/dir/list.xmt")).ok);
}

void TestTransmitTab::fdLengthsOffered()
{
    TabFixture fx;
    auto *length = fx.child<QSpinBox>("lengthSpin");
    auto *fd = fx.child<QCheckBox>("fdBox");
    // Steps up from 0, 70 times, noting each value once; past the top the value stays put and is
    // noted only once.
    auto collect = [&] {
        QList<int> offered;
        length->setValue(0);
        for (int i = 0; i < 70; ++i) {
            if (offered.isEmpty() || offered.last() != length->value())
                offered << length->value();
            length->stepUp();
        }
        return offered;
    };
    QCOMPARE(collect(), (QList<int> { 0, 1, 2, 3, 4, 5, 6, 7, 8 }));
    fd->setChecked(true);
    // With FD the steps above 8 are the FD lengths.
    QCOMPARE(collect(), (QList<int> { 0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64 }));
    // Down from 64 goes to 48, not 63.
    length->stepDown();
    QCOMPARE(length->value(), 48);

    // A length no CAN FD frame has becomes the next one it can have, typed or set.
    length->setValue(13);
    // 13 set by code becomes 16.
    QCOMPARE(length->value(), 16);
    length->findChild<QLineEdit *>()->selectAll();
    QTest::keyClicks(length, "13");
    QCOMPARE(length->value(), 1); // "13" is no length; it does not take as typed
    QTest::keyClick(length, Qt::Key_Return);
    // Return turns the typed 13 into 16.
    QCOMPARE(length->value(), 16);
    length->findChild<QLineEdit *>()->selectAll();
    QTest::keyClicks(length, "33");
    QTest::keyClick(length, Qt::Key_Return);
    // 33 becomes 48.
    QCOMPARE(length->value(), 48);

    // Nothing can make an FD row of length 13: the frame sent has 16 bytes.
    fx.send({ "0x10", false, true, false, false, 13, "01", 0 });
    QCOMPARE(fx.cell(0, TransmitTab::ColLength), QStringLiteral("16"));
    QCOMPARE(fx.channel.sent().at(0).length(), quint8(16));
    fd->setChecked(false);
    // FD off clamps 16 to 8.
    QCOMPARE(length->value(), 8);
}

// Each case: whether the bus allows FD, listen-only, FD ticked, and text the refusal must contain;
// empty means Send works.
void TestTransmitTab::sendRefusedAtForm_data()
{
    QTest::addColumn<bool>("fdAllowed");
    QTest::addColumn<bool>("listenOnly");
    QTest::addColumn<bool>("fdTicked");
    QTest::addColumn<QString>("reason"); // empty: Send works
    QTest::newRow("classic frame on a classic bus") << false << false << false << "";
    QTest::newRow("fd frame on an fd bus") << true << false << true << "";
    QTest::newRow("fd frame on a classic bus") << false << false << true << "without CAN FD";
    QTest::newRow("listen-only") << true << true << false << "listen-only";
    QTest::newRow("listen-only, fd") << true << true << true << "listen-only";
}

void TestTransmitTab::sendRefusedAtForm()
{
    QFETCH(bool, fdAllowed);
    QFETCH(bool, listenOnly);
    QFETCH(bool, fdTicked);
    QFETCH(QString, reason);
    TabFixture fx(false);
    fx.add({ "0x10", false, fdTicked, false, false, 1, "01", 100 });
    fx.fill({ "0x10", false, fdTicked, false, false, 1, "01", 0 });
    // The send modes are set before the channel is attached.
    fx.tab.setSendModes(fdAllowed, listenOnly);
    fx.tab.setInterface(&fx.channel);
    fx.tab.setSendEnabled(true);
    auto *send = fx.child<QPushButton>("sendButton");
    // Send is disabled exactly when there is a reason, which its tooltip gives.
    QCOMPARE(send->isEnabled(), reason.isEmpty());
    if (!reason.isEmpty())
        QVERIFY2(send->toolTip().contains(reason), qPrintable(send->toolTip()));
    // The list's own sends are refused the same way, with the reason in the form.
    fx.sendOnce(0);
    fx.toggle(0);
    // Allowed: the Send Once frame and the start's immediate frame; refused: none.
    QCOMPARE(fx.channel.sentCount(), reason.isEmpty() ? 2 : 0);
    QCOMPARE(fx.active(0), reason.isEmpty());
    QCOMPARE(fx.tab.buildSchedule(fakeNow).size(), reason.isEmpty() ? 1 : 0);
    if (!reason.isEmpty())
        QVERIFY2(fx.tab.editorProblem().contains(reason), qPrintable(fx.tab.editorProblem()));
    // Disconnected, Send says what it needs.
    fx.tab.setSendEnabled(false);
    QVERIFY(!send->isEnabled());
    // With Send off the tooltip asks to connect.
    QVERIFY(send->toolTip().contains("Connect"));
}

void TestTransmitTab::returnSends_data()
{
    QTest::addColumn<QString>("field");
    QTest::newRow("identifier") << "idEdit";
    QTest::newRow("data") << "dataEdit";
}

void TestTransmitTab::returnSends()
{
    QFETCH(QString, field);
    TabFixture fx;
    fx.fill({ "0x55", false, false, false, false, 1, "07", 0 });
    // Return in the identifier or the data field sends as Send does.
    QTest::keyClick(fx.child<QLineEdit>(qPrintable(field)), Qt::Key_Return);
    QCOMPARE(fx.channel.sentCount(), 1);
    QCOMPARE(fx.channel.sent().at(0).id(), 0x55u);
    // Not while Send is disabled.
    fx.tab.setSendEnabled(false);
    QTest::keyClick(fx.child<QLineEdit>(qPrintable(field)), Qt::Key_Return);
    // Still only the one frame.
    QCOMPARE(fx.channel.sentCount(), 1);
}

void TestTransmitTab::tabOrder_data()
{
    QTest::addColumn<bool>("fd");
    QTest::addColumn<QStringList>("order");
    // Disabled boxes are passed over: BRS without FD, RTR with FD.
    QTest::newRow("classic") << false
                             << QStringList { "idEdit", "extBox", "lengthSpin", "fdBox", "rtrBox",
                                    "dataEdit", "cycleSpin", "sendButton", "addButton",
                                    "signalsButton", "list", "sendOnceButton", "clearButton" };
    QTest::newRow("fd") << true
                        << QStringList { "idEdit", "extBox", "lengthSpin", "fdBox", "brsBox",
                               "dataEdit", "cycleSpin", "sendButton", "addButton", "signalsButton",
                               "list", "sendOnceButton", "clearButton" };
}

void TestTransmitTab::tabOrder()
{
    QFETCH(bool, fd);
    QFETCH(QStringList, order);
    TabFixture fx;
    fx.add({ "0x1", false, false, false, false, 1, "01", 0 });
    fx.child<QCheckBox>("fdBox")->setChecked(fd);
    // The tab must be shown and its window active for focus and key clicks to work.
    fx.tab.show();
    fx.tab.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&fx.tab));
    fx.child<QLineEdit>("idEdit")->setFocus();
    // Focus may arrive only once events are processed.
    QTRY_COMPARE(QApplication::focusWidget(), fx.child<QWidget>("idEdit"));
    // A spin box hands its focus to the line edit inside it.
    auto focused = [] {
        QWidget *w = QApplication::focusWidget();
        // Focus in a spin box's line edit is reported as the spin box.
        if (w && qobject_cast<QAbstractSpinBox *>(w->parentWidget()))
            w = w->parentWidget();
        return w ? w->objectName() : QStringLiteral("<none>");
    };
    QStringList seen { focused() };
    for (int i = 1; i < order.size(); ++i) {
        // Tab leaves the list for the next widget instead of walking its cells.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        seen << focused();
    }
    QCOMPARE(seen, order);
}

void TestTransmitTab::focusRingOnColouredButtons()
{
    TabFixture fx;
    fx.tab.show();
    fx.tab.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&fx.tab));
    for (const char *name : { "sendButton", "addButton", "sendOnceButton" }) {
        auto *button = fx.child<QPushButton>(name);
        // Focus is moved away first, so the first grab shows the button without focus.
        fx.child<QLineEdit>("idEdit")->setFocus();
        QTRY_VERIFY(!button->hasFocus());
        const QImage plain = button->grab().toImage();
        // The tab focus reason, as keyboard navigation gives it.
        button->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(button->hasFocus());
        // The focused grab must differ, so a focus mark is drawn on the button.
        QVERIFY2(button->grab().toImage() != plain, name);
    }
}

void TestTransmitTab::probeValues_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("enabled");
    // Only the exact value "1" enables the probe.
    QTest::newRow("one") << QByteArray("1") << true;
    QTest::newRow("zero") << QByteArray("0") << false;
    QTest::newRow("two") << QByteArray("2") << false;
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("word") << QByteArray("yes") << false;
}

void TestTransmitTab::probeValues()
{
    QFETCH(QByteArray, value);
    QFETCH(bool, enabled);
    QCOMPARE(TransmitProbe::enabledByValue(value), enabled);
    // Buckets are 10000 wide: 0 and 9999 fall in bucket 0, 10000 in bucket 1.
    QCOMPARE(TransmitProbe::bucketOf(0), 0);
    QCOMPARE(TransmitProbe::bucketOf(9999), 0);
    QCOMPARE(TransmitProbe::bucketOf(10000), 1);
    // 100000000 / 10000 = 10000, the top bucket; larger values such as 5000000000 stay in it.
    QCOMPARE(TransmitProbe::bucketOf(100'000'000), 10000);
    QCOMPARE(TransmitProbe::bucketOf(5'000'000'000), 10000);
}

void TestTransmitTab::probeRecordsSingleSends()
{
    TabFixture fx;
    fx.add({ "0x1", false, false, false, false, 1, "01", 0 });
    for (int i = 0; i < 5; ++i)
        fx.sendOnce(0);
    fx.channel.accept = false;
    fx.sendOnce(0); // refused: not a sample
    // The probe exists because initTestCase set the variable before any send.
    QVERIFY(fx.tab.probe());
    // Every interval kind recorded the same five accepted sends.
    for (int which = 0; which < TransmitProbe::IntervalCount; ++which) {
        const TransmitProbe::Record &r = fx.tab.probe()->interval(TransmitProbe::Interval(which));
        QCOMPARE(r.samples, quint64(5));
        quint64 inHistogram = 0;
        for (quint64 n : r.histogram)
            inHistogram += n;
        QCOMPARE(inHistogram, quint64(5));
        // The largest sample cannot exceed the sum of all samples.
        QVERIFY(r.maxNs <= r.sumNs);
    }
}

QTEST_MAIN(TestTransmitTab)
#include "tst_transmittab.moc"
