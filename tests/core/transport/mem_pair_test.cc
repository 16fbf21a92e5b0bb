#include "core/transport/mem_pair.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace brisdal::transport {
namespace {

using namespace std::chrono_literals;
using Clock = Context::Clock;
using Action = DatagramFate::Action;

Bytes msg(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Folds a failure into the text, so a comparison that fails prints the error instead of reading an
// absent value.
std::string text(const Result<Bytes>& r) {
  return r ? std::string(r->begin(), r->end()) : "error: " + r.error().Text();
}

// Reads every datagram that is there now.
std::vector<std::string> drainDatagrams(MemConn& conn) {
  std::vector<std::string> got;
  for (;;) {
    // An empty queue shows only as a read that runs into this deadline, so each drain ends with a
    // wait of about 50 ms. Any other error ends it as well.
    auto [ctx, cancel] = WithTimeout(Background(), 50ms);
    auto d = conn.ReadDatagram(ctx);
    cancel();
    if (!d) return got;
    got.push_back(text(d));
  }
}

TEST(MemPair, CarriersKeepMessagesWholeAndInOrder) {
  auto [a, b] = NewMemPair();
  ASSERT_FALSE(a->Write(Background(), msg("one")));
  ASSERT_FALSE(a->WriteDatagram(Background(), msg("dgram")));
  ASSERT_FALSE(a->Write(Background(), msg("two")));
  // The two directions are separate: this message does not mix with those a has sent.
  ASSERT_FALSE(b->Write(Background(), msg("back")));
  EXPECT_EQ(text(b->Read(Background())), "one");
  EXPECT_EQ(text(b->Read(Background())), "two");
  EXPECT_EQ(text(b->ReadDatagram(Background())), "dgram");
  EXPECT_EQ(text(a->Read(Background())), "back");
  EXPECT_TRUE(a->DatagramsEnabled());
}

// The datagram call still succeeds here, and the peer finds the message with Read rather than
// ReadDatagram.
TEST(MemPair, WithoutDatagramsTheDatagramCallsUseTheStream) {
  auto [a, b] = NewMemPair({.Datagrams = false});
  EXPECT_FALSE(a->DatagramsEnabled());
  ASSERT_FALSE(a->WriteDatagram(Background(), msg("x")));
  EXPECT_EQ(text(b->Read(Background())), "x");
}

TEST(MemPair, RefusesEmptyAndOversizedMessages) {
  auto [a, b] = NewMemPair();
  EXPECT_EQ(a->Write(Background(), {}).Text(), "mem: message of 0 bytes");
  EXPECT_EQ(a->WriteDatagram(Background(), Bytes(kMaxMessageSize + 1)).Text(),
            "mem: message of 65537 bytes");
  // The limit itself, 65536 bytes, is still accepted.
  EXPECT_FALSE(a->Write(Background(), Bytes(kMaxMessageSize)));
}

TEST(MemPair, FilterDropsDuplicatesAndReorders) {
  auto [a, b] = NewMemPair();
  // One fate per datagram, in the order they are written. The 2 lets datagrams 4 and 5 pass before
  // 3. The doubled 4 counts once: if both copies counted, 3 would arrive ahead of 5.
  std::vector<DatagramFate> fates = {{Action::kDeliver},   {Action::kDrop},    {Action::kHold, 2},
                                     {Action::kDuplicate}, {Action::kDeliver}, {Action::kDeliver}};
  size_t next = 0;
  // at() throws if the filter is asked more than six times, so a second call for one datagram does
  // not go unnoticed.
  a->SetDatagramFilter([&](ByteView) { return fates.at(next++); });
  for (std::string_view d : {"1", "2", "3", "4", "5", "6"}) {
    ASSERT_FALSE(a->WriteDatagram(Background(), msg(d)));
  }
  // 2 dropped; 3 held until two later datagrams went; 4 twice.
  EXPECT_EQ(drainDatagrams(*b), (std::vector<std::string>{"1", "4", "4", "5", "3", "6"}));
}

TEST(MemPair, RandomFaultsAreReproducible) {
  RandomFaults faults{.Drop = 0.1, .Duplicate = 0.1, .Reorder = 0.2, .MaxReorder = 4, .Seed = 9};
  auto run = [&] {
    // Nothing is read until all 200 are written. Even if each were doubled, the 400 would fit, so
    // a full queue has no part in the result.
    auto [a, b] = NewMemPair({.DatagramCapacity = 1000});
    // Every run builds its filter anew from the same seed; sharing one filter would carry its
    // random state into the second run.
    a->SetDatagramFilter(RandomDatagramFaults(faults));
    for (int i = 0; i < 200; i++) {
      // An ASSERT would not compile here, since it returns void and this lambda returns a vector.
      EXPECT_FALSE(a->WriteDatagram(Background(), msg(std::to_string(i))));
    }
    return drainDatagrams(*b);
  };
  const auto first = run();
  EXPECT_EQ(first, run());
  std::vector<int> seen;
  for (const auto& d : first) seen.push_back(std::stoi(d));
  std::vector<int> distinct = seen;
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  // With a drop rate of 0.1 about 180 of the 200 numbers should remain. The seed is fixed, so the
  // outcome does not vary from run to run.
  EXPECT_LT(distinct.size(), 190u);                        // some dropped
  EXPECT_GT(seen.size(), distinct.size());                 // some duplicated
  EXPECT_FALSE(std::is_sorted(seen.begin(), seen.end()));  // some reordered
}

TEST(MemPair, DelayHoldsBackBothCarriers) {
  auto [a, b] = NewMemPair();
  a->SetDelay(100ms);
  // Taken before the writes, so the measured time covers the whole delay.
  const auto start = Clock::now();
  ASSERT_FALSE(a->Write(Background(), msg("late")));
  ASSERT_FALSE(a->WriteDatagram(Background(), msg("late too")));
  EXPECT_EQ(text(b->Read(Background())), "late");
  EXPECT_EQ(text(b->ReadDatagram(Background())), "late too");
  // Only a lower bound is checked, since a busy machine may take longer.
  EXPECT_GE(Clock::now() - start, 100ms);
}

TEST(MemPair, ReadDeadlineWakesABlockedRead) {
  auto [a, b] = NewMemPair();
  auto blocked = std::async(std::launch::async, [b = b] { return b->Read(Background()); });
  // Gives the thread time to block in Read; this makes it likely, not certain.
  std::this_thread::sleep_for(20ms);
  // A deadline of now has already passed when it is set, so it must wake a read that began without
  // one.
  ASSERT_FALSE(b->SetReadDeadline(Clock::now()));
  auto r = blocked.get();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), kTimeout);
  // Cleared, reads work again.
  ASSERT_FALSE(b->SetReadDeadline(std::nullopt));
  ASSERT_FALSE(a->Write(Background(), msg("after")));
  EXPECT_EQ(text(b->Read(Background())), "after");
}

