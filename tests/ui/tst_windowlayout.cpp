// The main window's look as a user meets it, with the program's own theme applied, on the
// offscreen platform: the window keeps the size it was given, nothing is cut at 800 x 600, the
// drop-down lists and spin boxes show their arrows, the first start without an adapter says
// what to do, and a running recording shows in the status bar.
#include "backend.h"
#include "canstatisticswindow.h"
#include "dbctab.h"
#include "devicecontrolpanel.h"
#include "elidedlabel.h"
#include "libusbcandriver.h"
#include "logtab.h"
#include "mainwindow.h"
#include "receivetab.h"
#include "simulatedadapter.h"
#include "theme.h"
#include "tracestore.h"
#include "tracetab.h"
#include "windowplacement.h"

#include <QApplication>
#include <QLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSpinBox>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <algorithm>
#include <memory>

namespace {

const QSize kSmallWindow(800, 600);

// Builds a main window at the given size and shows it. It returns nullptr if the window is never
// exposed, so each caller must QVERIFY the result before using it. The message reporter swallows
// every message, and any close question is answered with Discard instead of being asked.
std::unique_ptr<MainWindow> shownWindow(QSize size)
{
    auto w = std::make_unique<MainWindow>();
    w->setMessageReporter([](const QString &, const QString &) {});
    w->setCloseQuestion([](const QString &, const QString &) { return QMessageBox::Discard; });
    w->resize(size);
    w->show();
    if (!QTest::qWaitForWindowExposed(w.get()))
        return nullptr;
    return w;
}

// Per row of the area, the pixels clearly darker than the light theme's fields and borders
// (the arrows are #455A64; greyed ones #B0BEC5, so a disabled box counts below 200).
QList<int> markedRows(const QImage &image, const QRect &area, int below)
{
    // Only rows holding at least one marked pixel are kept, so first() and last() are the top and
    // bottom rows of the drawn shape, not of the area.
    QList<int> rows;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        int marked = 0;
        for (int x = area.left(); x <= area.right(); ++x) {
            // Points of the area that fall outside the grabbed image are skipped rather than read,
            // so an area reaching past the edge is clipped.
            if (image.rect().contains(x, y) && qGray(image.pixel(x, y)) < below)
                ++marked;
        }
        if (marked > 0)
            rows << marked;
    }
    return rows;
}

// An eight-byte frame with the given id; its payload is left as default-constructed.
CanMessage frame(quint32 id)
{
    CanMessage m;
    m.setId(id);
    m.setLength(8);
    return m;
}

} // namespace

class TestWindowLayout : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void listsAndSpinnersDrawArrows_data();
    void listsAndSpinnersDrawArrows();
    void windowKeepsItsWidth_data();
    void windowKeepsItsWidth();
    void smallWindowFitsEveryTab_data();
    void smallWindowFitsEveryTab();
    void panelTextsFitSmallWindow_data();
    void panelTextsFitSmallWindow();
    void messagesKeepCountInSight();
    void longStatusTextIsShortenedWithTooltip();
    void statisticsColumnsFitHeaders();
    void logTimeFits();
    void noAdapterSaysWhatToDo();
    void recordingBadge();
    void initialGeometry_data();
    void initialGeometry();
    void opensWithinScreen();
    void statusBarKeepsStateAndCounts_data();
    void statusBarKeepsStateAndCounts();

private:
    // Receives the QSettings files written during the run, so no test reads or writes the user's
    // real settings.
    QTemporaryDir settingsDir;
    // Registered once with the shared Backend in initTestCase; cleanup rescans it so each test
    // starts with the device list that is left after unplugging.
    LibUsbCanDriver *gsusb = nullptr;
    // Set only by a test that plugs a simulated adapter; cleanup unplugs and drops it, even if
    // that test failed halfway.
    std::shared_ptr<SimulatedAdapter> adapter;
};

