#include "canbusthread.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QThread>

namespace {

QThread *busThread = nullptr;

QLoggingCategory::CategoryFilter previousFilter = nullptr;

// The Qt SerialBus plugins narrate every client and server connection at the info level, which
// would fill the console of a user who started the program from one. A developer who sets
// QT_LOGGING_RULES still gets them.
void quietCanBusPlugins(QLoggingCategory *category)
{
    if (previousFilter)
        previousFilter(category);
    if (qstrncmp(category->categoryName(), "qt.canbus", 9) == 0)
        category->setEnabled(QtInfoMsg, false);
}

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
        if (!qEnvironmentVariableIsSet("QT_LOGGING_RULES"))
            previousFilter = QLoggingCategory::installFilter(quietCanBusPlugins);
    }
    return busThread;
}