TEST(MemPair, ContextEndsABlockedReadAndWrite) {
  auto [a, b] = NewMemPair({.StreamCapacity = 1});
  auto [ctx, cancel] = WithCancel(Background());
  // With a capacity of one, this message makes the next write wait. Nobody reads from b in this
  // test, so the queue stays full to the end.
  ASSERT_FALSE(a->Write(Background(), msg("fills the queue")));
  auto write = std::async(std::launch::async, [a = a, ctx = ctx] { return a->Write(ctx, msg("waits")); });
  // This read blocks because b never writes, so one cancel has to release a reader and a writer
  // together.
  auto read = std::async(std::launch::async, [a = a, ctx = ctx] { return a->Read(ctx); });
  std::this_thread::sleep_for(20ms);
  cancel();
  EXPECT_EQ(write.get(), kCanceled);
  EXPECT_EQ(read.get().error(), kCanceled);
  auto [deadline, stop] = WithTimeout(Background(), 20ms);
  // A context that runs out gives kDeadlineExceeded, whereas the connection's own read deadline
  // gives kTimeout.
  EXPECT_EQ(a->Write(deadline, msg("waits")), kDeadlineExceeded);
  stop();
}

TEST(MemPair, FullQueueBlocksTheWriterUntilRead) {
  auto [a, b] = NewMemPair({.StreamCapacity = 1});
  ASSERT_FALSE(a->Write(Background(), msg("1")));
  auto second = std::async(std::launch::async, [a = a] { return a->Write(Background(), msg("2")); });
  // Still unfinished after 30 ms means the writer is blocked; the read below makes room for it.
  EXPECT_EQ(second.wait_for(30ms), std::future_status::timeout);
  EXPECT_EQ(text(b->Read(Background())), "1");
  EXPECT_FALSE(second.get());
  EXPECT_EQ(text(b->Read(Background())), "2");
}

// A sender that must never wait (the node's router) writes datagrams with an ended
// context: they go while there is room, and fail at once when there is none.
TEST(MemPair, AnEndedContextWritesDatagramsWithoutWaiting) {
  auto [a, b] = NewMemPair({.DatagramCapacity = 2});
  auto [ended, cancel] = WithCancel(Background());
  cancel();
  const std::vector<Bytes> datagrams = {msg("1"), msg("2"), msg("3")};
  const std::vector<ByteView> views(datagrams.begin(), datagrams.end());
  size_t written = 0;
  EXPECT_EQ(a->WriteDatagrams(ended, views, written), kCanceled);
  EXPECT_EQ(written, 2u);
  EXPECT_EQ(drainDatagrams(*b), (std::vector<std::string>{"1", "2"}));
  EXPECT_FALSE(a->WriteDatagram(ended, msg("4")));
  EXPECT_EQ(text(b->ReadDatagram(Background())), "4");
}

TEST(MemPair, ClosingOneEnd) {
  auto [a, b] = NewMemPair();
  ASSERT_FALSE(a->Write(Background(), msg("last words")));
  auto blocked = std::async(std::launch::async, [a = a] { return a->Read(Background()); });
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(a->Close());
  // Closing twice is allowed, and the second call reports no error either.
  EXPECT_FALSE(a->Close());
  // The closed end fails everything, a blocked read included.
  EXPECT_EQ(blocked.get().error(), kConnClosed);
  EXPECT_EQ(a->Write(Background(), msg("x")), kConnClosed);
  EXPECT_EQ(a->ReadDatagram(Background()).error(), kConnClosed);
  // The peer drains what was sent, then sees the end; its writes fail.
  EXPECT_EQ(text(b->Read(Background())), "last words");
  EXPECT_EQ(b->Read(Background()).error(), kEOF);
  EXPECT_EQ(b->ReadDatagram(Background()).error(), kEOF);
  // Three errors tell the cases apart: kConnClosed on the end that closed, kEOF for the peer's
  // reads, kClosedPipe for its writes.
  EXPECT_EQ(b->Write(Background(), msg("x")), kClosedPipe);
}

}  // namespace
}  // namespace brisdal::transport
