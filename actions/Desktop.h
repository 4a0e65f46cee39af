#pragma once

#include <QString>

// What the desktop does for us: opening a file, showing it in its folder,
// and telling whether the system marks a file read-only. One implementation
// per platform, chosen at build time. Paths are handed over as single
// arguments; no shell ever sees them.
namespace Desktop {

// Opens the file with the program the desktop associates with it.
void openFile(const QString& strPath);

// Shows the folder holding the file, with the file selected where the file manager can.
void showInFolder(const QString& strPath);

// Read-only files are refused by the delete action, as the system does on Windows.
bool isReadOnly(const QString& strPath);

}