void TestWindowLayout::initTestCase()
{
    // Test mode and the settings path must be set before any window reads its settings, which is
    // why both come first.
    QStandardPaths::setTestModeEnabled(true);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
    QCoreApplication::setApplicationName(QStringLiteral("Orvalink Studio Raro"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0"));
    // The theme is applied to the whole application, so every widget grabbed later is drawn with
    // it, including the bare boxes in listsAndSpinnersDrawArrows.
    applyTheme(qApp);
    gsusb = new LibUsbCanDriver(Backend::instance());
    Backend::instance()->addCanDriver(gsusb);
}

void TestWindowLayout::init()
{
    // The display filter lives on the Backend singleton and outlives each window.
    // windowKeepsItsWidth sets one, so it is cleared here before every test.
    Backend::instance()->setDisplayFilter(FilterSet());
}

void TestWindowLayout::cleanup()
{
    // Unplugging before the rescan lets the driver drop the simulated device, leaving the next
    // test with no adapter.
    if (adapter)
        adapter->unplug();
    adapter.reset();
    gsusb->rescan();
}

void TestWindowLayout::listsAndSpinnersDrawArrows_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("enabled");
    // The combo rows pass false, so their single arrow is checked for pointing down.
    QTest::addColumn<bool>("upper"); // the upper half of the button area (spin boxes: up)
    QTest::newRow("drop-down list") << "combo" << true << false;
    QTest::newRow("disabled drop-down list") << "combo" << false << false;
    QTest::newRow("spin box up") << "spin" << true << true;
    QTest::newRow("spin box down") << "spin" << true << false;
    QTest::newRow("decimal spin box up") << "double" << true << true;
    QTest::newRow("decimal spin box down") << "double" << true << false;
}

void TestWindowLayout::listsAndSpinnersDrawArrows()
{
    QFETCH(QString, kind);
    QFETCH(bool, enabled);
    QFETCH(bool, upper);
    QWidget host;
    QWidget *box = nullptr;
    int buttonWidth = 0;
    if (kind == QLatin1String("combo")) {
        auto *combo = new QComboBox(&host);
        combo->addItems({QStringLiteral("500k"), QStringLiteral("1M")});
        box = combo;
        // Width of the drop-down button strip assumed for the theme; spin boxes use 16.
        buttonWidth = 18;
    } else {
        box = kind == QLatin1String("spin") ? static_cast<QWidget *>(new QSpinBox(&host))
                                            : new QDoubleSpinBox(&host);
        buttonWidth = 16;
    }
    box->setEnabled(enabled);
    // A fixed 120 x 28 box keeps the worked areas below predictable.
    box->resize(120, 28);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    const QImage image = box->grab().toImage();
    const int half = image.height() / 2;
    // Inside the button strip on the right, away from its borders; a list's one arrow sits in
    // the middle of it, a spin box's two in its halves.
    const bool combo = kind == QLatin1String("combo");
    // For a 120 x 28 grab, a list gives x = 120 - 18 + 3 = 105, width 12, y 3, height 22. A spin
    // box's upper half gives x = 107, width 10, y 3, height 14 - 3 = 11. Its lower half starts at
    // y 14 with the same height.
    const QRect button(image.width() - buttonWidth + 3, combo || upper ? 3 : half,
                       buttonWidth - 6, combo ? image.height() - 6 : half - 3);
    // A triangle: several rows, narrowing from one end to the other (a bar or a line is as wide
    // in every row).
    const QList<int> rows = markedRows(image, button, enabled ? 140 : 200);
    // Fewer than three marked rows means no arrow, or just a dot or a line.
    QVERIFY2(rows.size() >= 3, qPrintable(QStringLiteral("%1 rows marked").arg(rows.size())));
    const int widest = *std::max_element(rows.cbegin(), rows.cend());
    const int narrowest = *std::min_element(rows.cbegin(), rows.cend());
    // A constant-width bar would give widest == narrowest and fail here.
    QVERIFY2(widest - narrowest >= 3,
             qPrintable(QStringLiteral("rows %1 to %2 pixels wide").arg(narrowest).arg(widest)));
    // An up arrow widens downwards, so its top row is narrower than its bottom row. A down arrow
    // is the reverse.
    QVERIFY(upper ? rows.first() < rows.last() : rows.first() > rows.last());
}

void TestWindowLayout::windowKeepsItsWidth_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("display filter notice appears") << "filter";
    QTest::newRow("typing in the DBC filter") << "dbc filter";
    QTest::newRow("long DBC summary") << "dbc summary";
}

