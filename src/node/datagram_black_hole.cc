#include "node/datagram_black_hole.h"

namespace brisdal::node {
namespace {

class DatagramBlackHole final : public transport::DatagramConn {
 public:
  explicit DatagramBlackHole(std::shared_ptr<transport::DatagramConn> conn)
      : conn_(std::move(conn)) {}

  Error Close() override { return conn_->Close(); }
  transport::NetAddr LocalAddr() const override { return conn_->LocalAddr(); }
  transport::Profile Profile() const override { return conn_->Profile(); }
  Result<Bytes> Read(const Context& ctx) override { return conn_->Read(ctx); }
  transport::NetAddr RemoteAddr() const override { return conn_->RemoteAddr(); }
  Error SetReadDeadline(transport::Deadline d) override { return conn_->SetReadDeadline(d); }
  Error SetWriteDeadline(transport::Deadline d) override { return conn_->SetWriteDeadline(d); }
  Error Write(const Context& ctx, ByteView message) override { return conn_->Write(ctx, message); }

  bool DatagramsEnabled() const override { return conn_->DatagramsEnabled(); }
  // Waits as long as the real read would and discards what it brings.
  Result<Bytes> ReadDatagram(const Context& ctx) override {
    for (;;) {
      auto datagram = conn_->ReadDatagram(ctx);
      if (!datagram) return datagram;
    }
  }
  Error WriteDatagram(const Context&, ByteView) override { return Error(); }

 private:
  const std::shared_ptr<transport::DatagramConn> conn_;
};

}  // namespace

std::shared_ptr<transport::Conn> WithDatagramsDropped(std::shared_ptr<transport::Conn> conn) {
  auto datagrams = std::dynamic_pointer_cast<transport::DatagramConn>(conn);
  if (!datagrams || !datagrams->DatagramsEnabled()) return conn;
  return std::make_shared<DatagramBlackHole>(std::move(datagrams));
}

}  // namespace brisdal::node
