/*
 * Pins the JSON text of status and log snapshots and checks how a connect request is read. Encoded
 * messages are compared as whole strings, so key order, omitted fields and escapes all count,
 * while the decoded request is checked field by field.
 */
#include "ipc/messages.h"

#include <gtest/gtest.h>

#include "base/json.h"

namespace brisdal::ipc {
namespace {

TEST(StatusSnapshotTest, EmptyFieldsAreLeftOutAndIdNeverWritten) {
  StatusSnapshot snap;
  // The v and type keys are written although only State is set here.
  snap.State = "Disconnected";
  EXPECT_EQ(json::Encode(snap).value(), R"({"v":1,"type":"status","state":"Disconnected"})");
}

TEST(StatusSnapshotTest, KeysInTableOrder) {
  StatusSnapshot snap;
  // Each value from here on differs from its default, since a zero or empty field would be left
  // out and its place in the order not checked.
  snap.State = "Connected";
  snap.LocationID = "de-fra";
  snap.NodeID = "n1";
  snap.Transport = "quic-udp-443";
  snap.ClientVer = "1.1.3";
  snap.CoreVer = "1.0.0";
  snap.Protocol = "HUX/1";
  snap.VpnIP = "10.77.0.2";
  snap.DNSServers = {"10.77.0.1"};
  snap.ConnectedAtUnix = 1700000000;
  snap.TxBytes = 1;
  snap.RxBytes = 2;
  snap.EffectiveMTU = 1280;
  snap.ReconnectAttempt = 1;
  snap.ReconnectMax = 3;
  EXPECT_EQ(json::Encode(snap).value(),
            R"({"v":1,"type":"status","state":"Connected","location_id":"de-fra","node_id":"n1",)"
            R"("transport":"quic-udp-443","client_version":"1.1.3","core_version":"1.0.0",)"
            R"("protocol":"HUX/1","vpn_ip":"10.77.0.2","dns_servers":["10.77.0.1"],)"
            R"("connected_at_unix":1700000000,"tx_bytes":1,"rx_bytes":2,"effective_mtu":1280,)"
            R"("reconnect_attempt":1,"reconnect_max":3})");
}

TEST(StatusSnapshotTest, HtmlAndLineSeparatorsEscaped) {
  StatusSnapshot snap;
  snap.State = "Error";
  snap.LastError = "<a&b>\u2028\u2029";
  EXPECT_EQ(json::Encode(snap).value(),
            R"({"v":1,"type":"status","state":"Error","last_error":"\u003ca\u0026b\u003e\u2028\u2029"})");
}

TEST(ConnectRequestTest, KeysReadWithoutRegardToCase) {
  // The unknown key must be skipped without an error. Binary fields arrive as base64, so "AQI="
  // becomes the bytes 1 and 2, while the catalog key stays the text "AAAA".
  Result<ConnectRequest> req = json::Decode<ConnectRequest>(
      R"({"V":1,"TYPE":"connect","Id":"r1","Desired_Location_ID":"de","access_ticket":"t",)"
      R"("signed_catalog_json":"e30=","catalog_keys":{"k1":"AAAA"},"device_private_key":"AQI=",)"
      R"("unknown":true})");
  ASSERT_TRUE(req) << req.error().Text();
  EXPECT_EQ(req->Env.ID, "r1");
  EXPECT_EQ(req->DesiredLocationID, "de");
  EXPECT_EQ(AsText(req->SignedCatalogJSON), "{}");
  EXPECT_EQ(req->CatalogKeys.at("k1"), "AAAA");
  EXPECT_EQ(req->DevicePrivateKey, (Bytes{1, 2}));
}

TEST(LogsSnapshotTest, EmptyRingIsAnEmptyList) {
  LogsSnapshot snap;
  snap.Env = {.Version = 1, .Type = std::string(kTypeLogsSnapshot), .ID = ""};
  // An empty entries list is still written as [], unlike an empty dns_servers, which is omitted.
  EXPECT_EQ(json::Encode(snap).value(), R"({"v":1,"type":"logs_snapshot","entries":[]})");
}

}  // namespace
}  // namespace brisdal::ipc
