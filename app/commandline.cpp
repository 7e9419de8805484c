#include "commandline.h"

#include "backend.h"
#include "caninterface.h"

#include <QCoreApplication>
#include <QTextStream>

CommandLine::CommandLine()
    : helpOption(parser.addHelpOption()), versionOption(parser.addVersionOption()),
      channelOption({QStringLiteral("c"), QStringLiteral("channel")},
                    QStringLiteral("Bus to select at startup on a multi-channel adapter, counting "
                                   "from 0 (default: 0)"),
                    QStringLiteral("number"), QStringLiteral("0")),
      listOption({QStringLiteral("l"), QStringLiteral("list")},
                 QStringLiteral("List the CAN buses that were found, then exit")),
      virtualOption(QStringLiteral("virtual"),
                    QStringLiteral("Add the virtual CAN FD buses can0 and can1, shared by the "
                                   "programs on this computer")),
      demoOption(QStringLiteral("demo"),
                 QStringLiteral("Open the window connected to the virtual bus can0, with a sample "
                                "DBC and live traffic of its messages (implies --virtual)")),
      virtualPlayOption(QStringLiteral("virtual-play"),
                        QStringLiteral("Replay a trace file (any log the Trace tab loads) onto the virtual bus can1 "
                                       "in a loop at its recorded pace (implies --virtual)"),
                        QStringLiteral("file"))
{
    parser.setApplicationDescription(QCoreApplication::applicationName()
                                     + QStringLiteral(" - CAN bus analyzer with multi-device support"));
    parser.addOption(channelOption);
    parser.addOption(listOption);
    parser.addOption(virtualOption);
    parser.addOption(demoOption);
    parser.addOption(virtualPlayOption);
}

bool CommandLine::parse(const QStringList &arguments)
{
    return parser.parse(arguments);
}

int CommandLine::channel() const
{
    return parser.value(channelOption).toInt(nullptr, 10);
}

bool CommandLine::virtualRequested() const
{
    return parser.isSet(virtualOption) || parser.isSet(demoOption)
           || parser.isSet(virtualPlayOption);
}

void writeBusList(const Backend &backend, QTextStream &out)
{
    const QList<quint16> ids = backend.getInterfaceIdList();
    if (ids.isEmpty()) {
        out << "No CAN buses found.\n";
    } else {
        for (quint16 id : ids) {
            if (const CanInterface *iface = backend.getInterfaceById(id))
                out << "  " << id << "  " << iface->name() << "  " << iface->description() << '\n';
        }
    }
    out.flush();
}
