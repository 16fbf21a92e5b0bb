#include "ipc/line_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace brisdal::ipc {
namespace {

// A stream delivering the given pieces one per Read, then the end of the stream.
class ScriptedConn final : public ControlConn {
 public:
  explicit ScriptedConn(std::vector<std::string> pieces) : pieces_(std::move(pieces)) {}

  Result<size_t> Read(std::span<uint8_t> buf) override {
    if (next_ == pieces_.size()) return size_t{0};
    std::string& piece = pieces_[next_];
    const size_t n = std::min(buf.size(), piece.size());
    std::copy_n(piece.begin(), n, buf.begin());
    piece.erase(0, n);
    if (piece.empty()) ++next_;
    total_read_ += n;
    return n;
  }
  Error Write(std::string_view) override { return Error(); }
  void Shutdown() override {}
  std::string Peer() const override { return {}; }

  size_t total_read_ = 0;

 private:
  std::vector<std::string> pieces_;
  size_t next_ = 0;
};

TEST(LineReaderTest, SplitsLinesAcrossAndWithinReads) {
  ScriptedConn conn({"a\nbb", "b\n\nc", "c\r\n", "tail without line feed"});
  LineReader reader(conn);
  // "bbb" is joined from two reads, the empty line lies between two adjacent line feeds, and "cc"
  // keeps its carriage return.
  for (const char* want : {"a", "bbb", "", "cc\r"}) EXPECT_EQ(reader.ReadLine().value(), want);
  Result<std::string> end = reader.ReadLine();
  ASSERT_FALSE(end);
  EXPECT_TRUE(Is(end.error(), kErrEndOfStream));
}

TEST(LineReaderTest, LineLengthIsBounded) {
  struct Case {
    const char* name;
    std::string stream;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"exactly the limit", std::string(10, 'x') + "\n", true},
      {"one past the limit", std::string(11, 'x') + "\n", false},
      {"no line feed at all", std::string(100000, 'x'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedConn conn({c.stream});
    // The limit does not count the line feed: ten bytes and a line feed pass, eleven fail.
    LineReader reader(conn, 10);
    Result<std::string> line = reader.ReadLine();
    EXPECT_EQ(bool(line), c.ok);
    if (!line) {
      EXPECT_TRUE(Is(line.error(), kErrLineTooLong));
    }
    // Reading stops soon after the limit: an attacker cannot make it buffer more.
    EXPECT_LE(conn.total_read_, 12u);
  }
}


// Unfinished lines of all connections together are bounded, so that many clients each
// holding a long line cannot take the service's memory; ordinary lines never touch it.
TEST(LineReaderTest, UnfinishedLinesShareOneBudget) {
  LineBudget budget(size_t{1} << 20);
  auto holder = std::make_unique<ScriptedConn>(std::vector<std::string>{std::string(600 << 10, 'x')});
  auto held = std::make_unique<LineReader>(*holder, kMaxLineBytes, &budget);
  EXPECT_TRUE(Is(held->ReadLine().error(), kErrEndOfStream));  // the unfinished line stays held
  EXPECT_GT(budget.Used(), size_t{512} << 10);

  struct Case {
    const char* name;
    size_t line_bytes;
    bool ok;
  };
  for (const Case& c : {Case{"small lines are free", 60 << 10, true}, Case{"beyond the budget", 200 << 10, false}}) {
    SCOPED_TRACE(c.name);
    ScriptedConn conn({std::string(c.line_bytes, 'y') + "\n"});
    LineReader reader(conn, kMaxLineBytes, &budget);
    Result<std::string> line = reader.ReadLine();
    EXPECT_EQ(bool(line), c.ok);
    if (!line) {
      EXPECT_TRUE(Is(line.error(), kErrLineBudget));
    }
  }

  held.reset();
  EXPECT_EQ(budget.Used(), 0u);
  ScriptedConn conn({std::string(200 << 10, 'y') + "\nnext\n"});
  LineReader reader(conn, kMaxLineBytes, &budget);
  EXPECT_EQ(reader.ReadLine().value().size(), size_t{200} << 10);
  EXPECT_GT(budget.Used(), 0u);  // the caller still handles that line
  EXPECT_EQ(reader.ReadLine().value(), "next");
  EXPECT_EQ(budget.Used(), 0u);
}

}  // namespace
}  // namespace brisdal::ipc
