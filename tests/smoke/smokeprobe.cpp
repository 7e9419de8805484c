// A Qt generic plugin that lets tst_smoke watch and steer the real executable from outside,
// through Qt's standard plugin loading (QT_QPA_GENERIC_PLUGINS=rarosmoke with QT_PLUGIN_PATH
// naming this build folder). The program itself has no test hook: the plugin is loaded only
// when those two variables ask for it.
//
// Once the main window has been shown, the probe writes "shown <window title>" to standard
// output; when "close" arrives on standard input it closes every top-level window, as a user
// closing the window would.
#include <QApplication>
#include <QGenericPlugin>
#include <QMainWindow>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

namespace {

class SmokeProbe : public QObject
{
public:
    explicit SmokeProbe(QObject *parent)
        : QObject(parent)
        , input(STDIN_FILENO, QSocketNotifier::Read, this)
    {
        connect(&input, &QSocketNotifier::activated, this, &SmokeProbe::onInput);
        QCoreApplication::instance()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!reported && event->type() == QEvent::Show && watched->isWidgetType()
            && watched->inherits("QMainWindow")) {
            reported = true;
            auto *window = static_cast<QWidget *>(watched);
            // Reported from the event loop, once the show has completed.
            QTimer::singleShot(0, this, [window] {
                std::printf("shown %s\n", window->windowTitle().toUtf8().constData());
                std::fflush(stdout);
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void onInput()
    {
        char buffer[64];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer - 1);
        if (n <= 0) {
            input.setEnabled(false);
            return;
        }
        line.append(buffer, n);
        if (!line.contains("close\n"))
            return;
        input.setEnabled(false);
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (w->isVisible())
                w->close();
        }
    }

    QSocketNotifier input;
    QByteArray line;
    bool reported = false;
};

} // namespace

class SmokeProbePlugin : public QGenericPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "rarosmoke.json")

public:
    QObject *create(const QString &key, const QString &) override
    {
        if (key.compare(QLatin1String("rarosmoke"), Qt::CaseInsensitive) != 0)
            return nullptr;
        return new SmokeProbe(nullptr);
    }
};

#include "smokeprobe.moc"
