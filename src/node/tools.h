// The node's tooling: what an operator or a test set-up runs to make the keys, the
// signed catalog, access tickets and certificates a node and its clients need. Each
// tool writes its files and returns the report it prints: one line per thing made,
// saying what it is and where it went.
//
//   Keygen        an Ed25519 pair (catalog signing key, ticket issuer key, device key)
//   SignCatalog   a catalog JSON file and a private key -> the signed document, checked
//                 with the verifier before it is written
//   IssueTicket   an EdDSA access ticket for a device's public key
//   MakePKI       a certificate authority and a node certificate, and the node's pin
//   CatalogKeys   the catalog_keys object of a connect request, on the report alone
//
// Errors: each tool's own, prefixed with its name ("keygen: ..."). Files holding a
// secret (private keys, tickets) are mode 0600; certificates 0644.
// Thread-safety: pure functions over files.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/time.h"

namespace brisdal::node {

struct KeygenOptions {
  std::string Out{};  // path prefix: <Out>.key and <Out>.pub
};
Result<std::string> Keygen(const KeygenOptions& options);

struct SignCatalogOptions {
  std::string Catalog{};// the catalog object (JSON), unsigned
  std::string Key{};      // the signing key's private key file
  std::string KeyID{};    // the name verifiers know its public key by
  std::string Out{};      // the signed document
};
Result<std::string> SignCatalog(const SignCatalogOptions& options);

struct IssueTicketOptions {
  std::string IssuerKey{};               // the issuer's private key file
  std::string DevicePub{};               // the device's public key file
  std::string Subject{};                 // "sub"
  std::string Issuer{};                  // "iss"; left out when empty
  std::vector<std::string> NodeScope{};  // "node_scope"; left out when empty
  std::chrono::seconds ValidFor{24 * 3600};
  Time Now{};  // the issuing time; zero: the clock
  std::string Out{};
};
// Tickets become valid five minutes before they are issued, for clocks that lag.
inline constexpr std::chrono::minutes kTicketBackdate{5};
Result<std::string> IssueTicket(const IssueTicketOptions& options);

struct MakePKIOptions {
  std::string OutDir{};
  std::vector<std::string> Names{};  // DNS names of the node
  std::vector<std::string> IPs{};    // IP addresses of the node
  int Days = 365;
};
// Writes <OutDir>/ca.pem (the root clients trust), node-chain.pem (leaf, then root) and
// node.key; the report ends with the line "spki_pin: <Base64>", the pin as a catalog
// entry carries it.
Result<std::string> MakePKI(const MakePKIOptions& options);

struct CatalogKeysOptions {
  std::map<std::string, std::string> PublicKeys{};  // key id -> public key file
};
// The report is the JSON object {"<key id>":"<Base64 public key>",...} alone.
Result<std::string> CatalogKeys(const CatalogKeysOptions& options);

}  // namespace brisdal::node
