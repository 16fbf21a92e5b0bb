// Message type codes of the session protocol and the predicates that classify them.
//
// The code is the first byte of every inner frame. Codes 0x01 to 0x09 are control
// messages, 0x10 carries one IP packet, 0x20 and 0x21 are reserved: the codec accepts
// them and a receiver ignores them. Every other byte value is not a message type.
//
// Thread-safety: pure functions.
#pragma once

#include <cstdint>

namespace brisdal::control {

enum class MessageType : uint8_t {
  kAuth = 0x01,        // client: authentication payload
  kAuthOK = 0x02,      // node: authentication accepted
  kAuthFail = 0x03,    // node: authentication refused
  kTypeConfig = 0x04,  // node: tunnel network configuration
  kPing = 0x05,        // either side: any payload
  kPong = 0x06,        // either side: the payload of the PING it answers
  kRekey = 0x07,       // either side: RekeyInit
  kRekeyAck = 0x08,    // either side: RekeyAck
  kClose = 0x09,       // node: session ends
  kData = 0x10,        // either side: exactly one IP packet
  kReserved20 = 0x20,
  kReserved21 = 0x21,
};

// True for the control codes AUTH to CLOSE (0x01 to 0x09).
bool IsControl(MessageType type);

// True for the control codes, DATA and the two reserved codes.
bool IsValidType(MessageType type);

}  // namespace brisdal::control
