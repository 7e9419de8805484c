/*
 * Builds the Help menu's two actions and routes them through two replaceable callbacks, one that
 * opens a URL and one that shows a titled message. The guide action takes a path from guidePath
 * and opens it, falling back to an explanatory message when no file exists or the opener fails.
 * The About action shows rich text that embeds a licence read from a compiled-in resource.
 */
#include "helpmenu.h"

#include <QAction>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>

// Resources of a static library are registered by name, outside any namespace.
static void initDemoResources()
{
    // A function-local static runs the registration once, however often the licence is read.
    static const bool registered = [] {
        Q_INIT_RESOURCE(demo);
        return true;
    }();
    Q_UNUSED(registered);
}

namespace {

// Resolved against the program's own folder, one level up, so it follows wherever the install
// prefix lies.
const char kInstalledReadme[] = "../share/doc/orvalink-studio-raro/README.md";
const char kDemoDbcLicence[] = ":/demo/LICENSE.opendbc";

QString demoLicenceText()
{
    initDemoResources();
    QFile file(QString::fromLatin1(kDemoDbcLicence));
    // A missing or unreadable resource gives an empty licence; the About text is still built
    // around it.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    return QString::fromUtf8(file.readAll()).trimmed();
}

} // namespace

HelpMenu::HelpMenu(QWidget *parent)
    : QMenu(tr("&Help"), parent)
    , guideAct(addAction(tr("&User Guide")))
    , aboutAct(addAction(tr("&About %1").arg(QCoreApplication::applicationName())))
{
    guideAct->setShortcut(QKeySequence::HelpContents);
    guideAct->setToolTip(tr("Open the README: connecting, sending, recording, decoding"));
    aboutAct->setMenuRole(QAction::AboutRole);
    // Defaults for normal use; setUrlOpener and setAboutPresenter replace them.
    openUrl = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    presentAbout = [this](const QString &title, const QString &text) {
        // parentWidget() is read each time the box opens, not when the lambda is made.
        QMessageBox::about(parentWidget(), title, text);
    };
    connect(guideAct, &QAction::triggered, this, &HelpMenu::onGuideRequested);
    connect(aboutAct, &QAction::triggered, this, &HelpMenu::onAboutRequested);
}

QString HelpMenu::aboutText()
{
    // Escaped first so characters in the licence cannot form markup; then blank lines become
    // paragraph breaks, while single line breaks stay and render as spaces in rich text.
    const QString licence = demoLicenceText().toHtmlEscaped().replace(
        QStringLiteral("\n\n"), QStringLiteral("<br><br>"));
    // Name and version are escaped here; the Qt version string and the already escaped licence go
    // in as they are.
    return tr("<h3>%1 %2</h3>"
              "<p>A CAN and CAN FD bus analyzer for gs_usb and PEAK PCAN adapters.</p>"
              "<p>Built with Qt %3 (LGPLv3) and libusb-1.0 (LGPLv2.1).</p>"
              "<p><b>Bundled data.</b> The demo's message database "
              "<i>cadillac_ct6_powertrain.dbc</i> comes unchanged from commaai/opendbc under the "
              "MIT licence:</p><p><small>%4</small></p>")
        .arg(QCoreApplication::applicationName().toHtmlEscaped(),
            QCoreApplication::applicationVersion().toHtmlEscaped(), QString::fromLatin1(qVersion()),
            licence);
}

QString HelpMenu::guidePath(const QString &applicationDir, const QString &sourceReadme)
{
    const QString installed
        = QDir(applicationDir).absoluteFilePath(QString::fromLatin1(kInstalledReadme));
    // The installed copy takes precedence over the source tree's.
    if (QFileInfo::exists(installed))
        return QDir::cleanPath(installed);
    // An empty source path is rejected before any file-system check.
    if (!sourceReadme.isEmpty() && QFileInfo::exists(sourceReadme))
        return sourceReadme;
    return {};
}

void HelpMenu::setUrlOpener(std::function<bool(const QUrl &)> opener)
{
    openUrl = std::move(opener);
}

void HelpMenu::setAboutPresenter(std::function<void(const QString &, const QString &)> show)
{
    presentAbout = std::move(show);
}

void HelpMenu::onGuideRequested()
{
    // RARO_SOURCE_README is supplied at build time with the source tree's README path.
    const QString path
        = guidePath(QCoreApplication::applicationDirPath(), QStringLiteral(RARO_SOURCE_README));
    // Returns only when a path exists, an opener is set and it reports success; every other case
    // falls through to the message.
    if (!path.isEmpty() && openUrl && openUrl(QUrl::fromLocalFile(path)))
        return;
    // With no presenter set, a missing README or a failed open shows nothing at all.
    if (presentAbout)
        presentAbout(tr("User Guide"),
            path.isEmpty() ? tr("The README, which is the user's guide, is not installed here.")
                           : tr("No program is set up to open %1; open it in a text editor or a "
                                "Markdown viewer.")
                                 .arg(path.toHtmlEscaped()));
}

void HelpMenu::onAboutRequested()
{
    if (presentAbout)
        presentAbout(tr("About %1").arg(QCoreApplication::applicationName()), aboutText());
}
