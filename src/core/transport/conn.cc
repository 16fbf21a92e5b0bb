#include "core/transport/conn.h"

namespace brisdal::transport {

const Error kTimeout = Error::New("i/o timeout");
const Error kConnClosed = Error::New("use of closed network connection");
const Error kEOF = Error::New("EOF");

Error DatagramConn::ReadDatagrams(const Context& ctx, std::vector<Bytes>& batch) {
  batch.clear();
  auto datagram = ReadDatagram(ctx);
  if (!datagram) return datagram.error();
  batch.push_back(std::move(*datagram));
  return Error();
}

Error DatagramConn::WriteDatagrams(const Context& ctx, std::span<const ByteView> datagrams,
                                   size_t& written) {
  for (written = 0; written < datagrams.size(); ++written) {
    if (Error err = WriteDatagram(ctx, datagrams[written])) return err;
  }
  return Error();
}

}  // namespace brisdal::transport
