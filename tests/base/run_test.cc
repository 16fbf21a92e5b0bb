/*
 * Exercises running a child program to its end, with its output returned on success or folded into
 * an error on failure. Small shell commands serve as children, and the context passed in decides
 * when a run is cut short. The cancellation and concurrency tests compare the open descriptors
 * before and after, so a leaked pipe end shows up, and look for ended children that nobody
 * collected. One test changes PATH and the working directory, which belong to the whole process,
 * so it must not overlap with others.
 */
#include "base/run.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace brisdal {
namespace {

using namespace std::chrono_literals;

// The file descriptors this process has open.
std::set<int> OpenFds() {
  std::set<int> fds;
  DIR* dir = ::opendir("/proc/self/fd");
  // Listing the directory opens a descriptor of its own, which would appear in the result, so it
  // is left out.
  const int own = ::dirfd(dir);
  while (dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    const int fd = std::atoi(e->d_name);
    if (fd != own) fds.insert(fd);
  }
  ::closedir(dir);
  return fds;
}

// True when this process has a child that is not reaped.
bool HasChild() {
  siginfo_t info{};
  // WNOWAIT leaves an ended child in place, so looking does not reap it. With WNOHANG, si_pid
  // stays 0 when no child has ended, and waitid fails when there is no child at all.
  return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
}

TEST(Run, ReturnsCombinedOutputOnSuccess) {
  Result<std::string> out =
      brisdal::Run(Background(), "sh", {"-c", "echo out; echo err >&2; echo out2"});
  ASSERT_TRUE(out) << out.error().Text();
  // One pipe for both streams: the order written is the order captured.
  EXPECT_EQ(*out, "out\nerr\nout2\n");
}

TEST(Run, ArgumentsAreNotInterpretedByAShell) {
  Result<std::string> out =
      brisdal::Run(Background(), "printf", {"%s|", "a b", "$HOME", "*", ";x"});
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_EQ(*out, "a b|$HOME|*|;x|");
}

// The text is the program, a space, the joined arguments, the cause, then the trimmed output in
// brackets. The space and the brackets stay even when empty, as in "false : exit status 1 ()". A
// child ended by a signal has exit code -1, and one that exited has signal 0.
TEST(Run, FailureTextCarriesArgsCauseAndTrimmedOutput) {
  struct Case {
    std::string program;
    std::vector<std::string> args;
    std::string want;
    int exit_code;
    int signal;
  } cases[] = {
      {"sh",
       {"-c", "echo '  bad thing '; exit 3"},
       "sh -c echo '  bad thing '; exit 3: exit status 3 (bad thing)",
       3,
       0},
      {"false", {}, "false : exit status 1 ()", 1, 0},
      {"sh",
       {"-c", "echo dying >&2; kill -KILL $$"},
       "sh -c echo dying >&2; kill -KILL $$: signal: killed (dying)",
       -1,
       SIGKILL},
      {"sh", {"-c", "kill -TERM $$"}, "sh -c kill -TERM $$: signal: terminated ()", -1, SIGTERM},
  };
  for (const Case& c : cases) {
    Result<std::string> out = brisdal::Run(Background(), c.program, c.args);
    ASSERT_FALSE(out) << c.want;
    EXPECT_EQ(out.error().Text(), c.want);
    // As looks through the added text to the ExitError, so callers need not parse the message.
    const ExitError* exit = As<ExitError>(out.error());
    ASSERT_NE(exit, nullptr) << c.want;
    EXPECT_EQ(exit->ExitCode(), c.exit_code) << c.want;
    EXPECT_EQ(exit->Signal(), c.signal) << c.want;
  }
}

TEST(Run, ProgramNotFound) {
  Result<std::string> out = brisdal::Run(Background(), "brisdal-no-such-program", {"x", "y"});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().Text(),
            "brisdal-no-such-program x y: exec: \"brisdal-no-such-program\": executable file "
            "not found in $PATH ()");
  EXPECT_TRUE(Is(out.error(), kExecNotFound));
}

// A name with a slash is not searched for in PATH, so the failure comes from starting it and
// carries the system's reason.
TEST(Run, StartFailureOfAPath) {
  Result<std::string> out = brisdal::Run(Background(), "/nonexistent/tool", {"-v"});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().Text(),
            "/nonexistent/tool -v: fork/exec /nonexistent/tool: no such file or directory ()");
}

