/*
 * Plays dials from a script: Dial records the request, asks the script for an outcome, waits out
 * its delay, then returns the scripted error or a new connection that it also keeps for Conns.
 */
#include "core/transport/fake_transport.h"

#include <thread>

#include "base/errorf.h"

namespace brisdal::transport {

Error FakeConn::Close() {
  closed_.store(true);
  return Error();
}

Result<Bytes> FakeConn::Read(const Context& ctx) {
  if (Error err = ctx.Err()) return Fail(err);
  return Fail(Closed() ? kConnClosed : kEOF);
}

Error FakeConn::Write(const Context& ctx, ByteView) {
  if (Error err = ctx.Err()) return err;
  return Closed() ? kConnClosed : Error();
}

Result<std::shared_ptr<Conn>> FakeTransport::Dial(const Context& ctx, const DialConfig& config) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Recorded before the script runs, so failed and cancelled dials are listed too.
    dials_.push_back(DialRecord{config, Context::Clock::now()});
  }
  // Called without mu_, so a slow dial does not hold up others and the script may call Dials.
  const FakeOutcome outcome = script_(config);
  if (outcome.IgnoreCancel) {
    std::this_thread::sleep_for(outcome.Delay);
  } else if (Error err = ctx.WaitFor(outcome.Delay)) {
    return Fail(err);
  }
  if (outcome.Err) return Fail(outcome.Err);
  const std::string address = Sprintf("%s:%d", config.Endpoint.Host, config.Endpoint.Port);
  auto conn = std::make_shared<FakeConn>(profile_, NetAddr{"fake", address});
  std::lock_guard<std::mutex> lock(mu_);
  // Appended on completion: a 10 ms dial overtakes a 50 ms one started just before it.
  conns_.push_back(conn);
  return conn;
}

Result<std::unique_ptr<Listener>> FakeTransport::Listen(const Context&, std::string_view,
                                                        const std::any&) {
  return Fail(Errorf("fake transport %s: listen not supported", profile_));
}

std::vector<FakeTransport::DialRecord> FakeTransport::Dials() const {
  std::lock_guard<std::mutex> lock(mu_);
  return dials_;
}

std::vector<std::shared_ptr<FakeConn>> FakeTransport::Conns() const {
  std::lock_guard<std::mutex> lock(mu_);
  return conns_;
}

}  // namespace brisdal::transport