void TestWindowLayout::windowKeepsItsWidth()
{
    QFETCH(QString, change);
    auto w = shownWindow(kSmallWindow);
    QVERIFY(w);
    if (change == QLatin1String("filter")) {
        w->tabs()->setCurrentWidget(w->traceTab());
        FilterSet filter;
        filter.rules.append(filter.newRule());
        // One rule with an id limit is enough to make the filter active, so the trace tab's notice
        // reports it.
        filter.rules[0].idTo = 0x100;
        Backend::instance()->setDisplayFilter(filter);
        QApplication::processEvents();
        auto *notice = qobject_cast<ElidedLabel *>(w->traceTab()->frameCountLabel());
        QVERIFY(notice);
        QVERIFY(notice->text().contains(QStringLiteral("filter on")));
        // The notice must fit at 800 px. A filter notice that was shortened would not be read
        // whole.
        QVERIFY(!notice->isElided()); // read whole, not cut
    } else if (change == QLatin1String("dbc filter")) {
        w->tabs()->setCurrentWidget(w->dbcTab());
        // A long typed filter must not widen the DBC tab or the window.
        QTest::keyClicks(w->dbcTab()->filterEdit(), QStringLiteral("STEER_ANGLE_AND_MORE_TEXT"));
    } else {
        w->tabs()->setCurrentWidget(w->dbcTab());
        // 300 characters on the summary label must not raise the window's minimum width.
        w->dbcTab()->summaryLabel()->setText(QString(300, QLatin1Char('x')));
    }
    // The change reaches the window through posted layout requests, each of which may post one
    // to its parent: handle them all, then lay the window out. A window that had to grow would
    // now demand a larger minimum size.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // Activating the layout now makes minimumSizeHint reflect the change without waiting for
    // further events.
    w->layout()->activate();
    QVERIFY2(w->minimumSizeHint().width() <= kSmallWindow.width(),
             qPrintable(QString::number(w->minimumSizeHint().width())));
    QApplication::processEvents();
    // The size is compared only after events run, since a window that had to grow would be resized
    // by then.
    QCOMPARE(w->size(), kSmallWindow);
}

void TestWindowLayout::smallWindowFitsEveryTab_data()
{
    QTest::addColumn<int>("tab");
    // The names only label the rows. The index i is what reaches setCurrentIndex, so the list must
    // follow the tab order for the labels to be right.
    const QStringList names{"Messages", "Trace", "Statistics", "Bus Load", "Device",
                            "DBC", "Signals", "Plot", "Log"};
    for (int i = 0; i < names.size(); ++i)
        QTest::newRow(qPrintable(names.at(i))) << i;
}

void TestWindowLayout::smallWindowFitsEveryTab()
{
    QFETCH(int, tab);
    auto w = shownWindow(kSmallWindow);
    QVERIFY(w);
    w->tabs()->setCurrentIndex(tab);
    QApplication::processEvents();
    // A minimum width above 800 would mean the tab forces the window wider than the small size, or
    // cuts its content.
    QVERIFY2(w->minimumSizeHint().width() <= kSmallWindow.width(),
             qPrintable(QString::number(w->minimumSizeHint().width())));
    QCOMPARE(w->size(), kSmallWindow);
}

