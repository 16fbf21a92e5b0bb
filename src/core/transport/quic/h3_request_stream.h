// The CONNECT request stream of one connection, for either role, above QUIC: what we
// send on it, kept until the peer acknowledges it, and what arrives on it, taken apart
// as it comes (h3_request_reader.h).
//
// The CONNECT of each role is h3_connect.h's: the client opens the stream with its
// request and reads the node's ":status"; the node takes the client's first
// bidirectional stream as the request stream and answers its HEADERS. After that both
// ends send session messages in DATA frames, and HTTP/3 datagrams on the stream: the
// quarter stream ID, then one message.
//
// Flow control follows the reader: TakeCredit tells how many received bytes were
// consumed since the last call, which the caller gives back to QUIC's windows; bytes
// nobody took hold the peer back.
//
// Errors: "http3: unexpected request stream" for data on any other bidirectional
// stream; the reader's errors (h3_request_reader.h); the CONNECT's (h3_connect.h);
// kEOF from NextMessage once the peer's FIN came after the last whole message. Any
// error but kEOF leaves the stream out of step: the connection closes with
// H3CloseCode(err). Thread-safety: none; the connection's lock guards it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/bytes.h"
#include "base/error.h"
#include "core/transport/quic/h3_request_reader.h"
#include "core/transport/quic/send_buffer.h"

namespace brisdal::transport::quic {

class H3RequestStream {
 public:
  // The client's side.
  static H3RequestStream Client() { return H3RequestStream(false, 0); }
  // The node's side, answering a classic CONNECT with accept_status.
  static H3RequestStream Server(int accept_status) { return H3RequestStream(true, accept_status); }

  // Client: the stream QUIC opened as id, with the CONNECT to authority queued.
  Error Open(int64_t id, const std::string& authority);
  // The stream's ID, -1 before it is known.
  int64_t ID() const { return id_; }

  // The next bytes the peer sent on its bidirectional stream id; fin when they end it.
  Error Receive(int64_t id, ByteView data, bool fin);
  // Client: the answer's status once it arrived; node: the status it answered. 0
  // before.
  int Status() const { return status_; }

  // Queues one message (1 to kMaxMessageSize bytes, checked by the caller) in a DATA
  // frame.
  void QueueMessage(ByteView message);
  // The next whole message, if one arrived; kEOF after the last one of a finished
  // stream.
  Result<std::optional<Bytes>> NextMessage();
  // Bytes received and consumed since the last call.
  uint64_t TakeCredit();

  // What we send, until it is acknowledged.
  SendBuffer& Out() { return out_; }
  const SendBuffer& Out() const { return out_; }
  // Ends our side after what is queued.
  void Shutdown() { fin_wanted_ = true; }
  // The FIN is still to be sent.
  bool FinDue() const { return fin_wanted_ && !fin_sent_; }
  void FinSent() { fin_sent_ = true; }
  // Everything queued, FIN included, went out and the data was acknowledged.
  bool Flushed() const { return fin_sent_ && out_.Held() == 0; }

  // The HTTP/3 datagram carrying message on this stream, into out (its capacity
  // reused).
  void Datagram(ByteView message, Bytes& out) const;
  // The message an HTTP/3 datagram carries, if it is one of this stream's with a
  // message in it; others are to be dropped.
  std::optional<ByteView> DatagramMessage(ByteView datagram) const;

 private:
  H3RequestStream(bool server, int accept_status)
      : server_(server), accept_status_(accept_status) {}

  Error headers(ByteView block);

  bool server_;
  int accept_status_;
  int64_t id_ = -1;
  int status_ = 0;
  SendBuffer out_;
  bool fin_wanted_ = false;
  bool fin_sent_ = false;
  H3RequestReader reader_;
  uint64_t received_ = 0;  // bytes of the stream received
  uint64_t credited_ = 0;  // of those, consumed and handed out by TakeCredit
  bool peer_fin_ = false;
};

}  // namespace brisdal::transport::quic
