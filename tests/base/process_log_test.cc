/*
 * Checks what the process log writes to standard error, by swapping that descriptor for a pipe
 * while the calls run. The captured text is matched for its time stamp, its line ends and the
 * wholeness of lines from many threads. The fatal call ends the process, so it runs in a death
 * test instead. Redirection affects the whole process, so captures must not overlap.
 */
#include "base/process_log.h"

#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace brisdal {
namespace {

// Runs fn with standard error redirected into a pipe and returns what it wrote.
template <class F>
std::string CaptureStderr(F fn) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  // A duplicate keeps the original standard error reachable, so it can be put back afterwards.
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(fds[1], STDERR_FILENO);
  ::close(fds[1]);
  std::string captured;
  // Reading must go on while fn writes: a pipe holds a limited amount, and fn would block forever
  // once it was full.
  std::thread reader([&] {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) captured.append(buf, size_t(n));
  });
  fn();
  ::dup2(saved, STDERR_FILENO);  // closes the last write end: the reader sees the end
  ::close(saved);
  // The join must follow the restore above, since read returns 0 only when no write end is open.
  // It also makes captured complete before it is returned.
  reader.join();
  ::close(fds[0]);
  return captured;
}

std::string LocalPrefix(time_t t) {
  struct tm local{};
  ::localtime_r(&t, &local);
  char buf[32];
  ::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", &local);
  return buf;
}

TEST(ProcessLog, PrefixesLocalTimeAndEndsLines) {
  // The clock is read on both sides of the calls, as a second may pass between them.
  const time_t before = ::time(nullptr);
  const std::string out = CaptureStderr([] {
    plog::Printf("service stop: %v", "x");
    plog::Printf("already ended %d\n", 2);
  });
  const time_t after = ::time(nullptr);

  // The first message has no newline and gains one, while the second brings its own and gets no
  // extra; regex_match covers the entire output, so a blank line would fail.
  const std::regex line(R"((\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )service stop: x\n)"
                        R"((\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )already ended 2\n)");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(out, m, line)) << out;
  // The stamp is the local time of the call (one of the seconds the calls spanned).
  std::vector<std::string> possible;
  for (time_t t = before; t <= after; ++t) possible.push_back(LocalPrefix(t));
  EXPECT_NE(std::find(possible.begin(), possible.end(), m[1].str()), possible.end()) << m[1];
}

TEST(ProcessLog, ConcurrentLinesStayWhole) {
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  // Long lines from eight threads give 1600 lines and over 480000 bytes, enough for split writes
  // to show up as broken lines.
  const std::string payload(300, 'p');
  const std::string out = CaptureStderr([&] {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kLines; ++i) plog::Printf("t%d %s", t, payload);
      });
    }
    for (auto& th : threads) th.join();
  });
  const std::regex whole(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d t\d p{300})");
  size_t begin = 0, lines = 0;
  while (begin < out.size()) {
    const size_t end = out.find('\n', begin);
    // Output that stops without a newline fails here.
    ASSERT_NE(end, std::string::npos);
    ASSERT_TRUE(std::regex_match(out.substr(begin, end - begin), whole)) << lines;
    begin = end + 1;
    ++lines;
  }
  EXPECT_EQ(lines, size_t(kThreads * kLines));
}

TEST(ProcessLogDeathTest, FatalfExitsWithStatusOne) {
  // The threadsafe style runs the test program afresh for the child instead of continuing from a
  // bare fork, which matters when other threads may exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(plog::Fatalf("provision-sid: %v", "access denied"), ::testing::ExitedWithCode(1),
              "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} "
              "provision-sid: access denied\n$");
}

}  // namespace
}  // namespace brisdal
