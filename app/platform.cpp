#include "platform.h"

#include <QByteArray>

bool useOffscreenPlatformWithoutDisplay()
{
#ifdef Q_OS_WIN
    return false;
#else
    if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM") || qEnvironmentVariableIsSet("DISPLAY")
        || qEnvironmentVariableIsSet("WAYLAND_DISPLAY"))
        return false;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return true;
#endif
}
