#include "core/transport/quic/h3_request_stream.h"

#include "core/transport/conn.h"
#include "core/transport/frame_reader.h"
#include "core/transport/quic/h3_connect.h"
#include "core/transport/quic/h3_frame.h"
#include "core/transport/quic/varint.h"

namespace brisdal::transport::quic {
namespace {

// A datagram names its request stream by the quarter of the stream's ID.
constexpr int64_t kQuarter = 4;

}  // namespace

Error H3RequestStream::Open(int64_t id, const std::string& authority) {
  id_ = id;
  auto request = ConnectRequestFrame(id_, authority);
  if (!request) return request.error();
  out_.Push(std::move(*request));
  return Error();
}

Error H3RequestStream::Receive(int64_t id, ByteView data, bool fin) {
  // A server adopts the first stream it hears from; a client that has not called Open still has -1
  // here and rejects the data.
  if (id_ < 0 && server_) id_ = id;
  if (id != id_) return Error::New("http3: unexpected request stream");
  received_ += data.size();
  if (Error err = reader_.Append(data)) return err;
  while (auto block = reader_.NextHeaders()) {
    if (Error err = headers(*block)) return err;
  }
  peer_fin_ = peer_fin_ || fin;
  return Error();
}

Error H3RequestStream::headers(ByteView block) {
  if (!server_) {
    auto status = ReadConnectAnswer(id_, block);
    if (!status) return status.error();
    status_ = *status;
    return Error();
  }
  auto answer = AnswerConnect(id_, block, accept_status_);
  if (!answer) return answer.error();
  out_.Push(std::move(answer->Frame));
  status_ = answer->Status;
  return Error();
}

void H3RequestStream::QueueMessage(ByteView message) {
  // DATA frame header, message length, message: one chunk, one copy of the message.
  const size_t frame = kFrameHeaderSize + message.size();
  Bytes chunk;
  chunk.reserve(VarintSize(kH3FrameData) + VarintSize(frame) + frame);
  AppendVarint(chunk, kH3FrameData);
  AppendVarint(chunk, frame);
  // Most significant byte first: a message of 300 bytes gets 00 00 01 2c.
  for (int shift = 24; shift >= 0; shift -= 8) {
    chunk.push_back(static_cast<uint8_t>(message.size() >> shift));
  }
  chunk.insert(chunk.end(), message.begin(), message.end());
  out_.Push(std::move(chunk));
}

Result<std::optional<Bytes>> H3RequestStream::NextMessage() {
  auto next = reader_.NextMessage();
  // Whole messages still buffered come out first, even when the FIN arrived along with them.
  if (next && !*next && peer_fin_) return Fail(kEOF);
  return next;
}

uint64_t H3RequestStream::TakeCredit() {
  // With 1000 bytes received, 200 held and 500 credited earlier, consumed is 800 and 300 are
  // returned; calling again at once returns 0.
  const uint64_t consumed = received_ - reader_.Held();
  const uint64_t credit = consumed - credited_;
  credited_ = consumed;
  return credit;
}

void H3RequestStream::Datagram(ByteView message, Bytes& out) const {
  out.clear();
  AppendVarint(out, static_cast<uint64_t>(id_ / kQuarter));
  out.insert(out.end(), message.begin(), message.end());
}

std::optional<ByteView> H3RequestStream::DatagramMessage(ByteView datagram) const {
  const auto quarter = ReadVarint(datagram);
  // An id_ of -1 casts to an odd number, which no multiple of four equals, so nothing matches
  // before the ID is known.
  if (!quarter || quarter->Value * kQuarter != static_cast<uint64_t>(id_) ||
      quarter->Size == datagram.size()) {
    return std::nullopt;
  }
  return datagram.subspan(quarter->Size);
}

}  // namespace brisdal::transport::quic
