/*
 * Feeds a line reader from a scripted stream, so that each test decides how the bytes are cut into
 * reads. Lines must come out the same wherever the cuts fall, and a line over the limit must fail
 * with hardly more than the limit consumed.
 */
#include "ipc/line_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace brisdal::ipc {
namespace {

// A stream delivering the given pieces one per Read, then the end of the stream.
class ScriptedConn final : public ControlConn {
 public:
  explicit ScriptedConn(std::vector<std::string> pieces) : pieces_(std::move(pieces)) {}

  Result<size_t> Read(std::span<uint8_t> buf) override {
    // Zero bytes mean the end of the stream, so an empty piece in the script would be taken for
    // it.
    if (next_ == pieces_.size()) return size_t{0};
    std::string& piece = pieces_[next_];
    const size_t n = std::min(buf.size(), piece.size());
    std::copy_n(piece.begin(), n, buf.begin());
    // A piece larger than the buffer is delivered over several reads; next_ moves on only when it
    // is used up.
    piece.erase(0, n);
    if (piece.empty()) ++next_;
    total_read_ += n;
    return n;
  }
  Error Write(std::string_view) override { return Error(); }
  void Shutdown() override {}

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

}  // namespace
}  // namespace brisdal::ipc