TEST(Run, RelativePathEntriesAreSkipped) {
  // An executable in the working directory is found only through an absolute PATH entry.
  char dir_template[] = "/tmp/run_test_XXXXXX";
  // mkdtemp writes the chosen name into its argument, hence a writable array and not a literal.
  ASSERT_NE(::mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  const std::string tool = dir + "/brisdal-test-tool";
  // The mode makes the script executable. It is closed before any run, because Linux refuses to
  // execute a file that is still open for writing.
  const int fd = ::open(tool.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0755);
  ASSERT_GE(fd, 0);
  const std::string script = "#!/bin/sh\necho found\n";
  ASSERT_EQ(::write(fd, script.data(), script.size()), ssize_t(script.size()));
  ::close(fd);

  // The value is copied, since later setenv calls may invalidate the pointer from getenv.
  const std::string old_path = std::getenv("PATH");
  char old_cwd[4096];
  ASSERT_NE(::getcwd(old_cwd, sizeof old_cwd), nullptr);
  ASSERT_EQ(::chdir(dir.c_str()), 0);
  ::setenv("PATH", ("::.:" + old_path).c_str(), 1);
  // PATH now starts with two empty entries and a dot, which all conventionally mean the working
  // directory, where the tool lies. It must still not be found.
  Result<std::string> relative = brisdal::Run(Background(), "brisdal-test-tool", {});
  ::setenv("PATH", (old_path + ":" + dir).c_str(), 1);
  Result<std::string> absolute = brisdal::Run(Background(), "brisdal-test-tool", {});
  ::setenv("PATH", old_path.c_str(), 1);
  ASSERT_EQ(::chdir(old_cwd), 0);
  ::unlink(tool.c_str());
  ::rmdir(dir.c_str());

  // The results are checked only after PATH, directory and files are restored, because a failed
  // ASSERT returns at once and would skip the cleanup.
  ASSERT_FALSE(relative);
  EXPECT_TRUE(Is(relative.error(), kExecNotFound));
  ASSERT_TRUE(absolute) << absolute.error().Text();
  EXPECT_EQ(*absolute, "found\n");
}

TEST(Run, CancellationKillsAndReapsTheChild) {
  const std::set<int> fds_before = OpenFds();
  auto [ctx, cancel] = WithCancel(Background());
  auto running = std::async(std::launch::async, [c = ctx] {
    // With exec the shell becomes the sleep, so killing the child leaves no descendant holding the
    // pipe.
    return brisdal::Run(c, "sh", {"-c", "echo started; exec sleep 30"});
  });
  // The pause gives the child time to start, so that the cancellation normally meets a running
  // process.
  std::this_thread::sleep_for(100ms);
  const auto start = std::chrono::steady_clock::now();
  cancel();
  ASSERT_EQ(running.wait_for(10s), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  Result<std::string> out = running.get();
  ASSERT_FALSE(out);
  EXPECT_TRUE(Is(out.error(), kCanceled));
  // The comparison stops at the open bracket, as "started" may or may not have been captured by
  // then.
  const std::string want_start = "sh -c echo started; exec sleep 30: context canceled (";
  EXPECT_EQ(out.error().Text().rfind(want_start, 0), 0u) << out.error().Text();
  EXPECT_FALSE(HasChild());
  EXPECT_EQ(OpenFds(), fds_before);
}

// A descendant that keeps the output pipe open must not hold Run past the cancellation.
TEST(Run, DeadlineReturnsDespiteDescendantHoldingThePipe) {
  auto [ctx, cancel] = WithTimeout(Background(), 100ms);
  const auto start = std::chrono::steady_clock::now();
  // The shell's background sleep inherits the output pipe, so killing the shell alone does not
  // bring the end of output. The limit of 20s is below the 30s of the sleep, so waiting for the
  // pipe to close would fail the test.
  Result<std::string> out = brisdal::Run(ctx, "sh", {"-c", "sleep 30 & echo $!; wait"});
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  ASSERT_FALSE(out);
  EXPECT_TRUE(Is(out.error(), kDeadlineExceeded));
  EXPECT_FALSE(HasChild());
  cancel();
  // The orphaned sleep printed its pid; end it rather than leave it behind.
  const std::string text = out.error().Text();
  // The output is the last bracketed part, so the final '(' stands right before the pid, and atoi
  // stops at the closing bracket.
  const size_t open = text.rfind('(');
  // With no output atoi gives 0, and kill with pid 0 would signal this process's own group.
  if (const int pid = std::atoi(text.c_str() + open + 1); pid > 0) ::kill(pid, SIGKILL);
}

TEST(Run, EndedContextStartsNothing) {
  auto [ctx, cancel] = WithCancel(Background());
  cancel();
  // The program does not exist, yet the error is the cancellation: the context is checked before
  // the lookup.
  Result<std::string> out = brisdal::Run(ctx, "brisdal-no-such-program", {});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().Text(), "brisdal-no-such-program : context canceled ()");
}

// Sixteen overlapping runs must each get their own output. They would also expose descriptors or
// ended children left behind when starts interleave.
TEST(Run, ConcurrentRunsLeakNothing) {
  const std::set<int> fds_before = OpenFds();
  std::vector<std::future<Result<std::string>>> runs;
  for (int i = 0; i < 16; ++i) {
    runs.push_back(std::async(std::launch::async, [i] {
      return brisdal::Run(Background(), "sh", {"-c", "echo " + std::to_string(i)});
    }));
  }
  for (int i = 0; i < 16; ++i) {
    Result<std::string> out = runs[i].get();
    ASSERT_TRUE(out) << out.error().Text();
    EXPECT_EQ(*out, std::to_string(i) + "\n");
  }
  EXPECT_FALSE(HasChild());
  EXPECT_EQ(OpenFds(), fds_before);
}

}  // namespace
}  // namespace brisdal
