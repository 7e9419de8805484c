#pragma once

#include <QMenu>
#include <QString>
#include <QUrl>

#include <functional>

class QAction;

// The Help menu: the user's guide (the README, from the installed documentation or the source
// tree the program was built from) and the About box with the version and the licences of the
// data the program carries.
class HelpMenu : public QMenu
{
    Q_OBJECT

public:
    explicit HelpMenu(QWidget *parent = nullptr);

    // The rich text of the About box.
    static QString aboutText();
    // The README to open: the installed copy beside the program (<prefix>/share/doc/...), else
    // the source tree's; empty when neither exists.
    static QString guidePath(const QString &applicationDir, const QString &sourceReadme);

    QAction *guideAction() const { return guideAct; }
    QAction *aboutAction() const { return aboutAct; }

    // Tests replace what opening a link and showing the box do.
    void setUrlOpener(std::function<bool(const QUrl &)> opener);
    void setAboutPresenter(std::function<void(const QString &title, const QString &text)> show);

private Q_SLOTS:
    void onGuideRequested();
    void onAboutRequested();

private:
    QAction *guideAct;
    QAction *aboutAct;
    std::function<bool(const QUrl &)> openUrl;
    std::function<void(const QString &, const QString &)> presentAbout;
};
