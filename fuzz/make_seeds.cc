// Writes a seed corpus for every fuzz target: well-formed messages made with the
// encoders, so that fuzzing starts from inputs that pass the first checks.
//
//   make_fuzz_seeds <directory>    creates <directory>/<target>/seed-<n>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/auth/ticket/auth_payload.h"
#include "core/auth/ticket/jwt.h"
#include "core/packet/handshake.h"
#include "core/packet/inner_frame.h"
#include "core/packet/rekey.h"
#include "core/packet/wire_record.h"
#include "core/transport/frame_reader.h"
#include "core/transport/quic/h3_frame.h"
#include "core/transport/quic/h3_headers.h"
#include "base/encoding.h"
#include "base/json.h"
#include "ipc/messages.h"
#include "netcfg/message.h"
#include "recoverylog/journal.h"

namespace {

using namespace brisdal;
using control::MessageType;

// Joins the parts in order with nothing between them; an empty part adds nothing.
Bytes concat(std::vector<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Gives each byte its own value, so a shifted or swapped byte would show: 11 is odd, so i * 11
// modulo 256 does not repeat within 256 bytes. Index 23 gives 253; index 24 would give 264, which
// the cast cuts to 8.
packet::PublicKeyBytes key() {
  packet::PublicKeyBytes k;
  for (size_t i = 0; i < k.size(); i++) k[i] = static_cast<uint8_t>(i * 11);
  return k;
}

// Copies the text into an owned vector without a terminating zero, unlike AsBytes, which returns a
// view.
Bytes asBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Maps a target's directory name to its inputs, whose positions become the seed numbers in main.
// Each value() call counts on the encoder accepting its arguments, so a tighter encoder limit
// means changing the seeds here too.
std::map<std::string, std::vector<Bytes>> seeds() {
  using namespace packet;
  using namespace transport::quic;
  const Bytes connect =
      EncodeHeaders(0, {{":method", "CONNECT"}, {":authority", "node.test:443"}}).value();
  const Bytes status = EncodeHeaders(0, {{":status", "200"}}).value();
  // The expiry equals the fixed time that the auth target passes to VerifyAuth; changing one
  // without the other moves this seed off that boundary.
  const std::string token =
      ticket::SignEdDSA(R"({"sub":"u","exp":2000000000,"device_pub":"AAAA"})", Bytes(64, 3))
          .value();
  // The two records differ in epoch, sequence and size, so a cut at the wrong place in their
  // concatenation would show.
  const Bytes record_a = EncodeWireRecord(1, 0, Bytes(40, 0xa5)).value();
  const Bytes record_b = EncodeWireRecord(2, 7, Bytes(17, 0x3c)).value();
  const Bytes init =
      EncodeHandshakeInit({.Version = 1, .PublicKey = key(), .Padding = Bytes(23, 9)}).value();
  const Bytes resp =
      EncodeHandshakeResp({.Version = 1, .PublicKey = key(), .Epoch = 1, .Padding = Bytes(31, 4)})
          .value();
  // The h3_request and tls_frame seeds start with a byte that their targets strip and use as the
  // piece size minus one: 7 feeds the stream in 8-byte pieces, 3 in 4-byte pieces. The
  // handshake_resp prefix stops two bytes short of the header size, which leaves out the padding
  // length field. The four 0xff bytes after the rekey ack lie beyond the 36 bytes its decoder
  // reads.
  return {
      {"inner",
       {EncodeInner(MessageType::kData, {}, {}).value(),
        EncodeInner(MessageType::kPing, Bytes{1, 2, 3}, Bytes(5, 0xee)).value(),
        EncodeInner(MessageType::kData, Bytes(1400, 0x45), Bytes(44, 0x11)).value(),
        EncodeInner(MessageType::kRekey, EncodeRekeyInit(2, key()), {}).value(),
        EncodeInner(MessageType::kReserved21, Bytes{0}, {}).value(),
        // The largest frame the encoder makes, and a larger one a record can still carry.
        EncodeInner(MessageType::kData, Bytes(kMaxInnerFrameSize - kInnerHeaderSize - 1), Bytes{7})
            .value(),
        concat(
            {EncodeInner(MessageType::kData, {}, {}).value(), Bytes(kMaxInnerFrameSize + 100)})}},
      {"wire_record",
       {record_a, concat({record_a, record_b}),
        concat({record_a, Bytes(record_b.begin(), record_b.begin() + 3)}),
        EncodeWireRecord(5, 1, {}).value(),
        EncodeWireRecord(6, 2, Bytes(kMaxWireLength - kMinWireLength)).value()}},
      {"handshake_init",
       {init, Bytes(init.begin(), init.begin() + kHandshakeInitHeaderSize - 2),
        EncodeHandshakeInit({.Version = 1, .PublicKey = key(), .Padding = {}}).value()}},
      {"handshake_resp",
       {resp, Bytes(resp.begin(), resp.begin() + kHandshakeRespHeaderSize - 2),
        EncodeHandshakeResp({.Version = 2, .PublicKey = key(), .Epoch = 7, .Padding = {}})
            .value()}},
      {"rekey", {EncodeRekeyInit(2, key()), concat({EncodeRekeyAck(9, key()), Bytes(4, 0xff)})}},
      {"h3_frame", {ControlStreamPreface(true), ControlStreamPreface(false)}},
      {"h3_request",
       {concat({Bytes{7}, EncodeH3Frame(kH3FrameHeaders, connect),
                EncodeH3Frame(kH3FrameData, transport::EncodeFrame(Bytes(30, 1)).value())})}},
      {"qpack", {connect, status}},
      {"tls_frame",
       {concat({Bytes{3}, transport::EncodeFrame(Bytes(10, 2)).value(),
                transport::EncodeFrame(Bytes(300, 3)).value()})}},
      {"auth",
       {ticket::EncodeAuthPayload(token, Bytes(64, 1), Bytes(64, 2)).value(), asBytes(token)}},
      {"catalog",
       {asBytes(R"({"key_id":"k1","catalog":{"version":1,"nodes":[{"node_id":"n1",)"
                R"("health":{"latency_ms":-0,"cpu_percent":0.5},"endpoints":[{"host":"h",)"
                R"("port":443}]}],"issued_at":"2030-01-01T00:00:00Z"},"signature":"AAAA"})")}},
  };
}

std::string line(const std::string& json) { return json + "\n"; }

template <class T>
std::string encodedLine(const T& message) {
  return line(json::Encode(message).value());
}

const char kCatalogDocument[] =
    R"({"key_id":"k1","catalog":{"version":1,"nodes":[{"node_id":"n1","endpoints":[{"host":"h",)"
    R"("port":443}]}],"issued_at":"2030-01-01T00:00:00Z"},"signature":"AAAA"})";

// What local clients, the data directory and the node's files hold.
std::map<std::string, std::vector<Bytes>> localSeeds() {
  ipc::ConnectRequest connect;
  connect.Env = {.Version = 1, .Type = "connect", .ID = "c1"};
  connect.DesiredLocationID = "de-fra";
  connect.AccessTicket = "ticket";
  connect.SignedCatalogJSON = asBytes(kCatalogDocument);
  connect.CatalogKeys = {{"k1", Base64Encode(Bytes(32, 7))}, {"k2", "not base64"}};
  connect.DevicePrivateKey = Bytes(64, 5);
  const std::string requests = line(R"({"v":1,"type":"hello"})") + encodedLine(connect) +
                               line(R"({"v":1,"type":"provide_access_ticket","id":"r1","access_ticket":"t"})") +
                               line(R"({"v":1,"type":"access_ticket","request_id":"r2"})") +
                               line(R"({"v":1,"type":"get_logs","id":"g"})") + line(R"({"v":"1","type":"status"})");

  recoverylog::Mutation route{.ID = "m1", .Kind = "route", .DestPrefix = "0.0.0.0/1", .NextHop = "10.77.0.1"};
  route.IfIndex = 7;
  route.DNS = {"10.77.0.1"};
  recoverylog::Journal journal;
  journal.Phase = "applied";
  journal.Pending = route;
  journal.Applied = std::vector<recoverylog::Mutation>{route, route};

  netcfg::Message config{.VPNIP = "10.77.0.2", .VPNPrefix = 24, .MTU = 1400, .Gateway = "10.77.0.1",
                         .DNSServers = {"10.77.0.1"}};
  ipc::StatusSnapshot status;
  status.State = "Connected";
  status.VpnIP = "10.77.0.2";
  status.DNSServers = {"10.77.0.1"};
  status.TxBytes = 12345;
  ipc::NeedAccessTicket need{.Env = {.Version = 1, .Type = "need_access_ticket", .ID = "r1"},
                             .RequestID = "r1", .DesiredLocationID = "de-fra", .Reason = "expired", .State = "Reconnecting"};
  const std::string replies =
      encodedLine(status) + encodedLine(need) +
      line(R"({"v":1,"type":"logs_snapshot","entries":[{"time":"t","level":"INFO","line":"a line"}]})") +
      line(R"({"v":1,"type":"log_event","entry":{"line":7}})") + line(R"({"error":"e","type":"error","v":1})");
  return {
      {"netcfg", {asBytes(json::Encode(config).value()), asBytes(R"({"vpn_ip":"10.77.0.2","mtu":-1})")}},
      {"control_request", {asBytes(requests), asBytes(std::string(70000, 'x') + "\n" + requests)}},
      {"journal", {asBytes(json::EncodeIndent(journal).value()), asBytes(R"({"phase":"pending"})")}},
      {"sid_file", {asBytes("S-1-22-1-1000\n"), asBytes("\n  S-1-5-32-544 \r\n"), asBytes("S-1-1-0"),
                    asBytes("S-1-22-2-4545")}},
      {"node_config",
       {asBytes(R"({"listen":"0.0.0.0:443","node_id":"n1","cert_chain_file":"node.pem","key_file":"node.key",)"
                R"("ticket_issuer_key_file":"issuer.pub","tunnel_network":"10.77.0.0/24","mtu":1400,)"
                R"("dns_servers":["10.77.0.1"],"max_sessions":256,"misbehave":{}})")}},
      {"key_file", {asBytes(Base64Encode(Bytes(64, 9)) + "\n"), asBytes(Base64Encode(Bytes(32, 9)))}},
      {"ctl_reply", {asBytes(replies)}},
  };
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_fuzz_seeds <directory>\n");
    return 2;
  }
  std::map<std::string, std::vector<Bytes>> all = seeds();
  all.merge(localSeeds());
  for (const auto& [target, inputs] : all) {
    const std::filesystem::path dir = std::filesystem::path(argv[1]) / target;
    std::filesystem::create_directories(dir);
    for (size_t i = 0; i < inputs.size(); i++) {
      std::ofstream out(dir / ("seed-" + std::to_string(i)), std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(inputs[i].data()),
                static_cast<std::streamsize>(inputs[i].size()));
      if (!out) {
        std::fprintf(stderr, "make_fuzz_seeds: cannot write %s\n", dir.c_str());
        return 1;
      }
    }
  }
  return 0;
}
