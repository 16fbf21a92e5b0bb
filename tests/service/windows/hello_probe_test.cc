// The hello probe over a real named pipe, against a server in the test that answers,
// closes, keeps silent or is busy with another client.
#include "service/hello_probe.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "base/encoding.h"
#include "base/random.h"
#include "base/windows/owned_handle.h"
#include "base/windows/wide.h"
#include "install/windows/hello_pipe_server.h"

namespace brisdal::service {
namespace {

using namespace std::chrono_literals;
using testutil::PipeServer;

std::string uniquePipe() { return "\\\\.\\pipe\\brisdal-hello-test-" + HexEncode(RandomBytes(8).value()); }

TEST(HelloProbeWindowsTest, OnlyATypedAnswerMeansReady) {
  struct Case {
    const char* name;
    std::string reply;
    PipeServer::Mode mode;
    std::string err;  // the beginning of the error; empty: ready
  };
  const Case cases[] = {
      {"the status snapshot", R"({"v":1,"type":"status","state":"Connected"})", PipeServer::Mode::kAnswer, ""},
      {"no type", R"({"v":1})", PipeServer::Mode::kAnswer, "pipe hello empty type"},
      {"not JSON", "hello yourself", PipeServer::Mode::kAnswer, "pipe hello parse: "},
      {"closed without an answer", "", PipeServer::Mode::kClose, "read: EOF"},
      {"silent until the deadline", "", PipeServer::Mode::kSilent, "read: i/o timeout"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = uniquePipe();
    PipeServer server(path, c.reply, c.mode);
    ASSERT_TRUE(server.Listening());
    const Error err = ProbeHello(path, 500ms, 300ms);
    if (c.err.empty()) {
      EXPECT_FALSE(err) << err.Text();
    } else {
      EXPECT_EQ(err.Text().rfind(c.err, 0), 0u) << err.Text();
    }
  }
}

TEST(HelloProbeWindowsTest, NoServerAndABusyOne) {
  const std::string missing = uniquePipe();
  EXPECT_EQ(ProbeHello(missing, 200ms, 200ms).Text().rfind("dial " + missing + ": ", 0), 0u);

  // The only instance is held by a silent client: the probe waits its connect limit.
  const std::string path = uniquePipe();
  PipeServer server(path, "", PipeServer::Mode::kSilent);
  OwnedHandle holder(::CreateFileW(Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                                   nullptr));
  ASSERT_TRUE(holder.Valid());
  EXPECT_EQ(ProbeHello(path, 300ms, 200ms).Text(), "dial " + path + ": i/o timeout");
}

}  // namespace
}  // namespace brisdal::service
