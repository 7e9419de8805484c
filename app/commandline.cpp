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
                 QStringLiteral("List the CAN buses that were found, then exit"))
{
    parser.setApplicationDescription(QCoreApplication::applicationName()
                                     + QStringLiteral(" - CAN bus analyzer with multi-device support"));
    parser.addOption(channelOption);
    parser.addOption(listOption);
}

bool CommandLine::parse(const QStringList &arguments)
{
    return parser.parse(arguments);
}

int CommandLine::channel() const
{
    return parser.value(channelOption).toInt(nullptr, 10);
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
