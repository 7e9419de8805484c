// The demo through Qt's real virtualcan plugin (on a local port of this test's own): the window
// opens connected to Virtual can0 with the bundled DBC, and every live view gets frames.
#include "backend.h"
#include "busloadmonitor.h"
#include "canstatistics.h"
#include "canstatisticswindow.h"
#include "caninterface.h"
#include "demosession.h"
#include "mainwindow.h"
#include "qtcanbusdriver.h"
#include "receivetab.h"
#include "signalplottab.h"
#include "signalplotwidget.h"
#include "signalwatchtab.h"
#include "tracestore.h"
#include "tracetab.h"
#include "virtualbusport.h"

#include <QElapsedTimer>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTreeWidget>

#include <memory>

class TestDemoSession : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void opensConnectedWithLiveViews();

private:
    std::unique_ptr<QtCanBusDriver> driver;
};

void TestDemoSession::initTestCase()
{
    const quint16 port = privateVirtualBusPort();
    QVERIFY(port != 0);
    driver.reset(QtCanBusDriver::createVirtual(Backend::instance(), port));
    Backend::instance()->addCanDriver(driver.get());
    Backend::instance()->updateInterfaceList();
}

void TestDemoSession::cleanupTestCase()
{
    driver.reset();
}

void TestDemoSession::opensConnectedWithLiveViews()
{
    auto window = std::make_unique<MainWindow>();
    window->show();
    auto demo = std::make_unique<DemoSession>(*window, *driver);
    QString error;
    QVERIFY2(demo->start(&error), qPrintable(error));

    QVERIFY(window->isConnected());
    QCOMPARE(window->channel()->name(), QStringLiteral("Virtual can0"));
    QVERIFY(Backend::instance()->hasDatabase());
    QCOMPARE(Backend::instance()->dbcPath(), DemoSession::bundledDbcPath());
    QVERIFY(window->signalsTab()->tree()->topLevelItemCount() >= 3);
    QVERIFY(window->plotTab()->tree()->topLevelItemCount() >= 2);

    // Frames flow within a second of connecting, into every view at once.
    QElapsedTimer clock;
    clock.start();
    QTRY_VERIFY_WITH_TIMEOUT(window->receiveView()->rowOf(201, false) >= 0, 1000);
    QTRY_VERIFY_WITH_TIMEOUT(window->receiveView()->rowOf(1001, false) >= 0, 1000);
    QTRY_VERIFY_WITH_TIMEOUT(window->statisticsTab()->statistics().size() > 5, 1000);
    QTRY_VERIFY_WITH_TIMEOUT(window->traceTab()->traceStore().size() > 0, 1000);
    QTRY_VERIFY_WITH_TIMEOUT(window->signalsTab()->storedFrameCount() > 0, 1000);
    const int rpmSeries = window->plotTab()->tree()->topLevelItem(0)->data(0, Qt::UserRole).toInt();
    QTRY_VERIFY_WITH_TIMEOUT(window->plotTab()->plotWidget()->pointCount(rpmSeries) > 1, 1000);
    QTRY_VERIFY_WITH_TIMEOUT(window->busLoadMonitor()->frameRate() > 0, 2000);
    QVERIFY(window->channel()->rxFrameCount() > 0);
    QVERIFY(demo->framesSent() > 0);

    // Engine speed is a decoded, moving value: two readings a while apart differ. The tab
    // refreshes while it is shown.
    window->tabs()->setCurrentWidget(window->signalsTab());
    const QTreeWidgetItem *rpm = window->signalsTab()->tree()->topLevelItem(0);
    QCOMPARE(rpm->text(0), QStringLiteral("EngineRPM"));
    QTRY_VERIFY_WITH_TIMEOUT(rpm->text(2).toDouble() > 0, 1000);
    const QString first = rpm->text(2);
    QTRY_VERIFY_WITH_TIMEOUT(rpm->text(2) != first, 3000);

    // The traffic stops before the window goes; the channel closes with it.
    demo.reset();
    window.reset();
}

QTEST_MAIN(TestDemoSession)
#include "tst_demosession.moc"
