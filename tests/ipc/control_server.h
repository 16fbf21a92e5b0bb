// A control channel served the way the service serves it, in a temporary directory that
// is also the data root, for tests over the platform's real channel: a Unix socket in
// that directory, or a named pipe named after it.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"
#include "ipc/authorized_user.h"
#include "ipc/client_registry.h"
#include "ipc/control_listener.h"
#include "ipc/handler.h"
#include "ipc/line_reader.h"
#include "testutil/env.h"
#include "ticketbroker/broker.h"

namespace brisdal::ipc {

// A user no test runs as (uid 4242 on Linux), for a SID file that admits nobody the
// administrators would not be.
inline constexpr char kOtherUserSID[] = "S-1-22-1-4242";

// A temporary directory (mode 0755, so that a child running as another user can reach
// a socket in it), set as the data root, removed at the end.
class TempDataRoot {
 public:
  TempDataRoot() {
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                           std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                           std::filesystem::perms::others_exec);
  }
  ~TempDataRoot() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  const std::string& Dir() const { return dir_; }

 private:
  const std::string dir_ =
      testutil::MakeUniqueDir(std::filesystem::temp_directory_path(), "brisdal-ipc-").string();
  const testutil::ScopedEnv data_root_{"PROGRAMDATA", dir_};
};

// Where a test's control channel listens: a socket in dir, or where the platform's
// channel is a named pipe (pipes live in a namespace of their own), a pipe named after
// dir.
inline std::string ChannelPathIn(const std::string& dir) {
  constexpr std::string_view kPipeNamespace = R"(\\.\pipe\)";
  if (!std::string_view(kDefaultPipe).starts_with(kPipeNamespace)) return dir + "/client.sock";
  return std::string(kPipeNamespace) + std::filesystem::path(dir).filename().string();
}

class ControlServer {
 public:
  // Provisions authorized_sid, then listens and serves with HandleConn.
  ControlServer(ConnectionManager& mgr, const std::string& authorized_sid = kOtherUserSID)
      : mgr_(mgr), path_(ChannelPathIn(root_.Dir())) {
    EXPECT_FALSE(ProvisionAuthorizedSID(authorized_sid));
    Result<std::unique_ptr<ControlListener>> ln = ListenSecure(path_);
    EXPECT_TRUE(ln) << ln.error().Text();
    if (!ln) return;
    ln_ = std::move(*ln);
    acceptor_ = std::thread([this] { acceptLoop(); });
  }

  ~ControlServer() {
    cancel_();
    if (ln_) ln_->Close();
    if (acceptor_.joinable()) acceptor_.join();
    std::lock_guard<std::mutex> lock(mu_);
    for (std::thread& t : handlers_) t.join();
  }

  const std::string& Path() const { return path_; }
  const std::string& DataRoot() const { return root_.Dir(); }
  ClientRegistry& Registry() { return registry_; }
  ticketbroker::Broker& Broker() { return broker_; }

 private:
  void acceptLoop() {
    for (;;) {
      Result<std::unique_ptr<ControlConn>> conn = ln_->Accept();
      if (!conn) return;
      std::lock_guard<std::mutex> lock(mu_);
      handlers_.emplace_back([this, c = std::move(*conn)]() mutable {
        HandleConn(ctx_, std::move(c), mgr_, broker_, registry_, lines_);
      });
    }
  }

  TempDataRoot root_;
  ConnectionManager& mgr_;
  const std::string path_;
  ticketbroker::Broker broker_;
  ClientRegistry registry_;
  LineBudget lines_;
  std::pair<Context, CancelFunc> ctx_cancel_ = WithCancel(Background());
  const Context ctx_ = ctx_cancel_.first;
  const CancelFunc cancel_ = ctx_cancel_.second;
  std::unique_ptr<ControlListener> ln_;
  std::thread acceptor_;
  std::mutex mu_;
  std::vector<std::thread> handlers_;  // guarded by mu_
};

// The client end: whole lines out, whole lines in.
class TestClient {
 public:
  explicit TestClient(const std::string& path) {
    Result<std::unique_ptr<ControlConn>> conn = DialControl(path);
    EXPECT_TRUE(conn) << conn.error().Text();
    if (!conn) return;  // the test fails; Send and Next then do nothing
    conn_ = std::move(*conn);
    reader_ = std::make_unique<LineReader>(*conn_);
  }

  void Send(std::string_view line) {
    if (conn_) {
      EXPECT_FALSE(conn_->Write(std::string(line) + "\n"));
    }
  }

  std::string Next() {
    if (!reader_) return std::string();
    Result<std::string> line = reader_->ReadLine();
    EXPECT_TRUE(line) << line.error().Text();
    return line ? *line : std::string();
  }

  json::Value NextJSON() {
    Result<json::Value> v = json::Parse(Next());
    EXPECT_TRUE(v);
    return v ? *v : json::Value();
  }

  // The next line's "type".
  std::string NextType() {
    const json::Value v = NextJSON();
    const json::Value* type = v.Find("type");
    return type ? type->AsString() : std::string();
  }

  Result<std::string> ReadLine() { return reader_->ReadLine(); }
  ControlConn& Conn() { return *conn_; }

 private:
  std::unique_ptr<ControlConn> conn_;
  std::unique_ptr<LineReader> reader_;
};

}  // namespace brisdal::ipc
