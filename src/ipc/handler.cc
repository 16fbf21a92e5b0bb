#include "ipc/handler.h"

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "base/errorf.h"
#include "base/json.h"
#include "base/process_log.h"
#include "diag/log.h"
#include "ipc/line_reader.h"
#include "ipc/log_lines.h"

namespace brisdal::ipc {
namespace {

// A reply built from a key list: its members are written in ascending byte order of
// their keys, one JSON line.
std::string keyedLine(const std::map<std::string, json::Value>& members) {
  std::vector<json::Member> ordered;
  ordered.reserve(members.size());
  // std::map iterates in key order, so copying in sequence is enough: an error reply comes out as
  // error, type, v.
  for (const auto& [key, value] : members) ordered.push_back(json::Member{key, value});
  std::string line;
  json::AppendValue(line, json::Value::Object(std::move(ordered)));
  line.push_back('\n');
  return line;
}

json::Value text(std::string s) { return json::Value::String(std::move(s)); }
json::Value versionOne() { return json::Value::Int(kProtocolVersion); }

std::string errorReply(std::string error) {
  return keyedLine({{"error", text(std::move(error))}, {"type", text("error")}, {"v", versionOne()}});
}

// The error reply of a failed connect, which alone carries the request's id.
std::string errorReplyWithID(std::string error, std::string id) {
  return keyedLine({{"error", text(std::move(error))},
                    {"id", text(std::move(id))},
                    {"type", text("error")},
                    {"v", versionOne()}});
}

std::string okReply(std::string id) {
  return keyedLine({{"id", text(std::move(id))}, {"type", text("ok")}, {"v", versionOne()}});
}

std::string gateAppliedReply(const std::string& id, GateRoute route) {
  return keyedLine({{"dest", text(std::move(route.Dest))},
                    {"id", text(id)},
                    {"request_id", text(id)},
                    {"type", text("gate_applied")},
                    {"v", versionOne()},
                    {"via", text(std::move(route.Via))}});
}

class Connection {
 public:
  Connection(const Context& ctx, ControlConn& conn, ConnectionManager& mgr, ticketbroker::Broker& broker,
             LineBudget& lines)
      : ctx_(ctx),
        conn_(conn),
        mgr_(mgr),
        broker_(broker),
        lines_(lines),
        client_(std::make_shared<PipeClient>()) {}

  const std::shared_ptr<PipeClient>& Client() const { return client_; }

  // Drains the outbound queue until it is closed and empty.
  void WriteQueued() {
    for (;;) {
      // Waits on Background() rather than ctx_, so the end of ctx alone does not stop the writer;
      // HandleConn has to close the queue before it joins.
      Result<std::string> line = client_->ch.Receive(Background());
      if (!line) return;
      writeLine(*line);
    }
  }

  // Reads and answers requests until the stream ends, fails or ctx ends.
  void Serve() {
    sendStatus();
    LineReader reader(conn_, kMaxLineBytes, &lines_);
    while (!ctx_.Done()) {
      Result<std::string> line = reader.ReadLine();
      if (!line) {
        if (Is(line.error(), kErrLineTooLong) || Is(line.error(), kErrLineBudget)) {
          diag::Warn("IPC", "line_too_long", line.error().Text() + "; closing connection");
          writeLine(errorReply(line.error().Text()));
        } else if (!Is(line.error(), kErrEndOfStream)) {
          plog::Printf("read: %v", line.error().Text());
        }
        return;
      }
      serveLine(*line);
    }
  }

 private:
  void serveLine(const std::string& line) {
    // The line is parsed once and decoded up to twice: here for the envelope, later for the full
    // request type. A bad line is answered and the connection goes on.
    Result<json::Value> doc = json::Parse(line);
    if (!doc) {
      writeLine(errorReply("bad envelope"));
      return;
    }
    Result<Envelope> env = json::DecodeValue<Envelope>(*doc);
    if (!env) {
      writeLine(errorReply("bad envelope"));
      return;
    }
    // Only the id and type are logged, because the line itself can carry an access ticket.
    diag::InfoFields("IPC", "request", {{"id", env->ID}, {"type", env->Type}});
    dispatch(*doc, *env);
  }

