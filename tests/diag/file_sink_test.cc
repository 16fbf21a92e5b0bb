#include "diag/file_sink.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "temp_dir.h"

namespace brisdal::diag {
namespace {

namespace fs = std::filesystem;

class FileSinkTest : public ::testing::Test {
 protected:
  std::unique_ptr<FileSink> newSink(int64_t max_bytes, int max_files) {
    auto sink = NewFileSink(dir_, "test.log", max_bytes, max_files);
    EXPECT_TRUE(sink.has_value()) << sink.error().Text();
    return sink ? std::move(*sink) : nullptr;
  }

  fs::path file(const std::string& suffix = "") const { return dir_ / ("test.log" + suffix); }

  // A sink that opens its file with the first line, and retries a failed open after
  // reopen.
  std::unique_ptr<FileSink> lazySink(std::chrono::milliseconds reopen) {
    return std::make_unique<FileSink>(dir_, "test.log", 1000, 5, reopen);
  }

  // Every log file in the directory with its content.
  std::map<std::string, std::string> files() const {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      out[entry.path().filename().string()] = ReadFile(entry.path());
    }
    return out;
  }

  TempDir tmp_;
  const fs::path dir_ = tmp_.path() / "a" / "b";  // not there yet: the sink creates it
};

TEST_F(FileSinkTest, AppendsLinesToAnExistingFile) {
  fs::create_directories(dir_);
  WriteFile(file(), "old\n");
  auto sink = newSink(1000, 5);
  EXPECT_TRUE(sink->WriteLine("one").ok());
  EXPECT_TRUE(sink->WriteLine("two").ok());
  EXPECT_EQ(ReadFile(file()), "old\none\ntwo\n");
  EXPECT_EQ(sink->Path(), file());
}

TEST_F(FileSinkTest, Defaults) {
  TempDir tmp;
  auto sink = NewFileSink(tmp.path(), "", 0, 1);
  ASSERT_TRUE(sink.has_value()) << sink.error().Text();
  EXPECT_EQ((*sink)->Path(), tmp.path() / "brisdal-service.log");
  EXPECT_TRUE(fs::exists((*sink)->Path()));
}

// The size already in the file counts: the line that would pass the limit goes into a
// fresh file, and the older file moves to .1.
TEST_F(FileSinkTest, RotatesBeforeTheLineThatWouldPassTheLimit) {
  fs::create_directories(dir_);
  WriteFile(file(), std::string(15, 'x') + "\n");  // 16 bytes
  auto sink = newSink(20, 5);
  EXPECT_TRUE(sink->WriteLine("abc").ok());   // 20 bytes: exactly the limit
  EXPECT_TRUE(sink->WriteLine("d").ok());     // 22 would pass it
  EXPECT_EQ(files(), (std::map<std::string, std::string>{
                         {"test.log", "d\n"},
                         {"test.log.1", std::string(15, 'x') + "\nabc\n"}}));
}

TEST_F(FileSinkTest, LineLongerThanTheLimitIsWrittenAloneIntoAFreshFile) {
  auto sink = newSink(10, 5);
  EXPECT_TRUE(sink->WriteLine("abc").ok());
  EXPECT_TRUE(sink->WriteLine("0123456789abcdef").ok());
  EXPECT_TRUE(sink->WriteLine("z").ok());
  EXPECT_EQ(files(), (std::map<std::string, std::string>{{"test.log", "z\n"},
                                                         {"test.log.1", "0123456789abcdef\n"},
                                                         {"test.log.2", "abc\n"}}));
}

TEST_F(FileSinkTest, RotationWithAllFilesPresentDropsTheOldest) {
  fs::create_directories(dir_);
  WriteFile(file(), "cur\n");
  for (int i = 1; i <= 4; i++) WriteFile(file("." + std::to_string(i)), std::to_string(i) + "\n");
  auto sink = newSink(4, 5);
  EXPECT_TRUE(sink->WriteLine("new").ok());
  EXPECT_EQ(files(), (std::map<std::string, std::string>{{"test.log", "new\n"},
                                                         {"test.log.1", "cur\n"},
                                                         {"test.log.2", "1\n"},
                                                         {"test.log.3", "2\n"},
                                                         {"test.log.4", "3\n"}}));
}

// Whatever happens to the file or its directory, the next line lands in the file that
// the path names then.
TEST_F(FileSinkTest, SurvivesChangesUnderneath) {
  const struct {
    std::string name;
    std::function<void(const fs::path& dir, const fs::path& file)> change;
    std::string want;
  } cases[] = {
      {"file deleted", [](const fs::path&, const fs::path& f) { fs::remove(f); }, "after\n"},
      {"directory deleted", [](const fs::path& d, const fs::path&) { fs::remove_all(d); },
       "after\n"},
      {"file replaced",
       [](const fs::path& d, const fs::path& f) {
         WriteFile(d / "other", "other\n");
         fs::rename(d / "other", f);
       },
       "other\nafter\n"},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir_);
    auto sink = newSink(1000, 5);
    EXPECT_TRUE(sink->WriteLine("before").ok());
    c.change(dir_, file());
    EXPECT_TRUE(sink->WriteLine("after").ok()) << c.name;
    EXPECT_EQ(ReadFile(file()), c.want) << c.name;
  }
}

