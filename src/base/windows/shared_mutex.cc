#include <windows.h>

#include "base/shared_mutex.h"

namespace brisdal {
namespace {

PSRWLOCK native(unsigned char* storage) { return reinterpret_cast<PSRWLOCK>(storage); }

}  // namespace

SharedMutex::SharedMutex() {
  static_assert(sizeof(SRWLOCK) <= sizeof storage_);
  ::InitializeSRWLock(native(storage_));
}

// A slim reader/writer lock holds no resources.
SharedMutex::~SharedMutex() = default;

void SharedMutex::lock() { ::AcquireSRWLockExclusive(native(storage_)); }
bool SharedMutex::try_lock() { return ::TryAcquireSRWLockExclusive(native(storage_)) != 0; }
void SharedMutex::unlock() { ::ReleaseSRWLockExclusive(native(storage_)); }
void SharedMutex::lock_shared() { ::AcquireSRWLockShared(native(storage_)); }
bool SharedMutex::try_lock_shared() { return ::TryAcquireSRWLockShared(native(storage_)) != 0; }
void SharedMutex::unlock_shared() { ::ReleaseSRWLockShared(native(storage_)); }

}  // namespace brisdal
