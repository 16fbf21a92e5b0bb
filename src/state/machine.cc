#include "state/machine.h"

#include <mutex>
#include <shared_mutex>

namespace brisdal::state {

std::pair<State, std::string> Machine::Get() const {
  std::shared_lock lock(mu_);
  return {cur_, err_msg_};
}

void Machine::Set(State state) {
  std::unique_lock lock(mu_);
  cur_ = state;
  if (state == State::kConnected) err_msg_.clear();
}

void Machine::SetDetail(State state, std::string detail) {
  std::unique_lock lock(mu_);
  cur_ = state;
  err_msg_ = std::move(detail);
}

void Machine::Fail(std::string detail) { SetDetail(State::kError, std::move(detail)); }

}  // namespace brisdal::state
