// The library's locks. Order, outermost first: a file system's tree lock,
// then the archive lock, then the cache lock. No operation takes an outer
// lock while it holds an inner one.
#pragma once

#include <pthread.h>
#include <mutex>

namespace OrvFS {

// Process-wide, shared by every connector: guards cache lists and totals and
// the output streams of nodes.
std::mutex& cache_lock();
// Process-wide: serialises every read of a package's stored bytes.
std::mutex& archive_lock();

// Reader-writer lock over one file system's tree, file map and registries.
// Writers are preferred so that a steady stream of worker reads cannot starve
// the main thread's mounts. Not recursive in either mode.
class TreeLock {
public:
    TreeLock();
    ~TreeLock();
    TreeLock(const TreeLock&) = delete;
    TreeLock& operator=(const TreeLock&) = delete;
    void lock();
    void unlock();
    void lock_shared();
    void unlock_shared();

private:
    pthread_rwlock_t lock_;
};

}  // namespace OrvFS