// A line that cannot be written is reported and lost; the sink recovers once the path
// can be written again.
TEST_F(FileSinkTest, UnwritablePathLosesLinesUntilItRecovers) {
  auto sink = lazySink(std::chrono::milliseconds(0));
  ASSERT_TRUE(sink->WriteLine("first").ok());
  fs::remove(file());
  fs::create_directory(file());  // a directory where the file was
  const brisdal::Error err = sink->WriteLine("lost");
  EXPECT_EQ(err.Text(), "open " + file().string() + ": is a directory");

  fs::remove(file());
  fs::remove_all(dir_);
  WriteFile(dir_, "");  // a file where the directory was
  EXPECT_EQ(sink->WriteLine("lost").Text(), "mkdir " + dir_.string() + ": not a directory");

  fs::remove(dir_);
  EXPECT_TRUE(sink->WriteLine("back").ok());
  EXPECT_EQ(ReadFile(file()), "back\n");
}

// A file that cannot be opened costs one try per interval, not one per line: a link
// planted at the log's name is tried once, then its error returned until the interval
// is over.
TEST_F(FileSinkTest, AFailedOpenIsTriedAgainOncePerInterval) {
  for (const auto& [reopen, recovers] :
       {std::pair{std::chrono::milliseconds(0), true}, std::pair{std::chrono::milliseconds(3600000), false}}) {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    WriteFile(tmp_.path() / "target", "precious\n");
    fs::create_symlink(tmp_.path() / "target", file());
    auto sink = lazySink(reopen);
    EXPECT_FALSE(sink->IsOpen());
    const brisdal::Error err = sink->WriteLine("lost");
    EXPECT_TRUE(err);
    fs::remove(file());
    EXPECT_EQ(sink->WriteLine("next").ok(), recovers);
    EXPECT_EQ(sink->IsOpen(), recovers);
    EXPECT_EQ(ReadFile(tmp_.path() / "target"), "precious\n");
  }
}

// The log directory is made as the rest of the data directory: private, and reached
// without following a symbolic link.
TEST_F(FileSinkTest, TheDirectoryIsMadePrivate) {
  fs::create_directories(dir_);
  fs::permissions(dir_, fs::perms::all);
  ASSERT_TRUE(NewFileSink(dir_, "test.log", 100, 5));
  EXPECT_EQ(fs::status(dir_).permissions(), fs::perms::owner_all);

  fs::remove_all(dir_);
  fs::create_directory(tmp_.path() / "elsewhere");
  fs::create_directory_symlink(tmp_.path() / "elsewhere", dir_);
  auto sink = NewFileSink(dir_, "test.log", 100, 5);
  ASSERT_FALSE(sink.has_value());
  EXPECT_EQ(sink.error().Text(), "refusing symbolic link at " + dir_.string());
  EXPECT_TRUE(fs::is_empty(tmp_.path() / "elsewhere"));
}

// A link planted at the log's name is not followed: nothing is appended to its target.
TEST_F(FileSinkTest, ALinkAtTheLogsNameIsNotFollowed) {
  fs::create_directories(dir_);
  WriteFile(tmp_.path() / "target", "precious\n");
  fs::create_symlink(tmp_.path() / "target", file());
  EXPECT_FALSE(NewFileSink(dir_, "test.log", 100, 5).has_value());
  EXPECT_EQ(ReadFile(tmp_.path() / "target"), "precious\n");
}

TEST(NewFileSink, Errors) {
  TempDir tmp;
  WriteFile(tmp.path() / "plain", "");
  fs::create_directory(tmp.path() / "taken.log");
  const struct {
    std::string name;
    fs::path dir;
    std::string base;
    std::string want;
  } cases[] = {
      {"directory cannot be made", tmp.path() / "plain" / "logs", "x.log",
       "mkdir " + (tmp.path() / "plain" / "logs").string() + ": not a directory"},
      {"file cannot be opened", tmp.path(), "taken.log",
       "open " + (tmp.path() / "taken.log").string() + ": is a directory"},
  };
  for (const auto& c : cases) {
    auto sink = NewFileSink(c.dir, c.base, 100, 5);
    ASSERT_FALSE(sink.has_value()) << c.name;
    EXPECT_EQ(sink.error().Text(), c.want) << c.name;
  }
}

// Lines from concurrent writers arrive whole, none lost, across many rotations.
TEST_F(FileSinkTest, ConcurrentWritersNeverInterleave) {
  constexpr int kThreads = 4;
  constexpr int kLines = 500;
  auto sink = newSink(2048, 100);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; i++) {
        EXPECT_TRUE(sink->WriteLine("writer " + std::to_string(t) + " line " + std::to_string(i) +
                                    " " + std::string(40, 'a' + t))
                        .ok());
      }
    });
  }
  for (auto& th : threads) th.join();

  std::set<std::string> seen;
  for (const auto& [name, content] : files()) {
    EXPECT_LE(content.size(), 2048u) << name;
    std::istringstream lines(content);
    for (std::string line; std::getline(lines, line);) {
      int t = -1, i = -1;
      ASSERT_EQ(std::sscanf(line.c_str(), "writer %d line %d", &t, &i), 2) << line;
      EXPECT_EQ(line, "writer " + std::to_string(t) + " line " + std::to_string(i) + " " +
                          std::string(40, 'a' + t));
      seen.insert(line);
    }
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kLines));
}

}  // namespace
}  // namespace brisdal::diag
