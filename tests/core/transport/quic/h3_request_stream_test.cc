#include "core/transport/quic/h3_request_stream.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "core/transport/conn.h"
#include "core/transport/frame_reader.h"
#include "core/transport/quic/h3_frame.h"
#include "core/transport/quic/h3_headers.h"

namespace brisdal::transport::quic {
namespace {

// Everything queued on out that QUIC has not taken yet, as QUIC would send it.
Bytes takeUnsent(SendBuffer& out) {
  Bytes bytes;
  std::array<ngtcp2_vec, 16> vecs;
  while (size_t count = out.Unsent(vecs.data(), vecs.size())) {
    for (size_t i = 0; i < count; ++i) {
      bytes.insert(bytes.end(), vecs[i].base, vecs[i].base + vecs[i].len);
      out.MarkSent(vecs[i].len);
    }
  }
  return bytes;
}

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// A client's stream and a node's stream with the CONNECT answered.
struct Exchange {
  explicit Exchange(int accept_status) : node(H3RequestStream::Server(accept_status)) {
    EXPECT_FALSE(client.Open(0, "node.test:443"));
    EXPECT_FALSE(node.Receive(0, takeUnsent(client.Out()), false));
    EXPECT_FALSE(client.Receive(0, takeUnsent(node.Out()), false));
  }

  H3RequestStream client = H3RequestStream::Client();
  H3RequestStream node;
};

// The CONNECT and its answer between the two roles: each side knows the status the
// node chose, and both can carry messages after it.
TEST(H3RequestStreamTest, ConnectIsAnsweredWithTheNodesStatus) {
  for (int accept : {200, 204, 403}) {
    SCOPED_TRACE(accept);
    Exchange e(accept);
    EXPECT_EQ(e.node.Status(), accept);
    EXPECT_EQ(e.client.Status(), accept);
  }
  Exchange e(200);
  const Bytes big(kMaxMessageSize, 0x5a);
  e.client.QueueMessage(text("up"));
  e.client.QueueMessage(big);
  e.node.QueueMessage(text("down"));
  ASSERT_FALSE(e.node.Receive(0, takeUnsent(e.client.Out()), false));
  ASSERT_FALSE(e.client.Receive(0, takeUnsent(e.node.Out()), false));
  EXPECT_EQ(e.node.NextMessage().value(), text("up"));
  EXPECT_EQ(e.node.NextMessage().value(), big);
  EXPECT_EQ(e.node.NextMessage().value(), std::nullopt);
  EXPECT_EQ(e.client.NextMessage().value(), text("down"));
}

// A finished stream gives every whole message it carried before its end, and a
// message cut short by the FIN is not one.
TEST(H3RequestStreamTest, FinEndsAfterTheLastWholeMessage) {
  Exchange e(200);
  e.node.QueueMessage(text("one"));
  e.node.QueueMessage(text("two"));
  Bytes sent = takeUnsent(e.node.Out());
  const Bytes partial = EncodeH3Frame(kH3FrameData, ByteView(*EncodeFrame(text("three"))).first(6));
  sent.insert(sent.end(), partial.begin(), partial.end());
  ASSERT_FALSE(e.client.Receive(0, sent, true));
  EXPECT_EQ(e.client.NextMessage().value(), text("one"));
  EXPECT_EQ(e.client.NextMessage().value(), text("two"));
  for (int i = 0; i < 2; ++i) EXPECT_EQ(e.client.NextMessage().error(), kEOF);
}

// Window credit goes back to QUIC only for what was consumed, and only once: the
// header section at once, a message once it is taken.
TEST(H3RequestStreamTest, CreditFollowsWhatIsTaken) {
  H3RequestStream client = H3RequestStream::Client();
  H3RequestStream node = H3RequestStream::Server(200);
  ASSERT_FALSE(client.Open(0, "node.test:443"));
  const Bytes request = takeUnsent(client.Out());
  ASSERT_FALSE(node.Receive(0, request, false));
  EXPECT_EQ(node.TakeCredit(), request.size());
  EXPECT_EQ(node.TakeCredit(), 0u);

  client.QueueMessage(Bytes(10, 1));
  const Bytes data = takeUnsent(client.Out());
  ASSERT_EQ(data.size(), 2u + 4u + 10u);
  ASSERT_FALSE(node.Receive(0, ByteView(data).first(9), false));
  EXPECT_EQ(node.TakeCredit(), 2u);  // the DATA frame's header; the message is held
  ASSERT_FALSE(node.Receive(0, ByteView(data).subspan(9), false));
  EXPECT_EQ(node.TakeCredit(), 0u);
  ASSERT_TRUE(*node.NextMessage());
  EXPECT_EQ(node.TakeCredit(), 14u);
  EXPECT_EQ(node.TakeCredit(), 0u);
}

// An answer whose status is not three digits fails the client's stream at once (the
// dial would otherwise wait for a status until the idle timeout).
TEST(H3RequestStreamTest, ABadStatusFailsTheClient) {
  H3RequestStream client = H3RequestStream::Client();
  ASSERT_FALSE(client.Open(0, "node.test:443"));
  auto block = EncodeHeaders(0, {{":status", "20x"}});
  ASSERT_TRUE(block);
  EXPECT_EQ(client.Receive(0, EncodeH3Frame(kH3FrameHeaders, *block), false).Text(),
            "http3: invalid :status \"20x\"");
  EXPECT_EQ(client.Status(), 0);
}

TEST(H3RequestStreamTest, OneRequestStreamOnly) {
  Exchange e(200);
  EXPECT_EQ(e.node.Receive(4, text("x"), false).Text(), "http3: unexpected request stream");
  // A client takes data only on the stream it opened.
  H3RequestStream client = H3RequestStream::Client();
  EXPECT_EQ(client.Receive(1, text("x"), false).Text(), "http3: unexpected request stream");
}

// An HTTP/3 datagram names its stream by the quarter of the stream's ID: only this
// stream's, with a message in it, is taken.
TEST(H3RequestStreamTest, DatagramsOfThisStreamOnly) {
  Exchange e(200);
  Bytes datagram;
  e.client.Datagram(text("packet"), datagram);
  EXPECT_EQ(datagram, (Bytes{0x00, 'p', 'a', 'c', 'k', 'e', 't'}));
  struct Case {
    const char* name;
    Bytes datagram;
    bool taken;
  };
  const Case cases[] = {
      {"this stream's", datagram, true},
      {"another stream's", Bytes{0x01, 'p'}, false},
      {"a quarter ID only", Bytes{0x00}, false},
      {"a cut quarter ID", Bytes{0x40}, false},
      {"nothing", Bytes{}, false},
  };
  for (const Case& c : cases) {
    const auto message = e.node.DatagramMessage(c.datagram);
    ASSERT_EQ(message.has_value(), c.taken) << c.name;
    if (c.taken) {
      EXPECT_EQ(Bytes(message->begin(), message->end()), text("packet")) << c.name;
    }
  }
  // Before the node knows its request stream, no datagram is its.
  H3RequestStream fresh = H3RequestStream::Server(200);
  EXPECT_FALSE(fresh.DatagramMessage(datagram).has_value());
}

}  // namespace
}  // namespace brisdal::transport::quic
