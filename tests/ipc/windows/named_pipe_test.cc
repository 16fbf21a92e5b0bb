// The control pipe under the real named-pipe calls: a client in another process, the
// wake-ups that Close and Shutdown promise, the busy and time-out errors of a dial, the
// settings every instance is made with and the DACL the pipe carries.
//
// Who is refused by that DACL cannot be shown here: Wine stores a pipe's DACL but does
// not enforce it, and runs every process as the same user. What is checked is that the
// pipe carries exactly the DACL built for it.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/run.h"
#include "base/windows/owned_handle.h"
#include "base/windows/wide.h"
#include "base/windows/win_error.h"
#include "ipc/authorized_user.h"
#include "ipc/control_listener.h"
#include "ipc/control_server.h"
#include "ipc/identity.h"
#include "ipc/line_reader.h"
#include "ipc/windows/pipe_dial.h"
#include "ipc/windows/pipe_listener.h"

namespace brisdal::ipc {
namespace {

using namespace std::chrono_literals;

// A pipe listened on as the service does, with this process's user authorized (so that
// the tests also pass where the DACL is enforced).
class NamedPipeTest : public ::testing::Test {
 protected:
  NamedPipeTest() {
    EXPECT_FALSE(ProvisionAuthorizedSID(""));
    Result<std::unique_ptr<ControlListener>> ln = ListenSecure(name_);
    EXPECT_TRUE(ln) << ln.error().Text();
    if (ln) ln_ = std::move(*ln);
  }

  std::unique_ptr<ControlConn> Dial() {
    Result<std::unique_ptr<ControlConn>> conn = DialControl(name_);
    EXPECT_TRUE(conn) << conn.error().Text();
    return conn ? std::move(*conn) : nullptr;
  }

  std::unique_ptr<ControlConn> Accept() {
    Result<std::unique_ptr<ControlConn>> conn = ln_->Accept();
    EXPECT_TRUE(conn) << conn.error().Text();
    return conn ? std::move(*conn) : nullptr;
  }

