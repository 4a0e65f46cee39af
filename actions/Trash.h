#pragma once

#include <QString>

// The desktop's trash, one implementation per platform. The entry the path
// names goes to the trash as it is: a link is trashed as a link.
namespace Trash {

// True when the entry is now in the trash. A failure leaves it where it was.
bool moveToTrash(const QString& strPath);

}
