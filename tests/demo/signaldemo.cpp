// Runs the analyzer's main window with live traffic and saves pictures of it:
//   raro_signal_demo <database.dbc | --demo> <output directory> [seconds to stream] [tour]
// With a database, a simulated gs_usb adapter streams engine and steering frames of the Mazda
// database (mazda_2017.dbc) plus a few other messages of it; the program plots three signals,
// watches five, and saves a picture of the Plot and of the Signals tab. With --demo the window
// runs what `raro --demo` shows: the bundled database, its traffic on a virtual bus, and the
// demo's own signals on the Signals and Plot tabs.
// With "tour" it also records a trace, sends two transmit-list rows cyclically and saves a
// picture of every main tab (messages, trace, statistics, busload, dbc, signals, plot).
// With a window size after "tour" (for example 800x600) the window keeps that size and the
// pictures also cover the window at first start (start), the Device and Log tabs, and the
// Messages and Trace tabs with a display filter on (messages-filter, trace-filter); the
// window's size is checked after every picture.
// scripts/screenshot-signals, scripts/screenshot-guide and scripts/screenshot-sizes run it on
// a virtual X display.
#include "backend.h"
#include "busloadwidget.h"
#include "canstatisticswindow.h"
#include "dbctab.h"
#include "demosession.h"
#include "devicecontrolpanel.h"
#include "deviceidtab.h"
#include "logtab.h"
#include "libusbcandriver.h"
#include "mainwindow.h"
#include "qtcanbusdriver.h"
#include "receivetab.h"
#include "signalplottab.h"
#include "signalwatchtab.h"
#include "simulatedadapter.h"
#include "theme.h"
#include "tracetab.h"
#include "transmittab.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <QTreeWidget>

#include <cmath>
#include <functional>

namespace {

constexpr quint32 kEngineId = 0x202;   // ENGINE_DATA
constexpr quint32 kSteerId = 0x075;    // STEER_RELATED
constexpr int kFramePeriodMs = 10;
// The demo's virtual bus runs on a port of its own, apart from a program the user has open.
constexpr quint16 kDemoBusPort = QtCanBusDriver::kVirtualBusPort + 101;

// Motorola 16-bit value whose most significant bit is bit 7 of byte `first`.
void putBigEndian16(SimCanFrame &f, int first, unsigned value)
{
    f.data[size_t(first)] = quint8(value >> 8);
    f.data[size_t(first) + 1] = quint8(value);
}

SimCanFrame engineFrame(double t)
{
    SimCanFrame f = SimCanFrame::classic(kEngineId, {0, 0, 0, 0, 0, 0, 0, 0});
    const double rpm = 2200 + 1400 * std::sin(t * 0.9) + 300 * std::sin(t * 5.3);
    const double speed = 60 + 35 * std::sin(t * 0.35);
    const double pedal = 120 + 100 * std::sin(t * 1.7);
    putBigEndian16(f, 0, unsigned(rpm / 0.25));        // RPM : 7|16@0+ (0.25,0)
    putBigEndian16(f, 2, unsigned(speed / 0.01));      // SPEED : 23|16@0+ (0.01,0)
    const unsigned gas = unsigned(pedal) & 0xFFF;      // PEDAL_GAS : 39|12@0+
    f.data[4] = quint8(gas >> 4);
    f.data[5] = quint8((gas & 0xF) << 4);
    return f;
}

SimCanFrame steerFrame(double t, unsigned counter)
{
    SimCanFrame f = SimCanFrame::classic(kSteerId, {0, 0, 0, 0, 0, 0, 0, 0});
    f.data[0] = quint8(counter);                       // CTR : 7|8@0+
    const double angle = 90 * std::sin(t * 0.6) * std::cos(t * 0.13);
    putBigEndian16(f, 4, unsigned((angle + 1800) / 0.1)); // STEER_ANGLE_2 : 39|16@0+ (0.1,-1800)
    return f;
}

// Other messages of the database at their own periods, with slowly changing bytes, so the
// frame views show a bus rather than two identifiers.
struct Background
{
    quint32 id;
    int everyTicks;
};
constexpr Background kBackground[] = {{0x076, 2}, {0x165, 3}, {0x215, 2}, {0x086, 5},
                                      {0x240, 10}, {0x43E, 50}, {0x416, 20}, {0x3D1, 100}};

SimCanFrame backgroundFrame(quint32 id, unsigned tick)
{
    SimCanFrame f = SimCanFrame::classic(id, {0, 0, 0, 0, 0, 0, 0, 0});
    for (int i = 0; i < 8; ++i)
        f.data[size_t(i)] = quint8((tick / unsigned(1 + i)) * (id + unsigned(i) * 31));
    return f;
}

// Two rows for the transmit list, in the PCAN .xmt layout its import reads.
const char kTransmitList[] = "; demo transmit list\n"
                             "6F1h          100  8  D  02h 10h 03h 00h 00h 00h 00h 00h  Paused\n"
                             "18DAF110h     500  8  D  03h 22h F1h 90h 00h 00h 00h 00h  Paused\n";

QTreeWidgetItem *signalRow(QTreeWidget *tree, quint32 id, const QString &name)
{
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem *msg = tree->topLevelItem(i);
        if (msg->data(0, DbcTab::kIdRole).toUInt() != id)
            continue;
        for (int c = 0; c < msg->childCount(); ++c) {
            if (msg->child(c)->data(0, DbcTab::kSignalRole).toString() == name)
                return msg->child(c);
        }
    }
    return nullptr;
}