void TestWindowLayout::panelTextsFitSmallWindow_data()
{
    QTest::addColumn<QString>("control");
    for (const char *name :
         {"Connect", "Disconnect", "Reset", "Refresh", "Listen-only", "One-shot", "FD"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

void TestWindowLayout::panelTextsFitSmallWindow()
{
    QFETCH(QString, control);
    auto w = shownWindow(kSmallWindow);
    QVERIFY(w);
    QAbstractButton *button = nullptr;
    // If several buttons carry the same text, the last one found is used.
    for (QAbstractButton *b : w->devicePanel()->findChildren<QAbstractButton *>()) {
        if (b->text() == control)
            button = b;
    }
    QVERIFY(button);
    QVERIFY(button->isVisible());
    // The text and the button's own padding or tick box fit the width it was given.
    QVERIFY2(button->width() >= button->sizeHint().width(),
             qPrintable(QStringLiteral("%1 < %2").arg(button->width()).arg(button->sizeHint().width())));
    QVERIFY(button->fontMetrics().horizontalAdvance(button->text()) < button->width());
    // The button's rectangle is mapped from its parent into the panel's coordinates, so nested
    // layouts still count.
    QVERIFY(w->devicePanel()->rect().contains(button->geometry().translated(
        button->parentWidget()->mapTo(w->devicePanel(), QPoint()))));
}

void TestWindowLayout::messagesKeepCountInSight()
{
    auto w = shownWindow(kSmallWindow);
    QVERIFY(w);
    ReceiveTab *view = w->receiveView();
    // One received row gives the table content to size its columns against.
    view->updateFromMessage(frame(0x123), false);
    QApplication::processEvents();
    const QHeaderView *header = view->table()->horizontalHeader();
    // Right edge of the count column in viewport coordinates. A negative start means it was
    // scrolled off to the left.
    const int right = header->sectionViewportPosition(ReceiveTab::ColCount)
                      + header->sectionSize(ReceiveTab::ColCount);
    QVERIFY(header->sectionViewportPosition(ReceiveTab::ColCount) >= 0);
    QVERIFY2(right <= view->table()->viewport()->width(),
             qPrintable(QStringLiteral("%1 > %2").arg(right).arg(view->table()->viewport()->width())));
    // The column may be wider than its hint, but never narrower.
    QVERIFY(header->sectionSize(ReceiveTab::ColCount) >= header->sectionSizeHint(ReceiveTab::ColCount));
}

void TestWindowLayout::longStatusTextIsShortenedWithTooltip()
{
    auto w = shownWindow(kSmallWindow);
    QVERIFY(w);
    StatusBarView *status = w->statusView();
    const QString mode = QStringLiteral("listen-only, one-shot, hardware timestamps, FD, BRS");
    // A long mode string together with two bit rates makes the connection text as long as it can
    // get.
    status->showConnected(mode, 500000, 2000000);
    DriverCounters counters;
    counters.values.fill(2000000000);
    // Very large totals and driver counters make the counter text long too, beyond the 32-bit
    // signed range.
    status->showCounters(4000000000ULL, 4000000000ULL, counters);
    QApplication::processEvents();
    QCOMPARE(w->size(), kSmallWindow);
    for (QLabel *label : {status->connectionLabel(), status->countersLabel()}) {
        auto *elided = qobject_cast<ElidedLabel *>(label);
        QVERIFY(elided);
        // Each label must stay inside the status bar once it is mapped into the bar's coordinates.
        QVERIFY(w->statusBar()->rect().contains(
            label->geometry().translated(label->parentWidget()->mapTo(w->statusBar(), QPoint()))));
        if (elided->isElided())
            QVERIFY(elided->shownToolTip().startsWith(label->text()));
    }
    // At this width the two long texts cannot both fit: at least one is shortened, and says so.
    QVERIFY(qobject_cast<ElidedLabel *>(status->connectionLabel())->isElided()
            || qobject_cast<ElidedLabel *>(status->countersLabel())->isElided());
    // The counters' own explanation stays in the tooltip.
    QVERIFY(qobject_cast<ElidedLabel *>(status->countersLabel())
                ->shownToolTip()
                .contains(QStringLiteral("Gaps counts frames")));
}

void TestWindowLayout::statisticsColumnsFitHeaders()
{
    // A wide window gives a stretching last section room to grow, which the check on the last
    // column would catch.
    auto w = shownWindow(QSize(1600, 1000));
    QVERIFY(w);
    w->tabs()->setCurrentWidget(w->statisticsTab());
    QApplication::processEvents();
    QTreeWidget *tree = w->statisticsTab()->findChild<QTreeWidget *>();
    QVERIFY(tree);
    const QHeaderView *header = tree->header();
    for (int col = 0; col < header->count(); ++col) {
        QVERIFY2(header->sectionSize(col) >= header->sectionSizeHint(col),
                 qPrintable(tree->headerItem()->text(col)));
    }
    // The yes/no column is as wide as its header, not the rest of a wide window.
    const int extended = header->logicalIndex(header->count() - 1);
    // Less than twice its hint means it is not stretched to fill the rest of the width.
    QVERIFY(header->sectionSize(extended) < 2 * header->sectionSizeHint(extended));
    // A receive time fits its column whole.
    const QString time = QStringLiteral("2026-12-28 23:59:58.888");
    // Column 3 is taken to be the receive-time column. The timestamp is a wide sample of that
    // format.
    QVERIFY(tree->fontMetrics().horizontalAdvance(time) < header->sectionSize(3));
}

void TestWindowLayout::logTimeFits()
{
    auto w = shownWindow(kSmallWindow);
    QVERIFY(w);
    w->tabs()->setCurrentWidget(w->logTab());
    // An error entry with a wide timestamp is logged through the Backend, and the log tab is
    // expected to show it as its last row.
    Backend::instance()->logMessage(QDateTime(QDate(2026, 12, 28), QTime(23, 59, 58, 888)),
                                    log_level_error, QStringLiteral("late"));
    QApplication::processEvents();
    QTableWidget *table = w->logTab()->findChild<QTableWidget *>();
    QVERIFY(table);
    const QTableWidgetItem *time = table->item(table->rowCount() - 1, 0);
    QVERIFY(time);
    QVERIFY(time->text().endsWith(QStringLiteral("23:59:58.888")));
    // The 6 px margin leaves room for the cell padding, so the time is drawn whole and not
    // shortened.
    QVERIFY(table->fontMetrics().horizontalAdvance(time->text()) < table->columnWidth(0) - 6);
}

void TestWindowLayout::noAdapterSaysWhatToDo()
{
    auto w = shownWindow(kSmallWindow);
    QVERIFY(w);
    DeviceControlPanel *panel = w->devicePanel();
    // On the offscreen platform with no adapter plugged in, the list starts empty and shows its
    // placeholder instead of a selected item.
    QCOMPARE(panel->deviceList()->count(), 0);
    QCOMPARE(panel->deviceList()->currentText(), QString());
    QCOMPARE(panel->deviceList()->placeholderText(),
             QStringLiteral("No bus found \u2014 plug in an adapter and press Refresh, or start "
                            "with --demo"));
    // The list's tooltip says the rest: the udev rule, PCAN-Basic, --virtual and --demo.
    const QString hint = panel->deviceList()->toolTip();
    for (const char *part : {"70-orvalink-studio-raro.rules", "PCAN-Basic", "--virtual", "--demo"})
        QVERIFY2(hint.contains(QLatin1String(part)), part);
    QVERIFY(!panel->connectButton()->isEnabled());

    SimulatedAdapterConfig config;
    config.product = "Raro";
    config.serial = "BBBB000000000001";
    adapter = SimulatedAdapter::create(config);
    adapter->plug();
    // Clicking Refresh makes the panel rescan; the plugged simulated adapter must then appear as
    // one entry.
    panel->refreshButton()->click();
    QCOMPARE(panel->deviceList()->count(), 1);
    QVERIFY(panel->connectButton()->isEnabled());
    // Once a device is listed, the help tooltip is cleared.
    QCOMPARE(panel->deviceList()->toolTip(), QString());

    adapter->unplug();
    // After unplugging, a second refresh must return the panel to the empty state with Connect
    // disabled.
    panel->refreshButton()->click();
    QCOMPARE(panel->deviceList()->count(), 0);
    QVERIFY(!panel->connectButton()->isEnabled());
}

void TestWindowLayout::recordingBadge()
{
    auto w = shownWindow(kSmallWindow);
    QVERIFY(w);
    QLabel *badge = w->statusView()->recordingBadge();
    QVERIFY(!badge->isVisible());
    // The start button toggles recording: the first click starts it and shows the badge, and the
    // second click on the same button stops it.
    w->traceTab()->startButton()->click();
    QVERIFY(badge->isVisible());
    QCOMPARE(badge->text(), QStringLiteral("\u25CF REC 0"));
    for (quint32 id = 1; id <= 3; ++id)
        w->traceTab()->recordMessage(frame(id), false);
    // QTRY_COMPARE polls, because the badge count may update only after events are processed.
    QTRY_COMPARE(badge->text(), QStringLiteral("\u25CF REC 3"));
    // Seen from any tab.
    w->tabs()->setCurrentWidget(w->logTab());
    // The badge sits in the status bar, so switching tabs must not hide it.
    QVERIFY(badge->isVisible());
    w->traceTab()->startButton()->click();
    QVERIFY(!badge->isVisible());
}

void TestWindowLayout::initialGeometry_data()
{
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QRect>("placed");
    // The preferred 950 x 650 window is centred: x = (1920 - 950) / 2 = 485 and y = (1080 - 650) /
    // 2 = 215.
    QTest::newRow("large screen: preferred size, centred")
        << QRect(0, 0, 1920, 1080) << QRect(485, 215, 950, 650);
    // A window larger than the area is cut to the area and placed at its origin.
    QTest::newRow("800 x 600: the whole area") << QRect(0, 0, 800, 600) << QRect(0, 0, 800, 600);
    // The width is centred, (1280 - 950) / 2 = 165. The height is cut to 568 and starts below the
    // 32 px panel.
    QTest::newRow("short and wide, below a top panel")
        << QRect(0, 32, 1280, 568) << QRect(165, 32, 950, 568);
    // The offsets are relative to the screen: 1920 + (1024 - 950) / 2 = 1957 and (768 - 650) / 2 =
    // 59.
    QTest::newRow("second screen to the right") << QRect(1920, 0, 1024, 768)
                                                << QRect(1957, 59, 950, 650);
}

void TestWindowLayout::initialGeometry()
{
    QFETCH(QRect, available);
    QFETCH(QRect, placed);
    const QRect geometry = initialWindowGeometry(QSize(950, 650), available);
    QCOMPARE(geometry, placed);
    // Whatever the placement, the result must lie wholly inside the available area.
    QVERIFY(available.contains(geometry));
}

void TestWindowLayout::opensWithinScreen()
{
    // The offscreen screen (800 wide) is narrower than the window would like.
    MainWindow w;
    // No resize is made, so the window's own initial geometry is what gets tested.
    w.setCloseQuestion([](const QString &, const QString &) { return QMessageBox::Discard; });
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const QRect available = w.screen()->availableGeometry();
    // QTRY is used because the placement can settle after the window is first exposed. The message
    // prints the frame, the available area and the minimum size when the check fails.
    QTRY_VERIFY2(available.contains(w.frameGeometry()),
             qPrintable(QStringLiteral("%1,%2 %3x%4 in %5x%6, minimum %7x%8")
                            .arg(w.frameGeometry().x())
                            .arg(w.frameGeometry().y())
                            .arg(w.frameGeometry().width())
                            .arg(w.frameGeometry().height())
                            .arg(available.width())
                            .arg(available.height())
                            .arg(w.minimumSizeHint().width())
                            .arg(w.minimumSizeHint().height())));
    QPushButton *connect = w.devicePanel()->connectButton();
    // The Connect button and the status bar are checked in global coordinates, so they are usable
    // on the screen and not only inside the window frame.
    QVERIFY(available.contains(QRect(connect->mapToGlobal(QPoint()), connect->size())));
    QVERIFY(available.contains(QRect(w.statusBar()->mapToGlobal(QPoint()), w.statusBar()->size())));
}

void TestWindowLayout::statusBarKeepsStateAndCounts_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("versionShown");
    // At 800 px the version label is expected to be hidden, which leaves room for the state and
    // the counts.
    QTest::newRow("800 x 600") << kSmallWindow << false;
    QTest::newRow("1600 x 1000") << QSize(1600, 1000) << true;
}

void TestWindowLayout::statusBarKeepsStateAndCounts()
{
    QFETCH(QSize, size);
    QFETCH(bool, versionShown);
    auto w = shownWindow(size);
    QVERIFY(w);
    StatusBarView *status = w->statusView();
    status->showConnected(QStringLiteral("FD, BRS"), 500000, 2000000);
    DriverCounters counters;
    counters.values.fill(12345);
    // These values are moderate, unlike longStatusTextIsShortenedWithTooltip, so both texts should
    // fit without being shortened.
    status->showCounters(1234567, 1234567, counters);
    // Waits until the status bar has taken the window's full width before labels are judged, since
    // elision depends on the final width.
    QTRY_COMPARE(w->statusBar()->width(), size.width());
    QApplication::processEvents();
    QCOMPARE(w->size(), size);
    QCOMPARE(status->versionLabel()->isVisible(), versionShown);
    // The state and the counts are read whole.
    for (QLabel *label : {status->connectionLabel(), status->countersLabel()})
        QVERIFY2(!qobject_cast<ElidedLabel *>(label)->isElided(), qPrintable(label->text()));
}

// Creates the QApplication the theme and the windows need, then runs every private slot in order.
// init and cleanup run around each test function.
QTEST_MAIN(TestWindowLayout)
#include "tst_windowlayout.moc"
