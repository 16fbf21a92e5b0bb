/*
 * Checks what ProbeHello takes for a ready service, by pointing it at a HelloServer that answers
 * well, answers badly, closes or keeps silent, and at a path where no socket exists.
 */
#include "service/hello_probe.h"

#include <gtest/gtest.h>

#include <string>

#include "install/hello_server.h"
#include "recoverylog/testing/temp_dir.h"

namespace brisdal::service {
namespace {

using namespace std::chrono_literals;
using testutil::HelloServer;

TEST(HelloProbeTest, OnlyATypedAnswerMeansReady) {
  struct Case {
    const char* name;
    std::string reply;
    HelloServer::Mode mode;
    // Compared as a beginning, so the parser's own wording may follow "pipe hello parse: ".
    std::string err;  // empty: ready
  };
  const Case cases[] = {
      {"the status snapshot", R"({"v":1,"type":"status","state":"Connected"})", HelloServer::Mode::kAnswer, ""},
      {"no type", R"({"v":1})", HelloServer::Mode::kAnswer, "pipe hello empty type"},
      {"an empty type", R"({"type":""})", HelloServer::Mode::kAnswer, "pipe hello empty type"},
      {"a type that is not text", R"({"type":7})", HelloServer::Mode::kAnswer, "pipe hello empty type"},
      {"not JSON", "hello yourself", HelloServer::Mode::kAnswer, "pipe hello parse: "},
      {"not an object", R"(["status"])", HelloServer::Mode::kAnswer, "pipe hello parse: not a JSON object ([\"status\"])"},
      {"closed without an answer", "", HelloServer::Mode::kClose, "read: EOF"},
      {"never answers", "", HelloServer::Mode::kSilent, "read: i/o timeout"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    brisdal::testutil::TempDir dir;
    HelloServer server(dir.File("client.sock"), c.reply, c.mode);
    ASSERT_TRUE(server.Listening());
    // The silent server has to run into the I/O limit, so that case gets 100 ms; the others get 5
    // s so that a slow machine does not turn an answer into a timeout.
    const Error err = ProbeHello(dir.File("client.sock"), 2s, c.mode == HelloServer::Mode::kSilent ? 100ms : 5s);
    if (c.err.empty()) {
      EXPECT_FALSE(err) << err.Text();
    } else {
      EXPECT_EQ(err.Text().rfind(c.err, 0), 0u) << err.Text();
    }
    // One probe sends one hello, even after a bad answer; asking again is left to the caller.
    EXPECT_EQ(server.Requests(), 1);
  }
}

TEST(HelloProbeTest, NothingListening) {
  brisdal::testutil::TempDir dir;
  const Error err = ProbeHello(dir.File("client.sock"), 100ms, 100ms);
  EXPECT_EQ(err.Text(), "dial " + dir.File("client.sock") + ": no such file or directory");
}

}  // namespace
}  // namespace brisdal::service
