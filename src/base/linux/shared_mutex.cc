#include <new>
#include <shared_mutex>

#include "base/shared_mutex.h"

namespace brisdal {
namespace {

std::shared_mutex& native(unsigned char* storage) { return *std::launder(reinterpret_cast<std::shared_mutex*>(storage)); }

}  // namespace

SharedMutex::SharedMutex() {
  static_assert(sizeof(std::shared_mutex) <= sizeof storage_ && alignof(std::shared_mutex) <= alignof(std::max_align_t));
  new (storage_) std::shared_mutex();
}

SharedMutex::~SharedMutex() { native(storage_).~shared_mutex(); }

void SharedMutex::lock() { native(storage_).lock(); }
bool SharedMutex::try_lock() { return native(storage_).try_lock(); }
void SharedMutex::unlock() { native(storage_).unlock(); }
void SharedMutex::lock_shared() { native(storage_).lock_shared(); }
bool SharedMutex::try_lock_shared() { return native(storage_).try_lock_shared(); }
void SharedMutex::unlock_shared() { native(storage_).unlock_shared(); }

}  // namespace brisdal
