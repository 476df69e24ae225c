/*
 * Defines the process-wide mutexes as function-local statics, built at first use, and wraps a
 * pthread read-write lock as TreeLock.
 */
#include "Locks.h"

namespace OrvFS {

std::mutex& cache_lock() {
    static std::mutex lock;
    return lock;
}

std::mutex& archive_lock() {
    static std::mutex lock;
    return lock;
}

TreeLock::TreeLock() {
    pthread_rwlockattr_t attr;
    pthread_rwlockattr_init(&attr);
    // glibc gives writers no preference under the kind without NONRECURSIVE, so this one is
    // needed.
    pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    pthread_rwlock_init(&lock_, &attr);
    pthread_rwlockattr_destroy(&attr);
}

TreeLock::~TreeLock() { pthread_rwlock_destroy(&lock_); }
void TreeLock::lock() { pthread_rwlock_wrlock(&lock_); }
void TreeLock::unlock() { pthread_rwlock_unlock(&lock_); }
void TreeLock::lock_shared() { pthread_rwlock_rdlock(&lock_); }
void TreeLock::unlock_shared() { pthread_rwlock_unlock(&lock_); }

}  // namespace OrvFS
