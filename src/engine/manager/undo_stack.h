// UndoStack: what a connect attempt must undo if it does not commit. Each step that
// changed something pushes its undo once, right after the change; Run undoes them
// last first; Dismiss (the commit) keeps everything.
//
// Thread-safety: one thread. Ownership: owns the undo functions; the destructor runs
// whatever is left, so no way out of an attempt skips its cleanup.
#pragma once

#include <functional>
#include <utility>
#include <vector>

namespace brisdal::engine {

class UndoStack {
 public:
  UndoStack() = default;
  UndoStack(const UndoStack&) = delete;
  UndoStack& operator=(const UndoStack&) = delete;
  ~UndoStack() { Run(); }

  void Push(std::function<void()> undo) { undos_.push_back(std::move(undo)); }
  void Run() {
    while (!undos_.empty()) {
      auto undo = std::move(undos_.back());
      undos_.pop_back();
      undo();
    }
  }
  void Dismiss() { undos_.clear(); }

 private:
  std::vector<std::function<void()>> undos_;
};

}  // namespace brisdal::engine
