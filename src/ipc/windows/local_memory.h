// LocalMemory: the one owner of what a Windows security call hands back with LocalAlloc
// (a converted security descriptor, a SID's text), freed once with LocalFree.
#pragma once

#include <windows.h>

#include <memory>

namespace brisdal::ipc {

struct LocalFreeDeleter {
  void operator()(void* memory) const { ::LocalFree(memory); }
};

template <class T>
using LocalMemory = std::unique_ptr<T, LocalFreeDeleter>;

}  // namespace brisdal::ipc
