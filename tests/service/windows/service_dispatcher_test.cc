// The dispatcher against a fake of the service control manager's table: what it reports
// around the service body, how control requests reach the body, and a dispatcher that
// refuses.
#include "service/windows/service_dispatcher.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "base/windows/win_error.h"
#include "service/windows/windows_service_host.h"

namespace brisdal::service {
namespace {

// Plays the service control manager: runs the service's main as the dispatcher does and
// keeps every status it is told.
class FakeScm {
 public:
  ScmApi Api() {
    return ScmApi{
        .StartServiceCtrlDispatcherW =
            [this](const SERVICE_TABLE_ENTRYW* table) -> BOOL {
          if (refuse_with != 0) {
            ::SetLastError(refuse_with);
            return FALSE;
          }
          name = table[0].lpServiceName;
          std::thread main([&] { table[0].lpServiceProc(1, nullptr); });
          main.join();
          return TRUE;
        },
        .RegisterServiceCtrlHandlerExW =
            [this](LPCWSTR, LPHANDLER_FUNCTION_EX fn, LPVOID context) {
              handler = fn;
              handler_context = context;
              return reinterpret_cast<SERVICE_STATUS_HANDLE>(this);
            },
        .SetServiceStatus =
            [this](SERVICE_STATUS_HANDLE, LPSERVICE_STATUS status) -> BOOL {
          std::lock_guard lock(mu);
          statuses.push_back(*status);
          return TRUE;
        }};
  }

  // What the system does when someone runs `sc control`.
  DWORD Control(DWORD control, DWORD event_type = 0) {
    return handler(control, event_type, nullptr, handler_context);
  }

  DWORD refuse_with = 0;
  std::wstring name;
  LPHANDLER_FUNCTION_EX handler = nullptr;
  LPVOID handler_context = nullptr;
  std::mutex mu;
  std::vector<SERVICE_STATUS> statuses;
};

TEST(ServiceDispatcherTest, ReportsAroundTheBodyAndStopsWithItsExitCode) {
  FakeScm scm;
  std::vector<ControlRequest> seen;
  ServiceDispatcher dispatcher(
      "BrisdalClientService",
      [&](Chan<ControlRequest>& requests, StatusReporter& status) {
        status.Report(SERVICE_START_PENDING, 0, 30000);
        status.Report(SERVICE_START_PENDING, 0, 30000);
        status.Report(SERVICE_RUNNING, 0x45);
        // The system's handler thread asks while the body runs.
        EXPECT_EQ(scm.Control(SERVICE_CONTROL_POWEREVENT, PBT_APMRESUMESUSPEND), static_cast<DWORD>(NO_ERROR));
        EXPECT_EQ(scm.Control(SERVICE_CONTROL_STOP), static_cast<DWORD>(NO_ERROR));
        for (int i = 0; i < 2; ++i) seen.push_back(requests.Receive(Background()).value());
        status.Report(SERVICE_STOP_PENDING, 0, 30000);
        return 1;
      },
      scm.Api());
  Result<int> code = dispatcher.Run();
  ASSERT_TRUE(code) << code.error().Text();
  EXPECT_EQ(*code, 1);
  EXPECT_EQ(scm.name, L"BrisdalClientService");

  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].Control, static_cast<DWORD>(SERVICE_CONTROL_POWEREVENT));
  EXPECT_EQ(seen[0].EventType, static_cast<DWORD>(PBT_APMRESUMESUSPEND));
  EXPECT_EQ(seen[1].Control, static_cast<DWORD>(SERVICE_CONTROL_STOP));