  // Requests run one after another on the reading thread, so a connect that takes long holds back
  // the later lines of this connection until it returns.
  void dispatch(const json::Value& doc, const Envelope& env) {
    const std::string& type = env.Type;
    if (type == "hello" || type == "status") {
      sendStatus();
    } else if (type == "connect") {
      connect(doc);
    } else if (type == "cancel") {
      diag::Info("SESSION", "Cancel", "");
      cancelAndDisconnect();
    } else if (type == "disconnect") {
      diag::Info("SESSION", "Disconnect requested", "");
      cancelAndDisconnect();
    } else if (type == "gate_clear") {
      // Unlike cancel and disconnect, this leaves the broker's requests alone and goes through
      // DisconnectInternal, so it does not withdraw the user's wish for the tunnel.
      disconnect();
      sendStatus();
    } else if (type == "get_logs") {
      send(LogsSnapshotFromRing(env.ID, diag::Default()->EventRing().Snapshot()));
    } else if (type == "subscribe_logs") {
      // The flag is set before the snapshot is taken. In the other order, an event logged between
      // the two steps would be in neither the snapshot nor the pushes; this way it may show up in
      // both.
      client_->wantLogs.store(true);
      send(LogsSnapshotFromRing(env.ID, diag::Default()->EventRing().Snapshot()));
      diag::Info("IPC", "subscribe_logs", "live=on");
    } else if (type == "unsubscribe_logs") {
      // Stops new log pushes only; lines already queued are still written, so one can arrive after
      // the ok reply.
      client_->wantLogs.store(false);
      diag::Info("IPC", "unsubscribe_logs", "live=off");
      writeLine(okReply(env.ID));
    } else if (type == "provide_access_ticket" || type == "access_ticket") {
      provideTicket(doc, env);
    } else if (type == "gate_apply_isolated") {
      Result<GateRoute> route = mgr_.ApplyGateIsolatedTransaction();
      writeLine(route ? gateAppliedReply(env.ID, std::move(*route)) : errorReply(route.error().Text()));
    } else {
      writeLine(errorReply(Sprintf("unknown type %q", type)));
    }
  }

  void connect(const json::Value& doc) {
    Result<ConnectRequest> req = json::DecodeValue<ConnectRequest>(doc);
    if (!req) {
      writeLine(errorReply(req.error().Text()));
      return;
    }
    diag::InfoFields("SESSION", "Connect requested",
                     {{"cp_host", req->ControlPlaneHost}, {"location", req->DesiredLocationID}});
    // A failed connect sends two lines, the error with the request's id and then the status; a
    // successful one sends just the status.
    if (Error err = mgr_.Connect(ctx_, *req)) {
      diag::Error("SESSION", "Connect failed", err.Text());
      writeLine(errorReplyWithID(err.Text(), req->Env.ID));
    }
    sendStatus();
  }

  // The user's disconnect; its error shows in the status that follows.
  void cancelAndDisconnect() {
    broker_.CancelAll();
    (void)mgr_.Disconnect(ctx_);
    sendStatus();
  }

  void disconnect() { (void)mgr_.DisconnectInternal(ctx_, "", "user_disconnect"); }

  void provideTicket(const json::Value& doc, const Envelope& env) {
    Result<ProvideAccessTicket> msg = json::DecodeValue<ProvideAccessTicket>(doc);
    if (!msg) {
      writeLine(errorReply("bad provide_access_ticket"));
      return;
    }
    // The message's own request id wins. If it is empty the envelope's id is used, so a message
    // with only id "7" provides the ticket for "7".
    const std::string request_id = msg->RequestID.empty() ? env.ID : msg->RequestID;
    diag::InfoFields("IPC", "provide_ticket", {{"request_id", request_id}});
    // An accepted ticket gets no reply; the client hears back only on rejection.
    if (Error err = broker_.Provide(request_id, std::move(msg->AccessTicket))) {
      writeLine(errorReply(Sprintf("provide_access_ticket rejected: %v", err.Text())));
    }
  }

  void sendStatus() { send(mgr_.StatusSnapshot(kClientVersion, kCoreVersion)); }

  template <class T>
  void send(const T& message) {
    if (Result<std::string> line = json::Encode(message)) writeLine(*line + '\n');
  }

  // Write errors are ignored: a broken connection ends at its next read.
  void writeLine(const std::string& line) {
    std::lock_guard<std::mutex> lock(write_mu_);
    (void)conn_.Write(line);
  }

  const Context& ctx_;
  ControlConn& conn_;
  ConnectionManager& mgr_;
  ticketbroker::Broker& broker_;
  LineBudget& lines_;
  // Shared because the registry's set holds the same client while it is connected.
  const std::shared_ptr<PipeClient> client_;
  std::mutex write_mu_;  // one whole line at a time, from the handler or the writer
};

}  // namespace

void HandleConn(const Context& ctx, std::unique_ptr<ControlConn> conn, ConnectionManager& mgr,
                ticketbroker::Broker& broker, ClientRegistry& registry, LineBudget& lines) {
  Connection c(ctx, *conn, mgr, broker, lines);
  registry.Add(c.Client());
  std::thread writer([&c] { c.WriteQueued(); });
  {
    ContextCallback wake = ctx.OnDone([&conn] { conn->Shutdown(); });
    c.Serve();
  }
  registry.Remove(c.Client());
  c.Client()->ch.Close();
  // The client's side has ended: what is still queued for it is dropped, and shutting
  // the stream down keeps a client that stopped reading from holding the writer.
  conn->Shutdown();
  writer.join();
  diag::Info("IPC", "disconnect", "client gone");
}

}  // namespace brisdal::ipc