  TempDataRoot root_;
  const std::string name_ = ChannelPathIn(root_.Dir());
  std::unique_ptr<ControlListener> ln_;
};

TEST_F(NamedPipeTest, AClientInAnotherProcessExchangesLines) {
  ASSERT_TRUE(ln_);
  // Two clients one after the other: the second finds the instance made for it.
  for (const char* id : {"a", "b"}) {
    SCOPED_TRACE(id);
    std::thread service([&] {
      std::unique_ptr<ControlConn> conn = Accept();
      if (!conn) return;
      LineReader reader(*conn);
      Result<std::string> line = reader.ReadLine();
      ASSERT_TRUE(line) << line.error().Text();
      EXPECT_FALSE(conn->Write(R"({"ok":true,"got":)" + *line + "}\n"));
    });
    const std::string request = std::string(R"({"v":1,"type":"status","id":")") + id + "\"}";
    auto [ctx, cancel] = WithTimeout(Background(), 60s);
    Result<std::string> out = brisdal::Run(ctx, PIPE_PEER, {name_, request});
    cancel();
    service.join();
    ASSERT_TRUE(out) << out.error().Text();
    EXPECT_EQ(*out, R"({"ok":true,"got":)" + request + "}");
  }
}

TEST_F(NamedPipeTest, ClientsThatComeTogetherAreEachServed) {
  ASSERT_TRUE(ln_);
  std::unique_ptr<ControlConn> first_client = Dial();
  std::unique_ptr<ControlConn> first = Accept();
  // Nobody is in Accept now; the second client still finds an instance, not a busy pipe.
  std::unique_ptr<ControlConn> second_client = Dial();
  std::unique_ptr<ControlConn> second = Accept();
  ASSERT_TRUE(first && second && first_client && second_client);
  EXPECT_FALSE(second_client->Write("2\n"));
  EXPECT_FALSE(first_client->Write("1\n"));
  LineReader from_first(*first);
  LineReader from_second(*second);
  EXPECT_EQ(from_first.ReadLine().value(), "1");
  EXPECT_EQ(from_second.ReadLine().value(), "2");
}

// The service's end names the client's user, whose connections it counts; a client's
// end names nobody.
TEST_F(NamedPipeTest, TheServicesEndNamesTheClientsUser) {
  ASSERT_TRUE(ln_);
  std::unique_ptr<ControlConn> client = Dial();
  std::unique_ptr<ControlConn> conn = Accept();
  ASSERT_TRUE(client && conn);
  EXPECT_EQ(conn->Peer(), processUserSID().value());
  EXPECT_EQ(client->Peer(), "");
}

TEST_F(NamedPipeTest, CloseWakesABlockedAccept) {
  ASSERT_TRUE(ln_);
  Result<std::unique_ptr<ControlConn>> accepted = Fail(Error());
  std::thread acceptor([&] { accepted = ln_->Accept(); });
  std::this_thread::sleep_for(100ms);  // most likely inside ConnectNamedPipe by now
  ln_->Close();
  acceptor.join();
  ASSERT_FALSE(accepted);
  EXPECT_TRUE(Is(accepted.error(), kErrListenerClosed)) << accepted.error().Text();
  EXPECT_TRUE(Is(ln_->Accept().error(), kErrListenerClosed));
  // No instance is left for a client to reach.
  Result<std::unique_ptr<ControlConn>> late = DialControl(name_);
  ASSERT_FALSE(late);
  EXPECT_EQ(WinErrorCode(late.error()), static_cast<uint32_t>(ERROR_FILE_NOT_FOUND)) << late.error().Text();
}

TEST_F(NamedPipeTest, ConnectionsOutliveTheListener) {
  ASSERT_TRUE(ln_);
  std::unique_ptr<ControlConn> client = Dial();
  std::unique_ptr<ControlConn> conn = Accept();
  ASSERT_TRUE(client && conn);
  ln_->Close();
  ln_.reset();
  EXPECT_FALSE(client->Write("still here\n"));
  EXPECT_EQ(LineReader(*conn).ReadLine().value(), "still here");
}

// Shutdown on either end returns that end's blocked Read with the end of the stream; the
// service's end also ends the client's stream.
TEST_F(NamedPipeTest, ShutdownWakesABlockedRead) {
  ASSERT_TRUE(ln_);
  for (const bool service_end : {true, false}) {
    SCOPED_TRACE(service_end ? "service end" : "client end");
    std::unique_ptr<ControlConn> client = Dial();
    std::unique_ptr<ControlConn> service = Accept();
    ASSERT_TRUE(client && service);
    ControlConn& shut = service_end ? *service : *client;
    Result<size_t> got = Fail(Error());
    std::thread reader([&] {
      uint8_t buf[64];
      got = shut.Read(buf);
    });
    std::this_thread::sleep_for(100ms);  // most likely inside the read by now
    shut.Shutdown();
    reader.join();
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(*got, 0u);
    uint8_t buf[8];
    EXPECT_EQ(shut.Read(buf).value(), 0u) << "a later read also ends at once";
    EXPECT_EQ(WinErrorCode(shut.Write("x\n")), static_cast<uint32_t>(ERROR_BROKEN_PIPE));
    shut.Shutdown();  // again: nothing more happens
    if (service_end) {
      EXPECT_EQ(client->Read(buf).value(), 0u) << "the client sees the end";
    }
  }
}

// A writer stuck behind a client that does not read (the pipe's buffers are full) is
// released by Shutdown, as the connection handler's writer must be.
TEST_F(NamedPipeTest, ShutdownWakesABlockedWrite) {
  ASSERT_TRUE(ln_);
  std::unique_ptr<ControlConn> client = Dial();
  std::unique_ptr<ControlConn> service = Accept();
  ASSERT_TRUE(client && service);
  Error written;
  std::thread writer([&] { written = service->Write(std::string(4 * kPipeBufferSize, 'x')); });
  std::this_thread::sleep_for(100ms);
  service->Shutdown();
  writer.join();
  EXPECT_TRUE(written);
}

TEST_F(NamedPipeTest, APeerThatClosesEndsTheStream) {
  ASSERT_TRUE(ln_);
  std::unique_ptr<ControlConn> client = Dial();
  std::unique_ptr<ControlConn> service = Accept();
  ASSERT_TRUE(client && service);
  EXPECT_FALSE(client->Write("last\n"));
  client.reset();
  LineReader reader(*service);
  EXPECT_EQ(reader.ReadLine().value(), "last");
  EXPECT_TRUE(Is(reader.ReadLine().error(), kErrEndOfStream));
}

// The DACL read back from the pipe, as the principals it names and whether each gets
// all access: generic-all as stored, or the pipe's full access it maps to.
std::vector<std::string> pipeACEs(HANDLE pipe, bool* is_protected) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetSecurityInfo(pipe, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                        &descriptor) != ERROR_SUCCESS) {
    return {"unreadable"};
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ::GetSecurityDescriptorControl(descriptor, &control, &revision);
  *is_protected = (control & SE_DACL_PROTECTED) != 0;
  std::vector<std::string> aces;
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    ::GetAce(dacl, i, &ace);
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
    wchar_t* sid = nullptr;
    ::ConvertSidToStringSidW(const_cast<DWORD*>(&allowed->SidStart), &sid);
    const bool all = allowed->Mask == GENERIC_ALL || allowed->Mask == FILE_ALL_ACCESS;
    aces.push_back(std::string(allowed->Header.AceType == ACCESS_ALLOWED_ACE_TYPE ? "allow " : "other ") +
                   (sid ? Narrow(sid) : "?") + (all ? " all" : " some"));
    ::LocalFree(sid);
  }
  ::LocalFree(descriptor);
  return aces;
}

