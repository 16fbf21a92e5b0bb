// FakeWfp: a WfpApi over a base filtering engine held in the test, for the Windows
// Filtering Platform, of which Wine implements nothing. It keeps what Microsoft documents
// of the calls the back end makes:
//   - every call names an engine handle FwpmEngineOpen0 gave and FwpmEngineClose0 has not
//     taken back (else ERROR_INVALID_HANDLE);
//   - inside a transaction (FwpmTransactionBegin0) changes are seen by that session and
//     made all at once at FwpmTransactionCommit0, or not at all at FwpmTransactionAbort0
//     or when the session closes first; a second Begin gives FWP_E_TXN_IN_PROGRESS, a
//     Commit or Abort without one FWP_E_NO_TXN_IN_PROGRESS;
//   - a provider or sublayer that exists gives FWP_E_ALREADY_EXISTS, as does a filter
//     whose key is taken; a filter names an existing sublayer (FWP_E_SUBLAYER_NOT_FOUND)
//     and provider (FWP_E_PROVIDER_NOT_FOUND) and one of the four ALE authorization layers
//     modelled (FWP_E_LAYER_NOT_FOUND); a persistent object may not reference one that is
//     not (FWP_E_LIFETIME_MISMATCH); a weight is FWP_EMPTY or an FWP_UINT8 up to 15
//     (FWP_E_INVALID_WEIGHT); each condition has its field's documented data type
//     (FWP_E_TYPE_MISMATCH: FLAGS FWP_UINT32 matched FWP_MATCH_FLAGS_ALL_SET,
//     IP_LOCAL_INTERFACE FWP_UINT64, IP_REMOTE_ADDRESS FWP_UINT32 at the V4 layers,
//     IP_PROTOCOL FWP_UINT8, the ports FWP_UINT16); the action is block or permit;
//   - a delete or get of a key that is not there gives FWP_E_FILTER_NOT_FOUND (a
//     sublayer's or provider's: FWP_E_SUBLAYER_NOT_FOUND, FWP_E_PROVIDER_NOT_FOUND); a
//     sublayer that holds filters, or a provider a sublayer names, FWP_E_IN_USE;
//   - Reboot() keeps only persistent objects.
// Decide() arbitrates traffic as the engine does within this system's sublayer: of the
// filters of the layer whose conditions hold (alternatives on one field, all fields), the
// one of highest weight decides; none: the sublayer has no say (permitted).
// One thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hostnet/windows/wfp_api.h"

namespace brisdal::hostnet::testutil {

struct WfpTraffic {
  GUID layer;
  bool loopback = false;
  uint64_t local_interface = 0;  // LUID
  uint32_t remote_v4 = 0;        // host byte order
  uint8_t protocol = 0;
  uint16_t local_port = 0;
  uint16_t remote_port = 0;
};

struct FakeWfp {
  struct Condition {
    GUID field;
    FWP_MATCH_TYPE match;
    uint64_t value;
  };
  struct Filter {
    GUID key;
    std::string name;
    GUID layer;
    bool persistent;
    uint8_t weight;
    bool permit;
    std::vector<Condition> conditions;
  };
  struct Objects {
    bool provider = false;
    bool provider_persistent = false;
    bool sublayer = false;
    bool sublayer_persistent = false;
    uint16_t sublayer_weight = 0;
    std::vector<Filter> filters;
  };

  Objects committed;
  DWORD open_rc = ERROR_SUCCESS;
  int fail_filter_add_after = -1;  // this many adds succeed, then FWP_E_INVALID_PARAMETER
  int engines_open = 0;
  int filter_adds = 0;

  void Reboot();
  // True when permitted.
  bool Permits(const WfpTraffic& traffic) const;
  std::shared_ptr<const WfpApi> Api();

  // Per engine handle: whether it is open, and its transaction's view while one is.
  struct Session {
    bool open = true;
    std::optional<Objects> txn;
  };
  std::vector<Session> sessions;

 private:
  std::optional<Objects>* session(HANDLE h);
  // What a session sees: its transaction's view, else the committed objects.
  Objects* view(HANDLE h);
  DWORD open(HANDLE* engine);
  DWORD close(HANDLE h);
  DWORD begin(HANDLE h);
  DWORD end(HANDLE h, bool commit);
  DWORD addProvider(HANDLE h, const FWPM_PROVIDER0& p);
  DWORD deleteProvider(HANDLE h, const GUID& key);
  DWORD addSubLayer(HANDLE h, const FWPM_SUBLAYER0& s);
  DWORD deleteSubLayer(HANDLE h, const GUID& key);
  DWORD addFilter(HANDLE h, const FWPM_FILTER0& f);
  DWORD deleteFilter(HANDLE h, const GUID& key);
  DWORD getFilter(HANDLE h, const GUID& key, FWPM_FILTER0** out);
};

}  // namespace brisdal::hostnet::testutil
