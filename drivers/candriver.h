#pragma once

#include <QList>
#include <QObject>
#include <QString>

class Backend;
class CanInterface;

// One adapter family. Finds the adapters of its family and owns one CanInterface per CAN
// channel found. Created and destroyed by the entry point, after the main window is gone.
class CanDriver : public QObject
{
    Q_OBJECT

public:
    explicit CanDriver(Backend *backend);
    // Deletes every interface; subclasses release the family's resources after that.
    ~CanDriver() override;

    Backend *backend() const { return backendPtr; }
    int index() const { return position; }
    void setIndex(int value) { position = value; }

    QList<CanInterface *> interfaces() const { return ifaces; }
    QList<quint16> interfaceIds() const;
    CanInterface *interfaceById(quint16 id) const;

    // Gives the interface the next process-wide id, appends it and returns the id.
    quint16 addInterface(CanInterface *iface);
    // Removes every occurrence of the pointer, then deletes the interface once.
    void removeInterface(CanInterface *iface);
    void removeAllInterfaces();

    virtual QString name() const = 0;
    // Brings the interface list up to date; false when the family cannot be searched.
    virtual bool rescan() = 0;

private:
    Backend *backendPtr;
    int position = -1;
    QList<CanInterface *> ifaces;
};
