#include "ctl/commands.h"

#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>

#include "base/encoding.h"
#include "base/errorf.h"
#include "base/strings.h"
#include "ctl/control_client.h"
#include "ctl/flags.h"
#include "ctl/status_text.h"
#include "ctl/ticket_source.h"
#include "ipc/control_listener.h"

namespace brisdal::ctl {
namespace {

// Counts decoded bytes, not Base64 text: 64 bytes are 88 characters with padding. A bare 32-byte
// seed is therefore refused by connectRequest.
constexpr size_t kEd25519PrivateKeySize = 64;

// The views must point at text that outlives the Command; the table uses string literals. flags
// drives both the parsing and the option help, but usage is written by hand and has to be kept in
// step with it.
struct Command {
  std::string_view name;
  std::string_view summary;
  std::string_view usage;  // what follows the command's name
  std::vector<FlagSpec> flags;
  // Returns the exit status. socket is empty when --socket was not given.
  std::function<int(const std::string& socket, const Flags& flags)> run;
};

// Hands code back unchanged, so that a caller can report and leave in one return statement.
int fail(int code, const std::string& message) {
  std::fprintf(stderr, "brisdalctl: %s\n", message.c_str());
  return code;
}

// The exit status for an error of the channel itself.
int channelFailure(const Error& err) { return fail(kExitUnreachable, err.Text()); }

Result<ipc::StatusSnapshot> statusOf(const Incoming& in) { return json::DecodeValue<ipc::StatusSnapshot>(in.value); }

std::string timestamped(const std::string& text) { return LocalTime(std::time(nullptr)) + " " + text; }

Result<std::unique_ptr<ControlClient>> dial(const std::string& socket) { return ControlClient::Dial(socket); }

// The ticket source named by --ticket (a file) or --ticket-cmd; null when neither.
TicketSource ticketSource(const Flags& flags) {
  // The command wins when both flags are given. connectRequest prefers --ticket, so together they
  // mean: first ticket from the file or standard input, later ones from the command.
  if (flags.Has("ticket-cmd")) return TicketFromCommand(flags.Get("ticket-cmd"));
  // Standard input can be consumed only once, so "-" serves the first ticket of a connect and
  // cannot answer later requests.
  if (flags.Has("ticket") && flags.Get("ticket") != "-") return TicketFromFile(flags.Get("ticket"));
  return nullptr;
}

int runStatus(const std::string& socket, const Flags& flags) {
  Result<std::unique_ptr<ControlClient>> client = dial(socket);
  if (!client) return channelFailure(client.error());
  const Incoming& greeting = (*client)->Greeting();
  if (flags.Has("json")) {
    std::printf("%s\n", greeting.line.c_str());
    return kExitOK;
  }
  Result<ipc::StatusSnapshot> status = statusOf(greeting);
  if (!status) return fail(kExitFailed, "unreadable status: " + status.error().Text());
  std::fputs(StatusReport(*status).c_str(), stdout);
  return kExitOK;
}

Result<std::string> readFile(const std::string& what, const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Tests the opening only. An empty file yields an empty string, which is left to the caller to
  // judge.
  if (!in) return Fail(Errorf("cannot read %s file %s", what, path));
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Gathers everything from flags and files without contacting the service. The first missing flag
// or unusable file ends it. cp-host is not among the required flags.
Result<ipc::ConnectRequest> connectRequest(const Flags& flags) {
  for (const char* required : {"location", "catalog", "keys", "device-key"}) {
    if (!flags.Has(required)) return Fail(Errorf("connect needs --%s", required));
  }
  if (!flags.Has("ticket") && !flags.Has("ticket-cmd")) return Fail(Errorf("connect needs --ticket or --ticket-cmd"));
  ipc::ConnectRequest req;
  req.Env = {.Version = ipc::kProtocolVersion, .Type = "connect", .ID = "ctl-connect"};
  req.DesiredLocationID = flags.Get("location");
  req.ControlPlaneHost = flags.Get("cp-host");

  Result<std::string> catalog = readFile("catalog", flags.Get("catalog"));
  if (!catalog) return Fail(catalog.error());
  // Passed on as the file's exact bytes, since a signature holds only for the bytes that were
  // signed.
  req.SignedCatalogJSON = Bytes(catalog->begin(), catalog->end());

  Result<std::string> keys_text = readFile("keys", flags.Get("keys"));
  if (!keys_text) return Fail(keys_text.error());
  // Checks only the shape, an object whose values are strings; the keys in it go on undecoded.
  Result<std::map<std::string, std::string>> keys = json::Decode<std::map<std::string, std::string>>(*keys_text);
  if (!keys) return Fail(Errorf("keys file %s: %w", flags.Get("keys"), keys.error()));
  req.CatalogKeys = std::move(*keys);

  Result<std::string> key_text = readFile("device key", flags.Get("device-key"));
  if (!key_text) return Fail(key_text.error());
  Result<Bytes> key = Base64Decode(TrimSpace(*key_text));
  // A failed decode is tested first, because the size may be read only from a result that holds a
  // value. Surrounding white space, such as a final newline, is already trimmed.
  if (!key || key->size() != kEd25519PrivateKeySize) {
    return Fail(Errorf("device key file %s does not hold a Base64 Ed25519 private key", flags.Get("device-key")));
  }
  req.DevicePrivateKey = std::move(*key);

  // Comes last, so a mistake in the other files is found before standard input is consumed or the
  // command run. Only the chosen branch is evaluated. The service has asked for nothing yet, so
  // the command gets a request made up here, with the location and the reason "connect".
  Result<std::string> ticket = flags.Has("ticket")
                                   ? ReadTicketFile(flags.Get("ticket"))
                                   : TicketFromCommand(flags.Get("ticket-cmd"))(ipc::NeedAccessTicket{
                                         .Env = {}, .RequestID = {}, .DesiredLocationID = req.DesiredLocationID,
                                         .Reason = "connect", .State = {}});
  if (!ticket) return Fail(Errorf("ticket: %w", ticket.error()));
  req.AccessTicket = std::move(*ticket);
  return req;
}

int runConnect(const std::string& socket, const Flags& flags) {
  Result<ipc::ConnectRequest> req = connectRequest(flags);
  if (!req) return fail(kExitUsage, req.error().Text());
  Result<std::unique_ptr<ControlClient>> client = dial(socket);
  if (!client) return channelFailure(client.error());
  (*client)->SetTicketSource(ticketSource(flags));
  if (Error err = (*client)->Send(*req)) return channelFailure(err);

  std::optional<std::string> failure;
  std::optional<ipc::StatusSnapshot> last;
  Error err = (*client)->Drain("ctl-connect-done", [&](const Incoming& in) {
    if (in.type == "error") failure = in.value.Find("error") ? in.value.Find("error")->AsString() : in.line;
    if (in.type == ipc::kTypeStatus) {
      if (Result<ipc::StatusSnapshot> s = statusOf(in)) last = std::move(*s);
    }
  });
  if (err) return channelFailure(err);
  if (failure) return fail(kExitFailed, "connect failed: " + *failure);
  if (last) std::fputs(StatusReport(*last).c_str(), stdout);
  return last && last->State == "Connected" ? kExitOK : kExitFailed;
}

int runDisconnect(const std::string& socket, const Flags&) {
  Result<std::unique_ptr<ControlClient>> client = dial(socket);
  if (!client) return channelFailure(client.error());
  if (Error err = (*client)->Send(ipc::Envelope{.Version = ipc::kProtocolVersion, .Type = "disconnect", .ID = {}})) {
    return channelFailure(err);
  }
  std::optional<ipc::StatusSnapshot> last;
  Error err = (*client)->Drain("ctl-disconnect-done", [&](const Incoming& in) {
    if (in.type != ipc::kTypeStatus) return;
    if (Result<ipc::StatusSnapshot> s = statusOf(in)) last = std::move(*s);
  });
  if (err) return channelFailure(err);
  if (last) std::printf("%s\n", timestamped(StatusLine(*last)).c_str());
  return kExitOK;
}

void printEntries(const Incoming& snapshot) {
  if (const json::Value* entries = snapshot.value.Find("entries")) {
    for (const json::Value& e : entries->Items()) {
      if (const json::Value* line = e.Find("line")) std::printf("%s\n", line->AsString().c_str());
    }
  }
  // Output to a pipe is buffered in blocks, so without the flush a reader following the log would
  // wait for its lines.
  std::fflush(stdout);
}

int runLogs(const std::string& socket, const Flags& flags) {
  Result<std::unique_ptr<ControlClient>> client = dial(socket);
  if (!client) return channelFailure(client.error());
  const bool follow = flags.Has("f") || flags.Has("follow");
  const std::string type = follow ? "subscribe_logs" : "get_logs";
  if (Error err = (*client)->Send(ipc::Envelope{.Version = ipc::kProtocolVersion, .Type = type, .ID = "ctl-logs"})) {
    return channelFailure(err);
  }
  for (;;) {
    Result<Incoming> in = (*client)->Next();
    if (!in) return channelFailure(in.error());
    // The id ties the snapshot to this request. When following, it prints the earlier entries and
    // the loop goes on to the events; other message types are passed over.
    if (in->type == ipc::kTypeLogsSnapshot && in->id == "ctl-logs") {
      printEntries(*in);
      if (!follow) return kExitOK;
    } else if (in->type == ipc::kTypeLogEvent) {
      // An event holds one object under "entry", where a snapshot has a list under "entries". Both
      // lookups are tested, so an event lacking either member is skipped.
      if (const json::Value* line = in->value.Find("entry") ? in->value.Find("entry")->Find("line") : nullptr) {
        std::printf("%s\n", line->AsString().c_str());
        std::fflush(stdout);
      }
    }
  }
}

int runWatch(const std::string& socket, const Flags& flags) {
  Result<std::unique_ptr<ControlClient>> client = dial(socket);
  if (!client) return channelFailure(client.error());
  (*client)->SetTicketSource(ticketSource(flags));
  const bool raw = flags.Has("json");
  // The service pushes its status every second; a reader wants to see the changes.
  std::string last_status;
  auto show = [raw, &last_status](const Incoming& in) {
    if (raw) {
      std::printf("%s\n", in.line.c_str());
    } else if (in.type == ipc::kTypeStatus) {
      Result<ipc::StatusSnapshot> s = statusOf(in);
      if (!s) return;
      std::string text = StatusLine(*s);
      if (text == last_status) return;
      std::printf("%s\n", timestamped(text).c_str());
      last_status = std::move(text);
    } else if (in.type == ipc::kTypeNeedAccessTicket) {
      std::printf("ticket requested: %s\n", in.line.c_str());
    }
    std::fflush(stdout);
  };
  show((*client)->Greeting());
  for (;;) {
    Result<Incoming> in = (*client)->Next();
    if (!in) return channelFailure(in.error());
    show(*in);
  }
}

// The watch entry picks these by index, 0 and 1, so both must stay in place. Connect words its own
// pair, because there they also supply the first ticket.
const std::vector<FlagSpec> kTicketFlags = {
    {"ticket", "FILE", "answer ticket requests with the ticket in FILE (read anew each time)"},
    {"ticket-cmd", "CMD", "answer ticket requests with the last line CMD prints (CMD LOCATION REASON)"},
};

// Builds a new table on each call. Callers loop over the temporary, so a reference to a Command
// must not be kept beyond the loop. The order here is the order in the help.
std::vector<Command> commands() {
  return {
      {"status", "show the connection's status", "[--json]", {{"json", "", "print the raw status snapshot"}}, runStatus},
      {"connect",
       "connect to a location and wait for the outcome",
       "--location ID --catalog FILE --keys FILE --ticket FILE|- --device-key FILE [--cp-host H] [--ticket-cmd CMD]",
       {{"location", "ID", "catalog location to connect to"},
        {"catalog", "FILE", "signed node catalog (JSON)"},
        {"keys", "FILE", "catalog verification keys: JSON object of key id to Base64 Ed25519 key"},
        {"ticket", "FILE|-", "access ticket (- reads standard input); a FILE also answers ticket requests"},
        {"ticket-cmd", "CMD", "command printing a ticket (CMD LOCATION REASON), for the connect and reconnects"},
        {"device-key", "FILE", "device key: Base64 Ed25519 private key"},
        {"cp-host", "HOST", "control-plane host kept outside the tunnel"}},
       runConnect},
      {"disconnect", "disconnect and restore the network", "", {}, runDisconnect},
      {"logs", "print the service's recent events", "[-f]", {{"f", "", "keep printing new events"}, {"follow", "", "as -f"}}, runLogs},
      {"watch", "follow status changes, answering ticket requests", "[--json] [--ticket FILE | --ticket-cmd CMD]",
       {{"json", "", "print the raw messages"}, kTicketFlags[0], kTicketFlags[1]}, runWatch},
  };
}

std::string mainUsage() {
  std::string out = "usage: brisdalctl [--socket PATH] <command> [options]\n\ncommands:\n";
  for (const Command& c : commands()) out += Sprintf("  %-12s%s\n", c.name, c.summary);
  out += Sprintf("\nThe service listens on %s unless --socket says otherwise.\n", ipc::kDefaultPipe);
  out += "brisdalctl <command> --help describes a command.\n";
  return out;
}

std::string commandUsage(const Command& c) {
  std::string out = Sprintf("usage: brisdalctl %s %s\n\n%s\n", c.name, c.usage, c.summary);
  if (!c.flags.empty()) out += "\noptions:\n" + FlagsHelp(c.flags);
  return out;
}

}  // namespace

int Main(const std::vector<std::string>& args) {
  std::string socket;
  size_t i = 0;
  for (; i < args.size() && args[i].starts_with("-"); ++i) {
    const std::string& arg = args[i];
    if (arg == "-h" || arg == "--help") {
      std::fputs(mainUsage().c_str(), stdout);
      return kExitOK;
    }
    if (arg.starts_with("--socket=")) {
      socket = arg.substr(9);
    } else if (arg == "--socket" && i + 1 < args.size()) {
      socket = args[++i];
    } else if (arg == "--socket") {
      return fail(kExitUsage, "option --socket needs a value (brisdalctl --help)");
    } else {
      return fail(kExitUsage, "unknown option " + arg + " (brisdalctl --help)");
    }
  }
  if (i == args.size() || args[i] == "help") {
    std::fputs(mainUsage().c_str(), i == args.size() ? stderr : stdout);
    return i == args.size() ? kExitUsage : kExitOK;
  }
  for (const Command& c : commands()) {
    if (c.name != args[i]) continue;
    const std::vector<std::string> rest(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
    for (const std::string& a : rest) {
      if (a == "-h" || a == "--help") {
        std::fputs(commandUsage(c).c_str(), stdout);
        return kExitOK;
      }
    }
    Result<Flags> flags = ParseFlags(rest, c.flags);
    if (!flags) return fail(kExitUsage, flags.error().Text() + " (brisdalctl " + args[i] + " --help)");
    if (!flags->args.empty()) return fail(kExitUsage, "unexpected argument " + flags->args[0]);
    return c.run(socket, *flags);
  }
  return fail(kExitUsage, "unknown command " + args[i] + " (brisdalctl --help)");
}

}  // namespace brisdal::ctl
