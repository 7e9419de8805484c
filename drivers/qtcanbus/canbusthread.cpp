#include "canbusthread.h"

#include <QCoreApplication>
#include <QThread>

namespace {

QThread *busThread = nullptr;

// Runs while the application object is destroyed, after every driver is gone.
void stopBusThread()
{
    if (!busThread)
        return;
    busThread->quit();
    busThread->wait();
    delete busThread;
    busThread = nullptr;
}

} // namespace

QThread *canBusThread()
{
    if (!busThread) {
        busThread = new QThread;
        busThread->setObjectName(QStringLiteral("CAN bus devices"));
        busThread->start();
        qAddPostRoutine(stopBusThread);
    }
    return busThread;
}
