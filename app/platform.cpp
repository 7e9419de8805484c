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

bool pinLocalTimeZone()
{
#ifdef Q_OS_WIN
    return false;
#else
    if (qEnvironmentVariableIsSet("TZ"))
        return false;
    // The leading colon names a file, the one the C library reads when TZ is unset.
    qputenv("TZ", ":/etc/localtime");
    return true;
#endif
}
