#pragma once

#include <QString>

class CFileInfo;

// What the desktop does for us: opening a file, showing it in its folder,
// and telling whether the system marks a file read-only. One implementation
// per platform, chosen at build time. A record's file is named to the desktop
// as the system names it (on Linux its bytes, whatever text they show as),
// and as a single argument; no shell ever sees it.
namespace Desktop {

// Opens the record's file with the program the desktop associates with it.
void openFile(const CFileInfo& info);

// Shows the folder holding the record's file, with the file selected where the file manager can.
void showInFolder(const CFileInfo& info);

// Read-only files are refused by the delete action, as the system does on Windows.
bool isReadOnly(const QString& strPath);

}
