// The HTTP/3 control streams of one connection, both ways. Ours opens once with
// SETTINGS carrying SETTINGS_H3_DATAGRAM (1 when we offer datagrams) and then stays
// quiet. Of the unidirectional streams the peer opens, its one control stream must
// begin with SETTINGS; QPACK streams carry nothing with a zero-capacity table, and
// stream types nobody here knows are read and dropped.
//
// What a peer can make this hold is bounded: one entry per stream that is open (QUIC's
// stream limit counts them; Closed forgets one), a stream type of at most 8 bytes, and
// on the control stream one frame of at most kMaxH3ControlFrameSize bytes.
//
// Errors: "%w: second control stream" (kErrH3StreamCreation); the frame reader's
// "http3: frame of %d bytes too large"; "http3: malformed SETTINGS".
// Thread-safety: none; the connection's lock guards it.
#pragma once

#include <cstdint>
#include <map>

#include "base/bytes.h"
#include "base/error.h"
#include "core/transport/quic/h3_frame.h"
#include "core/transport/quic/send_buffer.h"

namespace brisdal::transport::quic {

class H3ControlStreams {
 public:
  // Ours, opened by QUIC as id: its stream type and SETTINGS are queued.
  void Open(int64_t id, bool datagrams);
  bool IsOpen() const { return id_ >= 0; }
  // Its ID, -1 before Open.
  int64_t ID() const { return id_; }
  // What we send on it, until it is acknowledged.
  SendBuffer& Out() { return out_; }
  const SendBuffer& Out() const { return out_; }

  // The next bytes of the peer's unidirectional stream id.
  Error Receive(int64_t id, ByteView data);
  // The peer's stream ended: its entry goes.
  void Closed(int64_t id) { streams_.erase(id); }

  // The peer's SETTINGS arrived.
  bool PeerSettings() const { return settings_; }
  // Its SETTINGS carried SETTINGS_H3_DATAGRAM = 1.
  bool PeerDatagrams() const { return datagrams_; }
  // The peer's streams tracked now.
  size_t PeerStreams() const { return streams_.size(); }

 private:
  struct Stream {
    Bytes head;  // bytes before the stream type was whole
    bool typed = false;
    bool control = false;
    H3FrameReader frames{kMaxH3ControlFrameSize};
  };

  Error controlFrames(Stream& s);

  int64_t id_ = -1;
  SendBuffer out_;
  std::map<int64_t, Stream> streams_;
  bool control_seen_ = false;
  bool settings_ = false;
  bool datagrams_ = false;
};

}  // namespace brisdal::transport::quic
