/*
 * Turns a CONNECT exchange into bytes and back by joining the QPACK codec to the frame encoder,
 * keeping no state between calls. The client sends what ConnectRequestFrame returns and later
 * gives the answer's block to ReadConnectAnswer; the node does both halves in AnswerConnect.
 * Readers take a header block without its frame header, while writers return whole frames.
 */
#include "core/transport/quic/h3_connect.h"

#include "core/transport/quic/h3_frame.h"

namespace brisdal::transport::quic {

HeaderFields ConnectRequest(const std::string& authority) {
  return {{":method", "CONNECT"}, {":authority", authority}};
}

int ConnectAnswerStatus(const HeaderFields& request, int accept_status) {
  // HeaderValue gives an empty string for a missing field, so an empty ":path" passes like an
  // absent one.
  const bool classic = HeaderValue(request, ":method") == "CONNECT" &&
                       !HeaderValue(request, ":authority").empty() &&
                       HeaderValue(request, ":path").empty() &&
                       HeaderValue(request, ":protocol").empty();
  return classic ? accept_status : 400;
}

Result<Bytes> ConnectRequestFrame(int64_t stream_id, const std::string& authority) {
  auto block = EncodeHeaders(stream_id, ConnectRequest(authority));
  if (!block) return Fail(block.error());
  return EncodeH3Frame(kH3FrameHeaders, *block);
}

Result<int> ReadConnectAnswer(int64_t stream_id, ByteView block) {
  auto fields = DecodeHeaders(stream_id, block);
  if (!fields) return Fail(fields.error());
  return ParseStatus(HeaderValue(*fields, ":status"));
}

// A refused request is not an error: the result then holds Status 400 and a frame for the client,
// so callers must check Status.
Result<ConnectAnswer> AnswerConnect(int64_t stream_id, ByteView block, int accept_status) {
  auto fields = DecodeHeaders(stream_id, block);
  if (!fields) return Fail(fields.error());
  const int status = ConnectAnswerStatus(*fields, accept_status);
  auto answer = EncodeHeaders(stream_id, {{":status", std::to_string(status)}});
  if (!answer) return Fail(answer.error());
  return ConnectAnswer{status, EncodeH3Frame(kH3FrameHeaders, *answer)};
}

}  // namespace brisdal::transport::quic
