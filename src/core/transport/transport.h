// A way of reaching a node: dials a message connection (core/transport/conn.h) for one
// transport profile ("quic-udp-443", "tls-tcp-443").
//
// Dial honours ctx (cancellation and deadline) for the whole handshake, and checks the
// pin with VerifySPKIPin (core/transport/pin.h) after its TLS handshake. Its errors are
// the transport's own texts. Listen is the server side, used by the reference node
// only; its configuration is the transport's own type, passed opaquely.
//
// Thread-safety: Dial may be called from several threads at once (the racing dial runs
// two transports side by side, and a transport may be shared).
#pragma once

#include <any>
#include <memory>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "core/transport/conn.h"
#include "core/transport/dial_config.h"

namespace brisdal::transport {

class Transport {
 public:
  virtual ~Transport() = default;

  virtual Result<std::shared_ptr<Conn>> Dial(const Context& ctx, const DialConfig& config) = 0;
  virtual Result<std::unique_ptr<Listener>> Listen(const Context& ctx, std::string_view address,
                                                   const std::any& config) = 0;
  virtual transport::Profile Profile() const = 0;
};

}  // namespace brisdal::transport
