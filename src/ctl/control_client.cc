#include "ctl/control_client.h"

#include <cstdio>

#include "base/errorf.h"
#include "ipc/control_listener.h"

namespace brisdal::ctl {

const Error kErrClosed = Error::New("the service closed the connection");

namespace {

// A missing member and one that is not a string both give "", so callers cannot tell a numeric id
// from none.
std::string stringMember(const json::Value& v, std::string_view key) {
  const json::Value* m = v.Find(key);
  return m != nullptr && m->IsString() ? m->AsString() : std::string();
}

}  // namespace

// reader_ is built from *conn_, not from the moved-from parameter, so conn_ must stay declared
// before reader_.
ControlClient::ControlClient(std::unique_ptr<ipc::ControlConn> conn) : conn_(std::move(conn)), reader_(*conn_) {}

Result<std::unique_ptr<ControlClient>> ControlClient::Dial(const std::string& path) {
  Result<std::unique_ptr<ipc::ControlConn>> conn = ipc::DialControl(path);
  if (!conn) {
    return Fail(Errorf("cannot reach the service at %s: %w", path.empty() ? ipc::kDefaultPipe : path, conn.error()));
  }
  return Over(std::move(*conn));
}

Result<std::unique_ptr<ControlClient>> ControlClient::Over(std::unique_ptr<ipc::ControlConn> conn) {
  std::unique_ptr<ControlClient> client(new ControlClient(std::move(conn)));
  Result<Incoming> greeting = client->read();
  if (!greeting) return Fail(greeting.error());
  client->greeting_ = std::move(*greeting);
  return client;
}

Result<Incoming> ControlClient::read() {
  Result<std::string> line = reader_.ReadLine();
  if (!line) {
    // A peer the service does not admit is disconnected before its first line.
    if (Is(line.error(), ipc::kErrEndOfStream)) return Fail(kErrClosed);
    return Fail(line.error());
  }
  Result<json::Value> value = json::Parse(*line);
  if (!value) return Fail(value.error());
  Incoming in{.line = std::move(*line), .value = std::move(*value), .type = {}, .id = {}};
  // Taken from in.value because *value has already been moved from.
  in.type = stringMember(in.value, "type");
  in.id = stringMember(in.value, "id");
  return in;
}

Result<Incoming> ControlClient::Next() {
  for (;;) {
    Result<Incoming> in = read();
    // Without a ticket source the request is returned to the caller like any other line.
    if (!in || in->type != ipc::kTypeNeedAccessTicket || !tickets_) return in;
    answer(*in);
  }
}

void ControlClient::answer(const Incoming& in) {
  Result<ipc::NeedAccessTicket> need = json::DecodeValue<ipc::NeedAccessTicket>(in.value);
  // A malformed request, a failed source or a failed Send does not end Next, which simply reads
  // on.
  if (!need) return;
  Result<std::string> ticket = tickets_(*need);
  if (!ticket) {
    std::fprintf(stderr, "brisdalctl: ticket for %s: %s\n", need->DesiredLocationID.c_str(), ticket.error().Text().c_str());
    return;  // the service's wait ends by its own limit
  }
  (void)Send(ipc::ProvideAccessTicket{.Env = {.Version = ipc::kProtocolVersion, .Type = "provide_access_ticket", .ID = {}},
                                      .RequestID = need->RequestID,
                                      .AccessTicket = *ticket});
}

Error ControlClient::Drain(const std::string& id, const std::function<void(const Incoming&)>& on_line) {
  if (Error err = Send(ipc::Envelope{.Version = ipc::kProtocolVersion, .Type = "unsubscribe_logs", .ID = id})) {
    return err;
  }
  for (;;) {
    Result<Incoming> in = Next();
    if (!in) return in.error();
    // Both parts must match: the "ok" of an earlier request carries another id and goes to
    // on_line.
    if (in->type == "ok" && in->id == id) return Error();
    on_line(*in);
  }
}

}  // namespace brisdal::ctl
