/*
 * Tests the building blocks of the HTTP/3 layer without a connection: varints, frames, the peer's
 * control streams, the reader of the request stream, header blocks, the answer to a CONNECT and
 * the datagram size limit. They build on each other: varints encode frame types and lengths,
 * frames carry header blocks and message bytes, and the request reader unwraps DATA frames and
 * then the length-prefixed messages inside them. Much of the input is cut into pieces or sits
 * right at a limit, because a reader has to keep partial input and refuse excess early.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/transport/quic/datagram_error.h"
#include "core/transport/quic/h3_connect.h"
#include "core/transport/quic/h3_frame.h"
#include "core/transport/quic/h3_headers.h"
#include "core/transport/quic/h3_control_streams.h"
#include "core/transport/quic/h3_request_reader.h"
#include "core/transport/quic/varint.h"
#include "core/transport/frame_reader.h"

namespace brisdal::transport::quic {
namespace {

// A varint spends two bits on its own size, which leaves 6, 14, 30 or 62 bits for the value. The
// cases sit on both sides of each step: 63 fits one byte, 64 needs two.
TEST(VarintTest, RoundTripAtEverySizeBoundary) {
  struct Case {
    uint64_t value;
    size_t size;
  };
  for (const Case c : {Case{0, 1}, Case{63, 1}, Case{64, 2}, Case{16383, 2}, Case{16384, 4},
                       Case{(1u << 30) - 1, 4}, Case{1u << 30, 8}, Case{kMaxVarint, 8}}) {
    SCOPED_TRACE(c.value);
    Bytes out;
    AppendVarint(out, c.value);
    ASSERT_EQ(out.size(), c.size);
    const auto read = ReadVarint(out);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->Value, c.value);
    EXPECT_EQ(read->Size, c.size);
    // One byte short must be reported as incomplete, not read as a smaller value; for the one-byte
    // sizes this is an empty input.
    EXPECT_FALSE(ReadVarint(ByteView(out).first(c.size - 1)));
  }
}

TEST(H3FrameTest, FramesReassembleFromPieces) {
  Bytes stream = EncodeH3Frame(kH3FrameHeaders, Bytes{1, 2, 3});
  const Bytes data = EncodeH3Frame(kH3FrameData, Bytes(300, 7));
  stream.insert(stream.end(), data.begin(), data.end());
  H3FrameReader reader;
  std::vector<H3Frame> frames;
  for (uint8_t b : stream) {
    reader.Append(ByteView(&b, 1));
    auto next = reader.Next();
    ASSERT_TRUE(next);
    // A single byte can complete at most one frame, so one call to Next after each byte is enough.
    if (*next) frames.push_back(std::move(**next));
  }
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].Type, kH3FrameHeaders);
  EXPECT_EQ(frames[0].Payload, (Bytes{1, 2, 3}));
  EXPECT_EQ(frames[1].Payload, Bytes(300, 7));
}

TEST(H3FrameTest, OversizedFrameFails) {
  H3FrameReader reader;
  // Only the frame header is given: the length alone is refused, before any payload would have to
  // be held.
  reader.Append(H3FrameHeader(kH3FrameData, kMaxH3FrameSize + 1));
  EXPECT_FALSE(reader.Next());
}

TEST(H3FrameTest, SettingsCarryTheDatagramSetting) {
  for (bool offered : {true, false}) {
    const Bytes preface = ControlStreamPreface(offered);
    EXPECT_EQ(preface[0], kH3StreamControl);
    H3FrameReader reader;
    // The first byte is the stream's type and not part of a frame; the SETTINGS frame starts after
    // it.
    reader.Append(ByteView(preface).subspan(1));
    auto frame = reader.Next();
    ASSERT_TRUE(frame && *frame);
    EXPECT_EQ((*frame)->Type, kH3FrameSettings);
    EXPECT_EQ(*SettingsAllowDatagrams((*frame)->Payload), offered);
  }
  EXPECT_FALSE(SettingsAllowDatagrams(Bytes{0x33}));  // a setting without its value
  // An empty payload is well formed and just does not allow datagrams, so the result holds false
  // instead of an error.
  EXPECT_FALSE(*SettingsAllowDatagrams(Bytes{}));
}

// A request stream as a peer may write it: HEADERS, a message split over two DATA
// frames, an empty DATA frame, an unknown frame, a DATA frame with two messages. Fed
// in pieces of every size, it gives the same headers and messages, and holds nothing
// once they are taken.
TEST(H3RequestReaderTest, FramesInPiecesOfAnySize) {
  // The framed message is 304 bytes long and is split below into DATA frames of 100 and 204 bytes,
  // so a message may not be assumed to end with its frame.
  const Bytes first = *EncodeFrame(Bytes(300, 1));
  Bytes two = *EncodeFrame(Bytes{2});
  const Bytes third = *EncodeFrame(Bytes(60000, 3));
  two.insert(two.end(), third.begin(), third.end());
  Bytes stream;
  for (const Bytes& part :
       {EncodeH3Frame(kH3FrameHeaders, Bytes{9, 8}),
        EncodeH3Frame(kH3FrameData, ByteView(first).first(100)),
        EncodeH3Frame(kH3FrameData, ByteView(first).subspan(100)), EncodeH3Frame(kH3FrameData, {}),
        EncodeH3Frame(0x21, Bytes(50, 0)), EncodeH3Frame(kH3FrameData, two)}) {
    stream.insert(stream.end(), part.begin(), part.end());
  }
  // The last size feeds the whole stream at once; with it a single Append has to yield the headers
  // and all three messages.
  for (size_t piece : {size_t{1}, size_t{7}, size_t{1000}, stream.size()}) {
    SCOPED_TRACE(piece);
    H3RequestReader reader;
    std::vector<Bytes> headers, messages;
    for (size_t at = 0; at < stream.size(); at += piece) {
      const size_t n = std::min(piece, stream.size() - at);
      ASSERT_FALSE(reader.Append(ByteView(stream).subspan(at, n)));
      while (auto h = reader.NextHeaders()) headers.push_back(*h);
      // One piece can complete several messages, so they are taken until none is left. The
      // assertion separates a reader error from the empty optional that only means more bytes are
      // needed.
      for (;;) {
        auto m = reader.NextMessage();
        ASSERT_TRUE(m);
        if (!*m) break;
        messages.push_back(**m);
      }
    }
    EXPECT_EQ(headers, (std::vector<Bytes>{{9, 8}}));
    EXPECT_EQ(messages, (std::vector<Bytes>{Bytes(300, 1), Bytes{2}, Bytes(60000, 3)}));
    // Frame headers, the empty DATA frame and the unknown frame must not stay counted once they
    // are passed.
    EXPECT_EQ(reader.Held(), 0u);
  }
}

TEST(H3RequestReaderTest, HeldCountsWhatWasNotTaken) {
  H3RequestReader reader;
  // Ten bytes of message make 14 with the length prefix and 16 with the DATA header.
  const Bytes data = EncodeH3Frame(kH3FrameData, *EncodeFrame(Bytes(10, 1)));
  ASSERT_FALSE(reader.Append(ByteView(data).first(1)));  // half a frame header
  EXPECT_EQ(reader.Held(), 1u);
  ASSERT_FALSE(reader.Append(ByteView(data).subspan(1)));
  EXPECT_EQ(reader.Held(), 14u);  // the framed message; the DATA header is consumed
  // The star opens the result and the assertion then tests the optional inside it, so this
  // requires a message and not merely the absence of an error.
  ASSERT_TRUE(*reader.NextMessage());
  EXPECT_EQ(reader.Held(), 0u);

  // Here Append itself reports the error, as soon as the frame header is complete.
  EXPECT_EQ(reader.Append(H3FrameHeader(kH3FrameHeaders, kMaxH3FrameSize + 1)).Text(),
            "http3: frame of 1048577 bytes too large");
}

// Every HEADERS frame on the request stream would be answered: only the first is
// taken, before or after DATA, and a second one fails before any of it is kept.
TEST(H3RequestReaderTest, OneHeadersFrameOnly) {
  const Bytes headers = EncodeH3Frame(kH3FrameHeaders, Bytes{9, 8});
  const Bytes data = EncodeH3Frame(kH3FrameData, *EncodeFrame(Bytes{1}));
  struct Case {
    const char* name;
    std::vector<Bytes> parts;
  };
  // The length in the last case, 524288, is below the frame limit of 1048576. The refusal
  // therefore comes from its being a second HEADERS frame, and before any payload has arrived.
  const Case cases[] = {
      {"back to back", {headers, headers}},
      {"after data", {headers, data, headers}},
      {"an empty second one", {headers, EncodeH3Frame(kH3FrameHeaders, {})}},
      {"only the second one's frame header", {headers, H3FrameHeader(kH3FrameHeaders, 1 << 19)}},
  };
  for (const Case& c : cases) {
    H3RequestReader reader;
    Error err;
    for (const Bytes& part : c.parts) {
      // Stops at the first failure, since a later Append would overwrite err.
      if ((err = reader.Append(part))) break;
    }
    EXPECT_EQ(err.Text(), "http3: H3_FRAME_UNEXPECTED: second HEADERS frame") << c.name;
    EXPECT_EQ(H3CloseCode(err), kH3FrameUnexpected) << c.name;
    // The failure does not take away the first header section, which arrived intact and can still
    // be read.
    EXPECT_EQ(reader.NextHeaders(), (Bytes{9, 8})) << c.name;
    EXPECT_FALSE(reader.NextHeaders().has_value()) << c.name;
  }
}

// The peer's unidirectional streams: one control stream, small control frames, and an
// entry only while a stream is open.
TEST(H3ControlStreamsTest, PeerControlStreamLimits) {
  const Bytes preface = ControlStreamPreface(true);
  {
    H3ControlStreams streams;
    ASSERT_FALSE(streams.Receive(3, ByteView(preface).first(2)));  // type and half of SETTINGS
    // Half a SETTINGS frame does not count as received; the flag turns true only with the rest.
    EXPECT_FALSE(streams.PeerSettings());
    ASSERT_FALSE(streams.Receive(3, ByteView(preface).subspan(2)));
    EXPECT_TRUE(streams.PeerSettings());
    EXPECT_TRUE(streams.PeerDatagrams());
    // Stream 7 is the next unidirectional stream a server can open after 3, as their IDs go up in
    // steps of four.
    const Error second = streams.Receive(7, preface);
    EXPECT_EQ(second.Text(), "http3: H3_STREAM_CREATION_ERROR: second control stream");
    EXPECT_EQ(H3CloseCode(second), kH3StreamCreationError);
  }
  {
    H3ControlStreams streams;
    Bytes big{static_cast<uint8_t>(kH3StreamControl)};
    // Control frames have a much smaller limit, 16384 bytes, than the 1048576 of the request
    // stream. It applies to unknown frame types as well.
    const Bytes header = H3FrameHeader(0x21, kMaxH3ControlFrameSize + 1);
    big.insert(big.end(), header.begin(), header.end());
    EXPECT_EQ(streams.Receive(3, big).Text(), "http3: frame of 16385 bytes too large");
    H3ControlStreams fits;
    Bytes small{static_cast<uint8_t>(kH3StreamControl)};
    // Exactly at the limit the frame is accepted, and its unknown type is no error.
    const Bytes frame = EncodeH3Frame(0x21, Bytes(kMaxH3ControlFrameSize, 0));
    small.insert(small.end(), frame.begin(), frame.end());
    EXPECT_FALSE(fits.Receive(3, small));
  }
  {
    H3ControlStreams streams;
    // One hundred streams with the IDs 2, 6 and so on up to 398, each opened and closed in turn.
    for (int64_t id = 2; id < 2 + 4 * 100; id += 4) {
      ASSERT_FALSE(streams.Receive(id, Bytes{0x02, 0xaa}));  // a QPACK encoder stream
      streams.Closed(id);
    }
    ASSERT_FALSE(streams.Receive(3, preface));
    // Only the control stream is left. Without the Closed calls taking effect the count would be
    // 101, and a peer could make it grow without end.
    EXPECT_EQ(streams.PeerStreams(), 1u);
    streams.Closed(3);
    EXPECT_EQ(streams.PeerStreams(), 0u);
  }
}

TEST(H3HeadersTest, StatusIsExactlyThreeDigits) {
  struct Case {
    std::string in;
    int want;  // 0: refused
  };
  // Signs, spaces and trailing letters are refused, though common number parsers would let them
  // pass. So are 000 and 099, which have three digits but start with zero, while 999 is accepted.
  const Case cases[] = {
      {"200", 200}, {"204", 204}, {"403", 403}, {"999", 999}, {"", 0},      {"20", 0},
      {"2000", 0},  {"200abc", 0}, {"abc", 0},  {" 200", 0}, {"+20", 0},   {"-20", 0},
      {"000", 0},   {"099", 0},
  };
  for (const Case& c : cases) {
    auto status = ParseStatus(c.in);
    if (c.want == 0) {
      ASSERT_FALSE(status) << c.in;
      EXPECT_EQ(status.error().Text(), "http3: invalid :status \"" + c.in + "\"");
    } else {
      // The fallback 0 is not a wanted value here, so a refused status fails the comparison
      // instead of reading an absent result.
      EXPECT_EQ(status.value_or(0), c.want) << c.in;
    }
  }
}

// What the node answers: only a classic CONNECT gets its chosen status.
TEST(H3ConnectTest, NodeAnswersOnlyAClassicConnect) {
  struct Case {
    const char* name;
    HeaderFields request;
    int want;
  };
  // The chosen status is 204 and not the usual 200, which shows that the answer comes from the
  // argument. A :protocol or :path field makes the request something other than a classic CONNECT,
  // and an empty authority counts as none.
  const Case cases[] = {
      {"classic", ConnectRequest("node.test:443"), 204},
      {"no authority", {{":method", "CONNECT"}}, 400},
      {"empty authority", {{":method", "CONNECT"}, {":authority", ""}}, 400},
      {"other method", {{":method", "GET"}, {":authority", "node.test:443"}}, 400},
      {"extended CONNECT",
       {{":method", "CONNECT"}, {":authority", "a:1"}, {":protocol", "connect-udp"}},
       400},
      {"with a path", {{":method", "CONNECT"}, {":authority", "a:1"}, {":path", "/"}}, 400},
      {"nothing", {}, 400},
  };
  for (const Case& c : cases) EXPECT_EQ(ConnectAnswerStatus(c.request, 204), c.want) << c.name;
}

TEST(H3HeadersTest, ConnectRoundTrip) {
  const HeaderFields fields = {{":method", "CONNECT"}, {":authority", "node.test:443"}};
  auto block = EncodeHeaders(0, fields);
  ASSERT_TRUE(block) << block.error().Text();
  auto decoded = DecodeHeaders(0, *block);
  ASSERT_TRUE(decoded) << decoded.error().Text();
  EXPECT_EQ(*decoded, fields);
  EXPECT_EQ(HeaderValue(*decoded, ":authority"), "node.test:443");
  // A missing field reads as an empty string, so callers cannot tell it from one that is present
  // but empty.
  EXPECT_EQ(HeaderValue(*decoded, ":path"), "");
  EXPECT_FALSE(DecodeHeaders(0, Bytes{0xff, 0xff, 0xff}));
}

TEST(MaxDatagramPayloadTest, PathAndPeerLimits) {
  struct Case {
    size_t path;
    size_t dcid;
    // The peer's limit covers the whole DATAGRAM frame, not just its payload: 100 leaves 97 after
    // one type byte and a two-byte length. Zero leaves no room at all.
    uint64_t peer;
    size_t want;
  };
  // Overhead of a short-header packet with a 16-byte DCID: 1 + 16 + 4 + 16 = 37.
  for (const Case c : {Case{1452, 16, 65535, 1452 - 37 - 3}, Case{1200, 16, 65535, 1200 - 37 - 3},
                       Case{1200, 8, 65535, 1200 - 29 - 3}, Case{1452, 16, 100, 97},
                       Case{1452, 16, 0, 0}, Case{30, 16, 65535, 0}, Case{40, 16, 65535, 1}}) {
    SCOPED_TRACE(c.path);
    // The smaller of the two limits wins. A path of 1452 leaves 1452 - 37 - 3 = 1412. A path of 40
    // leaves 3 bytes for the frame, and as a short payload needs only a one-byte length, one byte
    // of payload still fits. At 30 the overhead alone is too large, and the result must be 0
    // rather than wrap around.
    EXPECT_EQ(MaxDatagramPayload(c.path, c.dcid, c.peer), c.want);
  }
  EXPECT_EQ(DatagramTooLargeError(1234).Text(), "DATAGRAM frame too large (max payload 1234)");
}

}  // namespace
}  // namespace brisdal::transport::quic
