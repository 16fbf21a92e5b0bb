// The unidirectional streams a peer opens: its one control stream, whose first frame
// is SETTINGS, and QPACK streams that carry nothing with a zero-capacity table. Stream
// types nobody here knows are read and dropped.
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

namespace brisdal::transport::quic {

class H3PeerStreams {
 public:
  // The next bytes of the peer's unidirectional stream id.
  Error Receive(int64_t id, ByteView data);
  // The stream ended: its entry goes.
  void Closed(int64_t id) { streams_.erase(id); }

  // The peer's SETTINGS arrived.
  bool Settings() const { return settings_; }
  // Its SETTINGS carried SETTINGS_H3_DATAGRAM = 1.
  bool Datagrams() const { return datagrams_; }
  // Streams tracked now.
  size_t Open() const { return streams_.size(); }

 private:
  struct Stream {
    Bytes head;  // bytes before the stream type was whole
    bool typed = false;
    bool control = false;
    H3FrameReader frames{kMaxH3ControlFrameSize};
  };

  Error controlFrames(Stream& s);

  std::map<int64_t, Stream> streams_;
  bool control_seen_ = false;
  bool settings_ = false;
  bool datagrams_ = false;
};

}  // namespace brisdal::transport::quic
