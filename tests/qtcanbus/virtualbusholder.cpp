// Another program on the virtual bus: it opens can0 on the port given as its argument through
// Qt's virtualcan plugin alone (none of the analyzer's code), says "serving" once connected and
// then runs until it is killed. Started before anyone else on that port, it runs the bus's
// server, as the first program a user starts does.
#include <QCanBus>
#include <QCanBusDevice>
#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    const QString url = QStringLiteral("tcp://127.0.0.1:%1/can0").arg(QString::fromLatin1(argv[1]));
    QString error;
    QCanBusDevice *device
        = QCanBus::instance()->createDevice(QStringLiteral("virtualcan"), url, &error);
    if (!device) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    QObject::connect(
        device, &QCanBusDevice::stateChanged, &app, [](QCanBusDevice::CanBusDeviceState state) {
            if (state == QCanBusDevice::ConnectedState) {
                std::fputs("serving\n", stdout);
                std::fflush(stdout);
            }
        });
    if (!device->connectDevice())
        return 1;
    return app.exec();
}
