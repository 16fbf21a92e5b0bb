// A hand-played peer for session tests: it speaks the wire format directly over its
// end of an in-memory pair, so a test can send what a well-behaved session never
// would (a chosen epoch or sequence, a repeated record, two records in one message)
// and look at exactly what the session under test wrote.
#pragma once

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "base/context.h"
#include "core/keys/aead.h"
#include "core/keys/ephemeral.h"
#include "core/keys/session_keys.h"
#include "base/big_endian.h"
#include "core/packet/handshake.h"
#include "core/packet/inner_frame.h"
#include "core/packet/rekey.h"
#include "core/packet/wire_record.h"
#include "core/session/session.h"
#include "core/transport/mem_pair.h"

namespace brisdal::session::testing {

using control::MessageType;

class RawPeer {
 public:
  struct Message {
    MessageType Type;
    Bytes Payload;
    uint32_t Epoch;
    uint64_t Sequence;
  };

  RawPeer(std::shared_ptr<transport::MemConn> conn, bool is_client)
      : conn_(std::move(conn)), is_client_(is_client) {}

  transport::MemConn& Conn() { return *conn_; }
  uint32_t Epoch() const { return epoch_; }

  // Node role: reads the session's HandshakeInit and answers.
  void AnswerHandshake(uint16_t version = packet::kProtocolVersion, uint32_t epoch = 1) {
    auto init_bytes = conn_->Read(Background()).value();
    auto init = packet::DecodeHandshakeInit(init_bytes).value();
    auto pair = keys::GenerateEphemeral().value();
    auto resp = packet::EncodeHandshakeResp({version, pair.Public, epoch, {}}).value();
    ASSERT_FALSE(conn_->Write(Background(), resp));
    install(pair, init.PublicKey, concat(init_bytes, resp), epoch);
  }

  // Client role, first half: sends HandshakeInit.
  void SendHandshakeInit() {
    own_ = keys::GenerateEphemeral().value();
    init_ = packet::EncodeHandshakeInit({packet::kProtocolVersion, own_->Public, {}}).value();
    ASSERT_FALSE(conn_->Write(Background(), init_));
  }
  // Client role, second half: reads the node's answer and derives the keys.
  void ReadHandshakeResp() {
    auto resp_bytes = conn_->Read(Background()).value();
    auto resp = packet::DecodeHandshakeResp(resp_bytes).value();
    install(*own_, resp.PublicKey, concat(init_, resp_bytes), resp.Epoch);
  }

  // One wire record under the current send keys, with the next sequence number.
  Bytes Record(MessageType type, ByteView payload) {
    return RecordAt(type, payload, epoch_, next_seq_++);
  }
  // One wire record sealed with the current send keys but labelled epoch and sequence.
  Bytes RecordAt(MessageType type, ByteView payload, uint32_t epoch, uint64_t sequence) {
    auto frame = packet::EncodeInner(type, payload, {}).value();
    auto sealed = send_->Seal(epoch, sequence, frame).value();
    return packet::EncodeWireRecord(epoch, sequence, sealed).value();
  }

  void Send(MessageType type, ByteView payload) {
    ASSERT_FALSE(conn_->Write(Background(), Record(type, payload)));
  }
  void SendDatagram(MessageType type, ByteView payload) {
    ASSERT_FALSE(conn_->WriteDatagram(Background(), Record(type, payload)));
  }

  // The next stream message, which must hold exactly one record of a known epoch.
  Message Receive() { return open(conn_->Read(Background()).value()); }
  Message ReceiveDatagram() { return open(conn_->ReadDatagram(Background()).value()); }
  // The next stream message of type, skipping others (PINGs, DATA).
  Message ReceiveType(MessageType type) {
    for (;;) {
      Message m = Receive();
      if (m.Type == type) return m;
    }
  }

  // Starts a rekey: the REKEY payload for the next epoch, its key pair kept.
  Bytes BeginRekey() {
    rekey_ = keys::GenerateEphemeral().value();
    return packet::EncodeRekeyInit(epoch_ + 1, rekey_->Public);
  }
  // Completes the rekey begun with BeginRekey from the session's REKEY_ACK.
  void FinishRekey(ByteView ack_payload) {
    auto ack = packet::DecodeRekeyAck(ack_payload).value();
    rekeyTo(*rekey_, ack.PublicKey, ack.NewEpoch);
  }
  // Answers the session's REKEY: the REKEY_ACK payload; switches to the new keys.
  // The caller sends the answer under the old keys first (SendSealedOld).
  Bytes AnswerRekey(ByteView init_payload) {
    auto init = packet::DecodeRekeyInit(init_payload).value();
    auto pair = keys::GenerateEphemeral().value();
    Bytes ack = packet::EncodeRekeyAck(init.NewEpoch, pair.Public);
    old_send_ = send_;
    old_epoch_ = epoch_;
    old_seq_ = next_seq_;
    rekeyTo(pair, init.PublicKey, init.NewEpoch);
    return ack;
  }
  // A record under the keys in force before the last AnswerRekey.
  Bytes OldRecord(MessageType type, ByteView payload) {
    auto frame = packet::EncodeInner(type, payload, {}).value();
    auto sealed = old_send_->Seal(old_epoch_, old_seq_, frame).value();
    return packet::EncodeWireRecord(old_epoch_, old_seq_++, sealed).value();
  }

