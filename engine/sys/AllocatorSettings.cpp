// jemalloc's settings, read from this symbol when the allocator starts.
// A search frees much of what it built, phase after phase (the folder lists
// of the head pass, the stamps, the comparison's buffers); pages freed are
// given back after a quarter of a second, so that what the program holds
// follows what it uses. Giving them back at once costs the
// system calls of every free. A thread of the allocator's own gives them
// back, so that the search's threads do not stop for it.
extern "C" {
extern const char* malloc_conf;
const char* malloc_conf = "dirty_decay_ms:250,muzzy_decay_ms:0,background_thread:true";
}
