#pragma once

#include <new>

#include <pthread.h>

// One object of T for each thread that asks, made on its first use and
// deleted when the thread ends. Not a thread_local object: MinGW-w64 runs the
// destructors of those after it has freed the storage they live in, and the
// pool's threads ended the search with a crash.
template<typename T>
T& threadScratch()
{
    static const pthread_key_t key = [] {
        pthread_key_t created {};
        if (pthread_key_create(&created, [](void* pObject) { delete static_cast<T*>(pObject); }) != 0)
            throw std::bad_alloc();
        return created;
    }();
    auto* object = static_cast<T*>(pthread_getspecific(key));
    if (!object) {
        object = new T();
        pthread_setspecific(key, object);
    }
    return *object;
}