 private:
  static Bytes concat(ByteView a, ByteView b) {
    Bytes out(a.begin(), a.end());
    out.insert(out.end(), b.begin(), b.end());
    return out;
  }

  void install(const keys::EphemeralKeypair& own, const keys::KeyBytes& peer, Bytes transcript,
               uint32_t epoch) {
    transcript_ = std::move(transcript);
    auto secret = keys::SharedSecret(own, peer).value();
    useKeys(keys::DeriveSessionKeys(transcript_, epoch, secret).value());
  }

  void rekeyTo(const keys::EphemeralKeypair& own, const keys::KeyBytes& peer, uint32_t epoch) {
    auto secret = keys::SharedSecret(own, peer).value();
    Bytes context = transcript_;
    context.resize(context.size() + 4);
    PutBigEndian(context.data() + context.size() - 4, epoch);
    useKeys(keys::DeriveSessionKeys(context, epoch, secret).value());
  }

  void useKeys(const keys::SessionKeys& k) {
    auto pair = (is_client_ ? keys::NewClientAEAD(k) : keys::NewServerAEAD(k)).value();
    send_ = pair.Send;
    receive_[k.Epoch] = pair.Receive;
    epoch_ = k.Epoch;
    next_seq_ = 0;
  }

  Message open(ByteView wire) {
    auto record = packet::DecodeWireRecord(wire).value();
    EXPECT_TRUE(record.Rest.empty()) << "more than one record in a message";
    auto plain =
        receive_.at(record.Epoch)->Open(record.Epoch, record.Sequence, record.Ciphertext).value();
    auto frame = packet::DecodeInner(plain).value();
    return {frame.Type, Bytes(frame.Payload.begin(), frame.Payload.end()), record.Epoch,
            record.Sequence};
  }

  std::shared_ptr<transport::MemConn> conn_;
  bool is_client_;
  Bytes transcript_;
  Bytes init_;
  std::optional<keys::EphemeralKeypair> own_;
  std::optional<keys::EphemeralKeypair> rekey_;
  std::shared_ptr<const keys::AEADContext> send_;
  std::shared_ptr<const keys::AEADContext> old_send_;
  std::map<uint32_t, std::shared_ptr<const keys::AEADContext>> receive_;
  uint32_t epoch_ = 0;
  uint32_t old_epoch_ = 0;
  uint64_t next_seq_ = 0;
  uint64_t old_seq_ = 0;
};

// A client session established with a hand-played node (which answered the
// handshake with epoch and sent AUTH_OK as its record 0).
struct RawNodeClient {
  std::shared_ptr<Session> client;
  std::unique_ptr<RawPeer> node;
};

// Over the given ends of a pair: the client's (which may stand in front of the pair's
// own) and the node's.
inline RawNodeClient EstablishWithRawNode(Config cfg, std::shared_ptr<transport::Conn> mine,
                                          std::shared_ptr<transport::MemConn> theirs,
                                          uint32_t epoch = 1) {
  RawNodeClient c{Session::New(std::move(cfg)), std::make_unique<RawPeer>(theirs, false)};
  EXPECT_FALSE(c.client->Connect(Background(), mine));
  auto handshake =
      std::async(std::launch::async, [&] { return c.client->RunHandshake(Background()); });
  c.node->AnswerHandshake(packet::kProtocolVersion, epoch);
  EXPECT_FALSE(handshake.get());
  c.node->Send(MessageType::kAuthOK, {});
  EXPECT_FALSE(c.client->WaitEstablished(Background()));
  return c;
}

inline RawNodeClient EstablishWithRawNode(Config cfg, transport::MemPairOptions options = {},
                                          uint32_t epoch = 1) {
  auto [mine, theirs] = transport::NewMemPair(options);
  return EstablishWithRawNode(std::move(cfg), mine, theirs, epoch);
}

// A node session through the handshake (AUTHENTICATING) with a hand-played client.
struct RawClientNode {
  std::shared_ptr<Session> node;
  std::unique_ptr<RawPeer> client;
};

inline RawClientNode HandshakeWithRawClient(Config cfg, transport::MemPairOptions options = {}) {
  auto [mine, theirs] = transport::NewMemPair(options);
  RawClientNode n{Session::New(std::move(cfg)), std::make_unique<RawPeer>(theirs, true)};
  EXPECT_FALSE(n.node->Connect(Background(), mine));
  auto handshake =
      std::async(std::launch::async, [&] { return n.node->RunHandshake(Background()); });
  n.client->SendHandshakeInit();
  n.client->ReadHandshakeResp();
  EXPECT_FALSE(handshake.get());
  return n;
}

}  // namespace brisdal::session::testing
