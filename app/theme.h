#pragma once

#include <QIcon>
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

// The replay controls' symbols, drawn by the program (no font carries all of them).
enum class MediaIcon {
    Play,
    Pause,
    Stop,
    StepBack,
    StepForward,
};

// The symbol in the theme's dark slate, greyed when its button is disabled; 16 and 32 pixels.
QIcon mediaIcon(MediaIcon kind);