  struct Want {
    DWORD state, accepted, check_point, wait_hint, exit_code;
  };
  const Want want[] = {{SERVICE_START_PENDING, 0, 1, 30000, 0},
                       {SERVICE_START_PENDING, 0, 2, 30000, 0},
                       {SERVICE_RUNNING, 0x45, 0, 0, 0},
                       {SERVICE_STOP_PENDING, 0, 3, 30000, 0},
                       {SERVICE_STOPPED, 0, 0, 0, 1}};
  ASSERT_EQ(scm.statuses.size(), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE(i);
    const SERVICE_STATUS& s = scm.statuses[i];
    EXPECT_EQ(s.dwServiceType, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
    EXPECT_EQ(s.dwCurrentState, want[i].state);
    EXPECT_EQ(s.dwControlsAccepted, want[i].accepted);
    EXPECT_EQ(s.dwCheckPoint, want[i].check_point);
    EXPECT_EQ(s.dwWaitHint, want[i].wait_hint);
    EXPECT_EQ(s.dwWin32ExitCode, want[i].exit_code);
  }
}

// A flood of requests the body does not take in time is refused, not dropped unseen.
// A long start or stop keeps reporting: the same pending state, the next check point each
// time, and nothing more once the step is over.
TEST(ServiceDispatcherTest, PendingProgressMovesTheCheckPointWhileTheStepRuns) {
  FakeScm scm;
  const ScmApi api = scm.Api();
  StatusReporter status(api, reinterpret_cast<SERVICE_STATUS_HANDLE>(1));
  status.Report(SERVICE_STOP_PENDING, 0, kPendingWaitHintMs);
  {
    PendingProgress progress(status, std::chrono::milliseconds(5), std::chrono::minutes(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::vector<SERVICE_STATUS> got;
  {
    std::lock_guard lock(scm.mu);
    got = scm.statuses;
  }
  ASSERT_GE(got.size(), 3u);
  for (size_t i = 1; i < got.size(); ++i) {
    EXPECT_EQ(got[i].dwCurrentState, static_cast<DWORD>(SERVICE_STOP_PENDING));
    EXPECT_EQ(got[i].dwWaitHint, kPendingWaitHintMs);
    EXPECT_EQ(got[i].dwCheckPoint, got[i - 1].dwCheckPoint + 1);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  auto reports = [&scm] {
    std::lock_guard lock(scm.mu);
    return scm.statuses.size();
  };
  EXPECT_EQ(reports(), got.size()) << "reported after the step";

  // Once running, there is no progress to report.
  status.Report(SERVICE_RUNNING, kAcceptedControls);
  const size_t running = reports();
  status.Progress();
  EXPECT_EQ(reports(), running);
}

// A step that runs past the limit is hung: the check point stops moving, so that the
// service control manager's wait runs out instead of the service pending for ever.
TEST(ServiceDispatcherTest, PendingProgressStopsAtItsLimit) {
  FakeScm scm;
  const ScmApi api = scm.Api();
  StatusReporter status(api, reinterpret_cast<SERVICE_STATUS_HANDLE>(1));
  status.Report(SERVICE_STOP_PENDING, 0, kPendingWaitHintMs);
  auto reports = [&scm] {
    std::lock_guard lock(scm.mu);
    return scm.statuses.size();
  };
  PendingProgress progress(status, std::chrono::milliseconds(5), std::chrono::milliseconds(200));
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  const size_t at_limit = reports();
  EXPECT_GE(at_limit, 2u);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(reports(), at_limit);
}

TEST(ServiceDispatcherTest, AFullQueueRefusesTheRequest) {
  FakeScm scm;
  std::vector<DWORD> answers;
  ServiceDispatcher dispatcher(
      "svc",
      [&](Chan<ControlRequest>&, StatusReporter&) {
        for (int i = 0; i < 17; ++i) answers.push_back(scm.Control(SERVICE_CONTROL_INTERROGATE));
        return 0;
      },
      scm.Api());
  ASSERT_EQ(dispatcher.Run().value(), 0);
  ASSERT_EQ(answers.size(), 17u);
  EXPECT_EQ(answers[15], static_cast<DWORD>(NO_ERROR));
  EXPECT_EQ(answers[16], static_cast<DWORD>(ERROR_SERVICE_CANNOT_ACCEPT_CTRL));
}

TEST(ServiceDispatcherTest, ADispatcherThatRefusesIsTheError) {
  FakeScm scm;
  scm.refuse_with = ERROR_FAILED_SERVICE_CONTROLLER_CONNECT;
  bool ran = false;
  ServiceDispatcher dispatcher("svc", [&](Chan<ControlRequest>&, StatusReporter&) { return ran = true, 0; },
                               scm.Api());
  Result<int> code = dispatcher.Run();
  ASSERT_FALSE(code);
  EXPECT_EQ(WinErrorCode(code.error()), static_cast<uint32_t>(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT));
  EXPECT_FALSE(ran);
}

// Only a resume, automatic or by the user, recycles the connection.
TEST(ServiceDispatcherTest, PowerEventsThatMeanResume) {
  struct Case {
    DWORD control, event_type;
    bool resume;
  };
  const Case cases[] = {
      {SERVICE_CONTROL_POWEREVENT, PBT_APMRESUMEAUTOMATIC, true},
      {SERVICE_CONTROL_POWEREVENT, PBT_APMRESUMESUSPEND, true},
      {SERVICE_CONTROL_POWEREVENT, PBT_APMSUSPEND, false},
      {SERVICE_CONTROL_POWEREVENT, PBT_APMPOWERSTATUSCHANGE, false},
      {SERVICE_CONTROL_INTERROGATE, PBT_APMRESUMEAUTOMATIC, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event_type);
    EXPECT_EQ(IsPowerResume(ControlRequest{.Control = c.control, .EventType = c.event_type}), c.resume);
  }
}

}  // namespace
}  // namespace brisdal::service
