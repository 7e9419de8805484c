#pragma once

#include <QString>

class QApplication;

enum ButtonRole {
    ButtonGreen = 0,
    ButtonRed = 1,
    ButtonOrange = 2,
    ButtonBlue = 3,
};

// Fusion style, the global style sheet and the window icon. Does nothing for null.
void applyTheme(QApplication *app);

// Style sheet of a coloured action button in one of the four roles.
QString buttonStyle(int role);
