#include "hostnet/windows/wfp_session.h"

#include <deque>
#include <string>
#include <vector>

#include "base/errorf.h"
#include "base/windows/wide.h"
#include "base/windows/win_error.h"

namespace brisdal::hostnet {
namespace {

Error callError(const char* call, DWORD rc) {
  return Errorf("winnet: %s: %w", call, MakeWinError(rc));
}

// An engine handle of a session of its own (not dynamic: what it adds outlives it),
// closed when it goes.
class Engine {
 public:
  explicit Engine(const WfpApi& api) : api_(api) {}
  ~Engine() {
    if (handle_ != nullptr) api_.FwpmEngineClose0(handle_);
  }
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  Error Open() {
    const DWORD rc = api_.FwpmEngineOpen0(nullptr, RPC_C_AUTHN_WINNT, nullptr, nullptr, &handle_);
    if (rc != ERROR_SUCCESS) {
      handle_ = nullptr;
      return callError("FwpmEngineOpen0", rc);
    }
    return Error();
  }
  HANDLE Handle() const { return handle_; }

 private:
  const WfpApi& api_;
  HANDLE handle_ = nullptr;
};

// The memory an FWPM_FILTER0 points into, kept until the call has returned.
struct FilterStorage {
  std::wstring name;
  std::vector<FWPM_FILTER_CONDITION0> conditions;
  std::deque<UINT64> luids;  // FWP_UINT64 values go by pointer
  GUID provider = wfp::kProviderKey;
};

FWPM_FILTER_CONDITION0 conditionOf(const wfp::Condition& c, FilterStorage& storage) {
  FWPM_FILTER_CONDITION0 out{};
  out.matchType = FWP_MATCH_EQUAL;
  switch (c.field) {
    case wfp::Field::kFlags:
      out.fieldKey = wfp::kConditionFlags;
      out.matchType = FWP_MATCH_FLAGS_ALL_SET;
      out.conditionValue.type = FWP_UINT32;
      out.conditionValue.uint32 = static_cast<UINT32>(c.value);
      break;
    case wfp::Field::kLocalInterface:
      out.fieldKey = wfp::kConditionIpLocalInterface;
      out.conditionValue.type = FWP_UINT64;
      out.conditionValue.uint64 = &storage.luids.emplace_back(c.value);
      break;
    case wfp::Field::kRemoteAddress:
      out.fieldKey = wfp::kConditionIpRemoteAddress;
      out.conditionValue.type = FWP_UINT32;
      out.conditionValue.uint32 = static_cast<UINT32>(c.value);
      break;
    case wfp::Field::kProtocol:
      out.fieldKey = wfp::kConditionIpProtocol;
      out.conditionValue.type = FWP_UINT8;
      out.conditionValue.uint8 = static_cast<UINT8>(c.value);
      break;
    case wfp::Field::kLocalPort:
    case wfp::Field::kRemotePort:
      out.fieldKey = c.field == wfp::Field::kLocalPort ? wfp::kConditionIpLocalPort
                                                       : wfp::kConditionIpRemotePort;
      out.conditionValue.type = FWP_UINT16;
      out.conditionValue.uint16 = static_cast<UINT16>(c.value);
      break;
  }
  return out;
}

FWPM_FILTER0 filterOf(const wfp::FilterSet& set, uint8_t index, FilterStorage& storage) {
  const wfp::Filter& f = set.filters[index];
  storage.name = Widen("Brisdal: " + f.name);
  for (const wfp::Condition& c : f.conditions)
    storage.conditions.push_back(conditionOf(c, storage));
  FWPM_FILTER0 out{};
  out.filterKey = wfp::FilterKey(set.id, index);
  out.displayData.name = storage.name.data();
  out.flags = set.persistent ? wfp::kFilterFlagPersistent : 0;
  out.providerKey = &storage.provider;
  out.layerKey = wfp::LayerKey(f.layer);
  out.subLayerKey = wfp::kSubLayerKey;
  out.weight.type = FWP_UINT8;
  out.weight.uint8 = f.weight;
  out.numFilterConditions = static_cast<UINT32>(storage.conditions.size());
  out.filterCondition = storage.conditions.empty() ? nullptr : storage.conditions.data();
  out.action.type = f.permit ? FWP_ACTION_PERMIT : FWP_ACTION_BLOCK;
  return out;
}

// The provider and the sublayer the filters belong to; ones there already are kept.
Error addProviderAndSublayer(const WfpApi& api, HANDLE engine) {
  std::wstring name = L"Brisdal";
  GUID provider_key = wfp::kProviderKey;
  FWPM_PROVIDER0 provider{};
  provider.providerKey = wfp::kProviderKey;
  provider.displayData.name = name.data();
  provider.flags = wfp::kProviderFlagPersistent;
  DWORD rc = api.FwpmProviderAdd0(engine, &provider, nullptr);
  if (rc != ERROR_SUCCESS && rc != DWORD(FWP_E_ALREADY_EXISTS))
    return callError("FwpmProviderAdd0", rc);
  FWPM_SUBLAYER0 sublayer{};
  sublayer.subLayerKey = wfp::kSubLayerKey;
  sublayer.displayData.name = name.data();
  sublayer.flags = wfp::kSubLayerFlagPersistent;
  sublayer.providerKey = &provider_key;
  sublayer.weight = wfp::kSubLayerWeight;
  rc = api.FwpmSubLayerAdd0(engine, &sublayer, nullptr);
  if (rc != ERROR_SUCCESS && rc != DWORD(FWP_E_ALREADY_EXISTS))
    return callError("FwpmSubLayerAdd0", rc);
  return Error();
}

// The sublayer, then the provider, unless something of ours still holds them.
Error removeUnusedProviderAndSublayer(const WfpApi& api, HANDLE engine) {
  const GUID sublayer = wfp::kSubLayerKey;
  DWORD rc = api.FwpmSubLayerDeleteByKey0(engine, &sublayer);
  if (rc == DWORD(FWP_E_IN_USE)) return Error();
  if (rc != ERROR_SUCCESS && rc != DWORD(FWP_E_SUBLAYER_NOT_FOUND)) {
    return callError("FwpmSubLayerDeleteByKey0", rc);
  }
  const GUID provider = wfp::kProviderKey;
  rc = api.FwpmProviderDeleteByKey0(engine, &provider);
  if (rc != ERROR_SUCCESS && rc != DWORD(FWP_E_IN_USE) && rc != DWORD(FWP_E_PROVIDER_NOT_FOUND)) {
    return callError("FwpmProviderDeleteByKey0", rc);
  }
  return Error();
}

Error deleteSet(const WfpApi& api, HANDLE engine, uint8_t set) {
  for (uint8_t i = 0; i < wfp::kSetCapacity; ++i) {
    const GUID key = wfp::FilterKey(set, i);
    const DWORD rc = api.FwpmFilterDeleteByKey0(engine, &key);
    if (rc != ERROR_SUCCESS && rc != DWORD(FWP_E_FILTER_NOT_FOUND)) {
      return callError("FwpmFilterDeleteByKey0", rc);
    }
  }
  return Error();
}

Error addSet(const WfpApi& api, HANDLE engine, const wfp::FilterSet& set) {
  for (uint8_t i = 0; i < set.filters.size(); ++i) {
    FilterStorage storage;
    const FWPM_FILTER0 filter = filterOf(set, i, storage);
    if (const DWORD rc = api.FwpmFilterAdd0(engine, &filter, nullptr, nullptr);
        rc != ERROR_SUCCESS) {
      return Errorf("winnet: FwpmFilterAdd0 %q: %w", set.filters[i].name, MakeWinError(rc));
    }
  }
  return Error();
}

// Runs change inside a transaction of the engine: committed when it succeeds, aborted
// (nothing of it made) when it fails.
template <class Change>
Error inTransaction(const WfpApi& api, HANDLE engine, Change change) {
  if (const DWORD rc = api.FwpmTransactionBegin0(engine, 0); rc != ERROR_SUCCESS) {
    return callError("FwpmTransactionBegin0", rc);
  }
  if (Error err = change()) {
    api.FwpmTransactionAbort0(engine);
    return err;
  }
  if (const DWORD rc = api.FwpmTransactionCommit0(engine); rc != ERROR_SUCCESS) {
    return callError("FwpmTransactionCommit0", rc);
  }
  return Error();
}

}  // namespace

Error ReplaceFilterSet(const WfpApi& api, const wfp::FilterSet& set) {
  Engine engine(api);
  if (Error err = engine.Open()) return err;
  if (Error err = addProviderAndSublayer(api, engine.Handle())) return err;
  return inTransaction(api, engine.Handle(), [&] {
    if (Error err = deleteSet(api, engine.Handle(), set.id)) return err;
    return addSet(api, engine.Handle(), set);
  });
}

Error RemoveFilterSet(const WfpApi& api, uint8_t set) {
  Engine engine(api);
  if (Error err = engine.Open()) return err;
  if (Error err = inTransaction(api, engine.Handle(),
                                [&] { return deleteSet(api, engine.Handle(), set); })) {
    return err;
  }
  return removeUnusedProviderAndSublayer(api, engine.Handle());
}

Result<bool> FilterSetPresent(const WfpApi& api, uint8_t set) {
  Engine engine(api);
  if (Error err = engine.Open()) return Fail(err);
  const GUID key = wfp::FilterKey(set, 0);
  FWPM_FILTER0* filter = nullptr;
  const DWORD rc = api.FwpmFilterGetByKey0(engine.Handle(), &key, &filter);
  if (rc == DWORD(FWP_E_FILTER_NOT_FOUND)) return false;
  if (rc != ERROR_SUCCESS) return Fail(callError("FwpmFilterGetByKey0", rc));
  api.FwpmFreeMemory0(reinterpret_cast<void**>(&filter));
  return true;
}

}  // namespace brisdal::hostnet
