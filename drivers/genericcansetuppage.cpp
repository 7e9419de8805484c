/*
 * Gives a blank widget whose dialog slot does nothing.
 */
#include "genericcansetuppage.h"

GenericCanSetupPage::GenericCanSetupPage(QWidget *parent)
    : QWidget(parent)
{
}

void GenericCanSetupPage::onSetupDialogCreated(SetupDialog &)
{
}