// Brings up the tab that holds the view (a tab page may wrap it in a container).
void showTabOf(QTabWidget *tabs, QWidget *view)
{
    for (int i = 0; i < tabs->count(); ++i) {
        if (tabs->widget(i) == view || tabs->widget(i)->isAncestorOf(view))
            tabs->setCurrentIndex(i);
    }
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Orvalink Studio Raro"));
    QCoreApplication::setOrganizationName(QStringLiteral("Orvalink"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0"));
    applyTheme(&app);
    QTextStream err(stderr);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 3) {
        err << "usage: raro_signal_demo <database.dbc | --demo> <output directory> [seconds]"
               " [tour [WIDTHxHEIGHT]]\n";
        return 1;
    }
    const QString dbcPath = args.at(1);
    const bool demo = dbcPath == QLatin1String("--demo");
    const QDir outDir(args.at(2));
    const double seconds = args.size() > 3 ? args.at(3).toDouble() : 12.0;
    const bool tour = args.size() > 4 && args.at(4) == QLatin1String("tour");
    QSize fixedSize;
    if (tour && args.size() > 5) {
        const QStringList wh = args.at(5).split(QLatin1Char('x'));
        if (wh.size() == 2)
            fixedSize = QSize(wh.at(0).toInt(), wh.at(1).toInt());
        if (!fixedSize.isValid() || fixedSize.isEmpty()) {
            err << "window size must read WIDTHxHEIGHT, like 800x600\n";
            return 1;
        }
    }
    const bool sized = fixedSize.isValid();

    SimulatedAdapterConfig config;
    config.product = "Raro demo";
    config.serial = "DE0000000000DEMO";
    auto adapter = SimulatedAdapter::create(config);
    // A sized tour first shows the window as it starts with no adapter plugged in.
    if (!sized && !demo)
        adapter->plug();

    Backend *backend = Backend::instance();
    LibUsbCanDriver driver(backend);
    backend->addCanDriver(&driver);
    std::unique_ptr<QtCanBusDriver> virtualDriver;
    if (demo) {
        virtualDriver.reset(QtCanBusDriver::createVirtual(backend, kDemoBusPort));
        backend->addCanDriver(virtualDriver.get());
    }
    backend->updateInterfaceList();

    MainWindow window;
    // The recorded demo trace is thrown away when the window closes at the end.
    window.setCloseQuestion([](const QString &, const QString &) { return QMessageBox::Discard; });
    window.resize(sized ? fixedSize : QSize(1180, 720));
    window.show();
    int status = 0;
    const auto grab = [&](const QString &name) {
        const QString path = outDir.filePath(name);
        if (!window.grab().save(path)) {
            err << "cannot write " << path << '\n';
            status = 1;
        }
        if (sized && window.size() != fixedSize) {
            err << name << ": the window is " << window.width() << 'x' << window.height()
                << ", not " << fixedSize.width() << 'x' << fixedSize.height() << '\n';
            status = 1;
        }
    };
    if (sized) {
        QApplication::processEvents();
        grab(QStringLiteral("start.png"));
        if (!demo) {
            adapter->plug();
            window.devicePanel()->refreshButton()->click();
        }
    }
    // Ends before the window, its traffic first.
    std::unique_ptr<DemoSession> session;
    if (demo) {
        session = std::make_unique<DemoSession>(window, *virtualDriver);
        QString error;
        if (!session->start(&error)) {
            err << "the demo did not start: " << error << '\n';
            return 1;
        }
    } else {
        if (!backend->loadDbc(dbcPath)) {
            err << "cannot load " << dbcPath << '\n';
            return 1;
        }
        DbcTab *dbc = window.dbcTab();
        const auto pick = [&](quint32 id, const char *name, QPushButton *button) {
            QTreeWidgetItem *row = signalRow(dbc->tree(), id, QString::fromLatin1(name));
            if (!row)
                return false;
            dbc->tree()->setCurrentItem(row);
            button->click();
            return true;
        };
        bool picked = true;
        for (const char *name : {"RPM", "SPEED", "PEDAL_GAS"})
            picked = pick(kEngineId, name, dbc->watchButton()) && picked;
        for (const char *name : {"STEER_ANGLE_2", "CTR"})
            picked = pick(kSteerId, name, dbc->watchButton()) && picked;
        // Three curves of a similar range share the one value axis well.
        for (const char *name : {"SPEED", "PEDAL_GAS"})
            picked = pick(kEngineId, name, dbc->plotButton()) && picked;
        picked = pick(kSteerId, "STEER_ANGLE_2", dbc->plotButton()) && picked;
        if (!picked) {
            err << "the database lacks the demo's signals\n";
            return 1;
        }

        window.devicePanel()->connectButton()->click();
        if (!window.isConnected()) {
            err << "could not connect to the simulated adapter\n";
            return 1;
        }
    }

    QTemporaryDir scratch;
    if (tour) {
        if (!window.traceTab()->isRecording())
            window.traceTab()->startButton()->click();
        const QString listPath = scratch.filePath(QStringLiteral("demo.xmt"));
        QFile list(listPath);
        if (!list.open(QIODevice::WriteOnly) || list.write(kTransmitList) < 0) {
            err << "cannot write " << listPath << '\n';
            return 1;
        }
        list.close();
        TransmitTab *transmit = window.transmitList();
        if (transmit->importFile(listPath) != 2) {
            err << "the transmit list did not import\n";
            return 1;
        }
        for (int row = 0; row < 2; ++row) {
            auto *trigger = qobject_cast<QPushButton *>(
                transmit->table()->cellWidget(row, TransmitTab::ColTrigger));
            if (trigger)
                trigger->click();
        }
    }

    // Frames carry the adapter's running time stamp; the values follow the wall clock here.
    double t = 0;
    unsigned counter = 0;
    QTimer stream;
    QObject::connect(&stream, &QTimer::timeout, [&] {
        t += kFramePeriodMs / 1000.0;
        adapter->injectFrame(0, engineFrame(t));
        if (++counter % 2 == 0)
            adapter->injectFrame(0, steerFrame(t, counter / 2));
        if (tour) {
            for (const Background &b : kBackground) {
                if (counter % unsigned(b.everyTicks) == 0)
                    adapter->injectFrame(0, backgroundFrame(b.id, counter));
            }
        }
    });
    if (!demo)
        stream.start(kFramePeriodMs);

    // One step after the other, so a busy event loop cannot reorder the tab switches and the
    // pictures; each tab gets time to refresh and paint before its picture is taken.
    constexpr int kPaintMs = 500;
    constexpr int kStatisticsPaintMs = 1500;
    QList<QPair<QWidget *, QString>> shots;
    if (tour) {
        // The Messages tab holds the transmit list below the received frames.
        shots = {{window.receiveView(), QStringLiteral("messages.png")},
                 {window.traceTab(), QStringLiteral("trace.png")},
                 {window.statisticsTab(), QStringLiteral("statistics.png")},
                 {window.busLoadView(), QStringLiteral("busload.png")},
                 {window.dbcTab(), QStringLiteral("dbc.png")}};
    }
    shots.append({window.plotTab(), QStringLiteral("plot.png")});
    shots.append({window.signalsTab(), QStringLiteral("signals.png")});
    // After these two, a display filter that hides the background messages is switched on.
    const int filterShotsFrom = int(shots.size()) + 2;
    if (sized) {
        shots.append({window.deviceTab(), QStringLiteral("device.png")});
        shots.append({window.logTab(), QStringLiteral("log.png")});
        shots.append({window.receiveView(), QStringLiteral("messages-filter.png")});
        shots.append({window.traceTab(), QStringLiteral("trace-filter.png")});
    }
    std::function<void(int)> shoot = [&](int i) {
        if (i == shots.size()) {
            stream.stop();
            window.transmitList()->stopAllCycles();
            window.devicePanel()->disconnectButton()->click();
            app.quit();
            return;
        }
        if (sized && i == filterShotsFrom) {
            FilterSet filter;
            FilterRule engine = filter.newRule();
            // The demo's engine, steering and wheel messages, or the Mazda's.
            engine.idFrom = demo ? 201 : kSteerId;
            engine.idTo = demo ? 485 : kEngineId;
            filter.rules.append(engine);
            backend->setDisplayFilter(filter);
        }
        showTabOf(window.tabs(), shots.at(i).first);
        // The statistics table is redrawn once a second while it is visible.
        const int waitMs = shots.at(i).first == window.statisticsTab() ? kStatisticsPaintMs
                                                                        : kPaintMs;
        QTimer::singleShot(waitMs, [&, i] {
            grab(shots.at(i).second);
            shoot(i + 1);
        });
    };
    QTimer::singleShot(int(seconds * 1000), [&] { shoot(0); });
    app.exec();
    adapter->unplug();
    return status;
}
