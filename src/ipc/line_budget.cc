#include "ipc/line_budget.h"

namespace brisdal::ipc {

bool LineBudget::Take(size_t n) {
  size_t used = used_.load();
  do {
    if (n > limit_ - used) return false;
  } while (!used_.compare_exchange_weak(used, used + n));
  return true;
}

}  // namespace brisdal::ipc
