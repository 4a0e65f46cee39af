#pragma once

class CFileInfo;

// The desktop's trash, one implementation per platform. The entry the
// record's path names goes to the trash as it is: a link is trashed as a link.
// On Linux the path goes over as the record's bytes, so a name that is not
// UTF-8 reaches the trash unchanged.
namespace Trash {

// True when the entry is now in the trash. A failure leaves it where it was.
bool moveToTrash(const CFileInfo& info);

}
