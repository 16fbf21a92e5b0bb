// ControlClient: brisdalctl's end of the control channel. Every connection begins with
// the service's status snapshot, which Dial reads.
//
// Ticket requests (need_access_ticket) that arrive while a command waits are answered
// from the ticket source, when the command has one, so that reconnects need nobody.
//
// Errors: "cannot reach the service at %s: %w", "the service closed the connection",
// the JSON and write errors of the channel.
// Thread-safety: one thread per client.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/json.h"
#include "ipc/control_conn.h"
#include "ipc/line_reader.h"
#include "ipc/messages.h"

namespace brisdal::ctl {

extern const Error kErrClosed;

// A line from the service, raw and parsed.
struct Incoming {
  std::string line;
  json::Value value;
  std::string type;
  std::string id;
};

// Where answers to ticket requests come from; empty: requests are left to others.
using TicketSource = std::function<Result<std::string>(const ipc::NeedAccessTicket& need)>;

class ControlClient {
 public:
  static Result<std::unique_ptr<ControlClient>> Dial(const std::string& path);

  // A client over a connection already made; reads the greeting as Dial does.
  static Result<std::unique_ptr<ControlClient>> Over(std::unique_ptr<ipc::ControlConn> conn);

  // The status snapshot the service greeted this connection with.
  const Incoming& Greeting() const { return greeting_; }

  template <class T>
  Error Send(const T& message) {
    Result<std::string> line = json::Encode(message);
    if (!line) return line.error();
    return conn_->Write(*line + "\n");
  }

  // The next line that is not a ticket request this client answered.
  Result<Incoming> Next();

  void SetTicketSource(TicketSource source) { tickets_ = std::move(source); }

  // Sends a marker request and reads until its reply (an "ok" with id): the service
  // answers a connection's requests in order, so every reply to an earlier request has
  // arrived by then. on_line sees each line before the marker's reply. The marker is
  // "unsubscribe_logs", which also ends a live log feed of this connection.
  Error Drain(const std::string& id, const std::function<void(const Incoming&)>& on_line);

 private:
  explicit ControlClient(std::unique_ptr<ipc::ControlConn> conn);
  Result<Incoming> read();
  void answer(const Incoming& in);

  std::unique_ptr<ipc::ControlConn> conn_;
  ipc::LineReader reader_;
  Incoming greeting_;
  TicketSource tickets_;
};

}  // namespace brisdal::ctl