TEST_F(NamedPipeTest, ThePipeCarriesTheDACLBuiltForIt) {
  ASSERT_TRUE(ln_);
  OwnedHandle pipe(::CreateFileW(Widen(name_).c_str(), GENERIC_READ | GENERIC_WRITE | READ_CONTROL, 0, nullptr,
                                 OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(pipe.Valid()) << WinErrorText(::GetLastError());
  bool is_protected = false;
  const std::vector<std::string> want = {"allow S-1-5-18 all", "allow S-1-5-32-544 all",
                                         "allow " + processUserSID().value() + " all"};
  EXPECT_EQ(pipeACEs(pipe.Get(), &is_protected), want);
  EXPECT_TRUE(is_protected);
}

TEST_F(NamedPipeTest, ListeningFailsWithoutAnAuthorizedUser) {
  std::filesystem::remove(AuthorizedSIDPath());
  Result<std::unique_ptr<ControlListener>> ln = ListenSecure(name_ + "-2");
  ASSERT_FALSE(ln);
  EXPECT_TRUE(Is(ln.error(), kErrNotExist)) << ln.error().Text();
}

// What each instance was made with.
struct MadeInstance {
  DWORD open_mode, pipe_mode, max_instances, out_size, in_size;
  bool has_descriptor, inheritable;
};

// The system short of resources while instances are made (calls 2 to 4 fail) delays the
// next client; it does not end the listener.
TEST(PipeInstances, RunningOutOfResourcesIsWaitedOut) {
  TempDataRoot root;
  const std::string name = ChannelPathIn(root.Dir());
  int calls = 0;
  CreatePipeFunc short_of_resources = [&](const wchar_t* pipe_name, DWORD open_mode, DWORD pipe_mode,
                                          DWORD max_instances, DWORD out_size, DWORD in_size, DWORD timeout,
                                          SECURITY_ATTRIBUTES* security) {
    if (++calls >= 2 && calls <= 4) {
      ::SetLastError(ERROR_NO_SYSTEM_RESOURCES);
      return INVALID_HANDLE_VALUE;
    }
    return ::CreateNamedPipeW(pipe_name, open_mode, pipe_mode, max_instances, out_size, in_size, timeout, security);
  };
  Result<std::unique_ptr<ControlListener>> ln = ListenPipe(Widen(name), L"D:P(A;;GA;;;SY)", short_of_resources);
  ASSERT_TRUE(ln) << ln.error().Text();
  Result<std::unique_ptr<ControlConn>> first = DialControl(name);
  ASSERT_TRUE(first) << first.error().Text();
  ASSERT_TRUE((*ln)->Accept());  // its successor cannot be made

  Result<std::unique_ptr<ControlConn>> accepted = Fail(Error::New("not accepted"));
  std::thread acceptor([&] { accepted = (*ln)->Accept(); });
  Result<std::unique_ptr<ControlConn>> second = Fail(Error::New("not dialled"));
  for (int i = 0; i < 200 && !second; ++i) {
    second = DialControl(name);
    if (!second) std::this_thread::sleep_for(10ms);
  }
  if (!second) (*ln)->Close();  // ends a wait no client will end
  acceptor.join();
  EXPECT_TRUE(second) << second.error().Text();
  EXPECT_TRUE(accepted) << accepted.error().Text();
  EXPECT_EQ(calls, 6);  // and the successor of the second
}

TEST(PipeInstances, EveryInstanceIsMadeWithTheControlPipeSettings) {
  TempDataRoot root;
  const std::string name = ChannelPathIn(root.Dir());
  std::vector<MadeInstance> made;
  CreatePipeFunc record = [&](const wchar_t* pipe_name, DWORD open_mode, DWORD pipe_mode, DWORD max_instances,
                              DWORD out_size, DWORD in_size, DWORD timeout, SECURITY_ATTRIBUTES* security) {
    made.push_back({open_mode, pipe_mode, max_instances, out_size, in_size,
                    security != nullptr && security->lpSecurityDescriptor != nullptr,
                    security != nullptr && security->bInheritHandle});
    return ::CreateNamedPipeW(pipe_name, open_mode, pipe_mode, max_instances, out_size, in_size, timeout, security);
  };
  Result<std::unique_ptr<ControlListener>> ln = ListenPipe(Widen(name), L"D:P(A;;GA;;;SY)", record);
  ASSERT_TRUE(ln) << ln.error().Text();
  for (int i = 0; i < 2; ++i) {
    Result<std::unique_ptr<ControlConn>> client = DialControl(name);
    ASSERT_TRUE(client) << client.error().Text();
    ASSERT_TRUE((*ln)->Accept());
  }
  ASSERT_EQ(made.size(), 3u);  // the first, and one made after each accept
  for (size_t i = 0; i < made.size(); ++i) {
    SCOPED_TRACE(i);
    const DWORD first = i == 0 ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0;
    EXPECT_EQ(made[i].open_mode, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | first);
    EXPECT_EQ(made[i].pipe_mode, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS);
    EXPECT_EQ(made[i].max_instances, static_cast<DWORD>(PIPE_UNLIMITED_INSTANCES));
    EXPECT_EQ(made[i].out_size, 65536u);
    EXPECT_EQ(made[i].in_size, 65536u);
    EXPECT_TRUE(made[i].has_descriptor);
    EXPECT_FALSE(made[i].inheritable);
  }
}

TEST(PipeInstances, ADescriptorTheSystemCannotReadIsRefused) {
  Result<std::unique_ptr<ControlListener>> ln = ListenPipe(L"\\\\.\\pipe\\brisdal-bad-sddl", L"D:P(A;;GA;;;nobody)",
                                                           SystemCreatePipe());
  ASSERT_FALSE(ln);
  EXPECT_EQ(ln.error().Text().rfind("SDDL: ", 0), 0u) << ln.error().Text();
}

// A server with a single instance, held by a client: every further dial finds it busy.
TEST(PipeDial, ABusyPipeIsWaitedForThenGivenUp) {
  TempDataRoot root;
  const std::string name = ChannelPathIn(root.Dir());
  OwnedHandle server(::CreateNamedPipeW(Widen(name).c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                                        4096, 4096, 0, nullptr));
  ASSERT_TRUE(server.Valid());
  OwnedHandle holder(::CreateFileW(Widen(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                                   nullptr));
  ASSERT_TRUE(holder.Valid());
  struct Case {
    std::chrono::milliseconds wait;
    DWORD want;
  };
  for (const Case& c : {Case{0ms, ERROR_PIPE_BUSY}, Case{300ms, ERROR_SEM_TIMEOUT}}) {
    SCOPED_TRACE(c.wait.count());
    Result<std::unique_ptr<ControlConn>> conn = DialPipe(name, c.wait);
    ASSERT_FALSE(conn);
    EXPECT_EQ(WinErrorCode(conn.error()), c.want) << conn.error().Text();
    EXPECT_EQ(conn.error().Text().rfind("connect " + name + ": ", 0), 0u) << conn.error().Text();
  }
  Result<std::unique_ptr<ControlConn>> nobody = DialControl(name + "-nobody");
  ASSERT_FALSE(nobody);
  EXPECT_EQ(WinErrorCode(nobody.error()), static_cast<uint32_t>(ERROR_FILE_NOT_FOUND)) << nobody.error().Text();
}

// A path that names a file is not dialled as if it were the service: nothing is written.
TEST(PipeDial, AFileIsNotAPipe) {
  TempDataRoot root;
  const std::string file = root.Dir() + "\\not-a-pipe";
  std::ofstream(file) << "keep";
  Result<std::unique_ptr<ControlConn>> conn = DialControl(file);
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error().Text(), "connect " + file + ": not a pipe");
  std::ifstream in(file);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep");
}

}  // namespace
}  // namespace brisdal::ipc
