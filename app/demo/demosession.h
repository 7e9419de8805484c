#pragma once

#include <QString>

#include <memory>

class MainWindow;
class QtCanBusDriver;
class VirtualTrafficSource;

// The demo: the bundled DBC loaded, the window connected to the virtual bus can0, and traffic of
// that DBC's messages played onto can0 by a source of its own, so every live view has data
// without an adapter. Lives while the window does; ends the traffic before the window goes.
class DemoSession
{
public:
    // A powertrain DBC of a production car (see resources/demo/README.md).
    static QString bundledDbcPath();
    static QString demoChannelName() { return QStringLiteral("can0"); }

    DemoSession(MainWindow &window, const QtCanBusDriver &virtualDriver);
    ~DemoSession();

    // False with error when the DBC or the bus could not be set up; the window then stays as
    // it was, apart from what already worked.
    bool start(QString *error);
    quint64 framesSent() const;

private:
    bool selectChannel();
    void watchSignals();

    MainWindow &window;
    const QtCanBusDriver &driver;
    std::unique_ptr<VirtualTrafficSource> source;
};
