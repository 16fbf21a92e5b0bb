/*
 * Sorts the peer's unidirectional streams by their leading type and reads settings from the
 * control stream. Receive gathers bytes until the type is whole, then passes a control stream's
 * bytes to its frame reader and drops those of other streams. controlFrames drains the whole
 * frames after each arrival.
 */
#include "core/transport/quic/h3_control_streams.h"

#include "base/errorf.h"
#include "core/transport/quic/varint.h"

namespace brisdal::transport::quic {

void H3ControlStreams::Open(int64_t id, bool datagrams) {
  id_ = id;
  out_.Push(ControlStreamPreface(datagrams));
}

Error H3ControlStreams::Receive(int64_t id, ByteView data) {
  Stream& s = streams_[id];
  if (!s.typed) {
    s.head.insert(s.head.end(), data.begin(), data.end());
    const auto type = ReadVarint(s.head);
    if (!type) return Error();
    s.typed = true;
    s.control = type->Value == kH3StreamControl;
    // Closed leaves control_seen_ set, so a second control stream fails even after the first
    // ended.
    if (s.control && control_seen_) {
      return Errorf("%w: second control stream", kErrH3StreamCreation);
    }
    control_seen_ = control_seen_ || s.control;
    // Bytes after the type are already frame data.
    if (s.control) s.frames.Append(ByteView(s.head).subspan(type->Size));
    s.head = Bytes();
    return s.control ? controlFrames(s) : Error();
  }
  if (!s.control) return Error();
  s.frames.Append(data);
  return controlFrames(s);
}

Error H3ControlStreams::controlFrames(Stream& s) {
  for (;;) {
    auto frame = s.frames.Next();
    if (!frame) return frame.error();
    if (!*frame) return Error();
    if ((*frame)->Type != kH3FrameSettings || settings_) continue;
    auto allowed = SettingsAllowDatagrams((*frame)->Payload);
    if (!allowed) return allowed.error();
    settings_ = true;
    datagrams_ = *allowed;
  }
}

}  // namespace brisdal::transport::quic
