#pragma once

#include <QString>

class QWidget;

// The folder and file choosers, each with its caption and the chooser's own
// start folder. One implementation per platform: on Linux a chooser never
// starts in the program's private data folder, where the menu's launcher
// starts the program, but in the home folder instead.
namespace FileChooser {

// An existing folder, or an empty text when the user cancels.
QString existingFolder(QWidget* parent, const QString& strCaption);

// A file name to save to, or an empty text when the user cancels.
QString saveFileName(QWidget* parent, const QString& strCaption);

// Whether strFolder is the folder the menu's launcher runs the program in.
bool isPrivateDataFolder(const QString& strFolder);

}
