// The service's run between START and STOPPED over the whole runtime, on a fake host
// network, with the status reports and control requests of a fake service control
// manager.
#include "service/windows/windows_service_host.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "base/windows/wide.h"
#include "diag/log.h"
#include "hostnet/fake/fake_host_network.h"
#include "hostnet/testing/fake_hosts.h"
#include "ipc/authorized_user.h"
#include "ipc/control_server.h"

namespace brisdal::service {
namespace {

using namespace std::chrono_literals;

class WindowsServiceHostTest : public ::testing::Test {
 protected:
  WindowsServiceHostTest() { EXPECT_FALSE(ipc::ProvisionAuthorizedSID("")); }
  // The runtime opened the event log in the data root: let go of it before the root goes.
  ~WindowsServiceHostTest() override { diag::InitDefault(nullptr); }

  RuntimeParts Parts() { return RuntimeParts{.Host = host_, .JournalPath = journal_, .TUN = nullptr}; }

  std::vector<SERVICE_STATUS> Statuses() {
    std::lock_guard lock(mu_);
    return statuses_;
  }

  bool WaitForState(DWORD state) {
    for (int i = 0; i < 3000; ++i) {
      for (const SERVICE_STATUS& s : Statuses()) {
        if (s.dwCurrentState == state) return true;
      }
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  // RUNNING is reported once serving has started, which may be before the pipe listens
  // (the installer's probe knocks until it answers): so the test waits for an instance to
  // listen, without taking it.
  bool WaitForPipe() {
    const std::wstring name = Widen(pipe_);
    for (int i = 0; i < 3000; ++i) {
      if (::WaitNamedPipeW(name.c_str(), 10)) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  ipc::TempDataRoot root_;
  const std::string pipe_ = ipc::ChannelPathIn(root_.Dir());
  const std::string journal_ = root_.Dir() + "/Brisdal/Client/route-journal.json";
  std::shared_ptr<hostnet::FakeHostNetwork> host_ =
      std::make_shared<hostnet::FakeHostNetwork>(hostnet::testutil::PhysicalHostWithTunnel());
  std::mutex mu_;
  std::vector<SERVICE_STATUS> statuses_;
  const ScmApi scm_{.StartServiceCtrlDispatcherW = {}, .RegisterServiceCtrlHandlerExW = {},
                    .SetServiceStatus = [this](SERVICE_STATUS_HANDLE, LPSERVICE_STATUS s) -> BOOL {
    std::lock_guard lock(mu_);
    statuses_.push_back(*s);
    return TRUE;
  }};
  StatusReporter status_{scm_, reinterpret_cast<SERVICE_STATUS_HANDLE>(1)};
  Chan<ControlRequest> requests_{16};
};

TEST_F(WindowsServiceHostTest, ServesUntilStoppedAndAnswersEachControl) {
  int code = -1;
  std::thread service([&] { code = WindowsServiceHost(pipe_, "").Execute(Parts(), requests_, status_); });
  ASSERT_TRUE(WaitForState(SERVICE_RUNNING));
  ASSERT_TRUE(WaitForPipe());
  {
    ipc::TestClient client(pipe_);
    EXPECT_NE(client.Next().find(R"("type":"status")"), std::string::npos);
  }
  for (ControlRequest r : {ControlRequest{SERVICE_CONTROL_INTERROGATE, 0},
                           ControlRequest{SERVICE_CONTROL_POWEREVENT, PBT_APMRESUMEAUTOMATIC},
                           ControlRequest{SERVICE_CONTROL_POWEREVENT, PBT_APMSUSPEND}, ControlRequest{99, 0},
                           ControlRequest{SERVICE_CONTROL_STOP, 0}}) {
    ASSERT_TRUE(requests_.TrySend(r));
  }
  service.join();
  EXPECT_EQ(code, 0);

  // A pending state is reported again (with its progress) as long as it lasts.
  std::vector<SERVICE_STATUS> got;
  for (const SERVICE_STATUS& s : Statuses()) {
    const bool again = !got.empty() && got.back().dwCurrentState == s.dwCurrentState &&
                       s.dwCurrentState != SERVICE_RUNNING;
    if (again) {
      EXPECT_GT(s.dwCheckPoint, got.back().dwCheckPoint);
    } else {
      got.push_back(s);
    }
  }
  std::vector<DWORD> states;
  for (const SERVICE_STATUS& s : got) states.push_back(s.dwCurrentState);
  EXPECT_EQ(states, (std::vector<DWORD>{SERVICE_START_PENDING, SERVICE_RUNNING, SERVICE_RUNNING, SERVICE_STOP_PENDING}));
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[1].dwControlsAccepted, 0x45u);
  EXPECT_EQ(got[0].dwWaitHint, kPendingWaitHintMs);
  EXPECT_EQ(got[3].dwWaitHint, kPendingWaitHintMs);
}

TEST_F(WindowsServiceHostTest, ARuntimeThatCannotBeBuiltNeverRuns) {
  const int code = WindowsServiceHost(pipe_, root_.Dir() + "/no-such-ca.pem").Execute(Parts(), requests_, status_);
  EXPECT_EQ(code, 1);
  ASSERT_EQ(Statuses().size(), 1u);
  EXPECT_EQ(Statuses()[0].dwCurrentState, static_cast<DWORD>(SERVICE_START_PENDING));
}

TEST_F(WindowsServiceHostTest, AServerThatEndsByItselfEndsTheService) {
  // Nobody may be admitted: a SID file that is no SID stops listening at once.
  std::ofstream(root_.Dir() + "/Brisdal/Client/authorized-user.sid") << "not a SID";
  const int code = WindowsServiceHost(pipe_, "").Execute(Parts(), requests_, status_);
  EXPECT_EQ(code, 1);
}

}  // namespace
}  // namespace brisdal::service
