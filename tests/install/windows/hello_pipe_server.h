// A named pipe that answers every request line with one fixed reply line, standing in
// for the service's control pipe; or one that closes without an answer, or keeps silent
// until the client gives up.
#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "base/windows/owned_handle.h"
#include "base/windows/wide.h"

namespace brisdal::service::testutil {

// One pipe instance serving one client at a time.
class PipeServer {
 public:
  enum class Mode { kAnswer, kClose, kSilent };

  PipeServer(std::string path, std::string reply, Mode mode)
      : path_(Widen(path)), reply_(std::move(reply)), mode_(mode) {
    pipe_.Reset(::CreateNamedPipeW(path_.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096,
                                   4096, 0, nullptr));
    thread_ = std::thread([this] { serve(); });
  }
  ~PipeServer() {
    stop_ = true;
    // A client of our own ends a wait for the next one; until the server waits again
    // (between two clients) it is busy, so knock until it has ended.
    while (!done_) {
      OwnedHandle wake(::CreateFileW(path_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    thread_.join();
  }
  bool Listening() const { return pipe_.Valid(); }
  int Requests() const { return requests_; }

 private:
  void serve() {
    serveClients();
    done_ = true;
  }

  void serveClients() {
    while (!stop_ && pipe_.Valid()) {
      if (!::ConnectNamedPipe(pipe_.Get(), nullptr) && ::GetLastError() != ERROR_PIPE_CONNECTED) return;
      if (stop_) return;
      char buf[256];
      DWORD n = 0;
      std::string got;
      while (got.find('\n') == std::string::npos && ::ReadFile(pipe_.Get(), buf, sizeof buf, &n, nullptr) && n > 0) {
        got.append(buf, n);
      }
      if (got.find('\n') != std::string::npos) ++requests_;
      if (mode_ == Mode::kAnswer) {
        const std::string line = reply_ + "\n";
        ::WriteFile(pipe_.Get(), line.data(), static_cast<DWORD>(line.size()), &n, nullptr);
        ::FlushFileBuffers(pipe_.Get());
      }
      while (mode_ == Mode::kSilent && !stop_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      ::DisconnectNamedPipe(pipe_.Get());
    }
  }

  const std::wstring path_;
  OwnedHandle pipe_;
  const std::string reply_;
  const Mode mode_;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::atomic<bool> done_{false};
  std::thread thread_;
};

}  // namespace brisdal::service::testutil
