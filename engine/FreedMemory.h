#pragma once

// Memory the search has freed but the allocator still holds.
namespace FreedMemory {

// Hands it back to the system. Allocators keep freed memory for a while per
// thread, so hundreds of megabytes freed by one pass would otherwise still
// count while the next pass allocates anew on another thread.
void giveBack();

}
