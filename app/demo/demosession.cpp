/*
 * start works through fixed steps in order. It loads the bundled DBC through Backend, puts the
 * chosen signals on the Signals and Plot tabs, selects the virtual channel in the device list and
 * clicks connect. It then starts trace recording and hands a recording built from the loaded
 * database to a VirtualTrafficSource owned by the session. Each failing step returns an error, and
 * the steps already done stay in effect.
 */
#include "demosession.h"

#include "backend.h"
#include "caninterface.h"
#include "demotraffic.h"
#include "devicecontrolpanel.h"
#include "mainwindow.h"
#include "qtcanbusdriver.h"
#include "signalplottab.h"
#include "signalwatchtab.h"
#include "tracetab.h"
#include "virtualtrafficsource.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QPushButton>

namespace {

// A file-local tr, so these strings are translated under the context "DemoSession".
QString tr(const char *text)
{
    return QCoreApplication::translate("DemoSession", text);
}

// Signals the demo puts on the Signals and Plot tabs: identifier and name in the bundled DBC.
struct DemoSignal
{
    quint32 id;
    const char *name;
    bool plot;
};
constexpr DemoSignal kDemoSignals[] = {
    {201, "EngineRPM", true},
    {1001, "VehicleSpeed", true},
    {485, "SteeringWheelAngle", true},
    {1217, "EngineCoolantTemp", false},
    {840, "FLWheelSpd", false},
};

} // namespace

QString DemoSession::bundledDbcPath()
{
    // The resource is initialised before its path is handed out, on each call.
    Q_INIT_RESOURCE(demo);
    return QStringLiteral(":/demo/cadillac_ct6_powertrain.dbc");
}

DemoSession::DemoSession(MainWindow &window, const QtCanBusDriver &virtualDriver)
    : window(window), driver(virtualDriver)
{
}

DemoSession::~DemoSession() = default;

bool DemoSession::start(QString *error)
{
    Backend *backend = Backend::instance();
    if (!backend->loadDbc(bundledDbcPath())) {
        if (error)
            *error = tr("The demo DBC did not load: %1").arg(backend->dbcLoadError());
        return false;
    }
    watchSignals();

    if (!selectChannel()) {
        if (error)
            *error = tr("The virtual bus %1 is not in the device list").arg(demoChannelName());
        return false;
    }
    // Connecting goes through the panel's button, the same path as a user click; success is
    // checked on the window afterwards.
    window.devicePanel()->connectButton()->click();
    if (!window.isConnected()) {
        if (error)
            *error = tr("The window did not connect to the virtual bus (see the Log tab)");
        return false;
    }

    // The Trace tab shows frames only while it records.
    if (!window.traceTab()->isRecording())
        window.traceTab()->startButton()->click();

    const DemoRecording recording = makeDemoRecording(backend->database());
    // Any earlier source is destroyed when the unique_ptr is reassigned.
    source = std::make_unique<VirtualTrafficSource>(driver, demoChannelName());
    return source->start(recording.frames, recording.timesUs, error);
}

quint64 DemoSession::framesSent() const
{
    return source ? source->framesSent() : 0;
}

bool DemoSession::selectChannel()
{
    QComboBox *list = window.devicePanel()->deviceList();
    // The expected interface name is the driver's name, a blank, then "can0".
    const QString wanted = driver.name() + QLatin1Char(' ') + demoChannelName();
    for (int i = 0; i < list->count(); ++i) {
        const CanInterface *iface =
            Backend::instance()->getInterfaceById(quint16(list->itemData(i).toUInt()));
        // Both the owning driver and the name must match; an entry whose id is not found is passed
        // over.
        if (iface && iface->driver() == &driver && iface->name() == wanted) {
            list->setCurrentIndex(i);
            return true;
        }
    }
    return false;
}

void DemoSession::watchSignals()
{
    for (const DemoSignal &sig : kDemoSignals) {
        const QString name = QString::fromLatin1(sig.name);
        window.signalsTab()->addSignal(sig.id, false, name);
        // Every entry goes to the Signals tab; only those with plot set also go to the Plot tab.
        if (sig.plot)
            window.plotTab()->addSignal(sig.id, false, name);
    }
}
