#include "hostnet/windows/testing/fake_wfp.h"

#include <algorithm>
#include <cstring>

#include "base/windows/wide.h"

namespace brisdal::hostnet::testutil {
namespace {

bool same(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool knownLayer(const GUID& layer) {
  return same(layer, wfp::kLayerAleAuthConnectV4) || same(layer, wfp::kLayerAleAuthConnectV6) ||
         same(layer, wfp::kLayerAleAuthRecvAcceptV4) || same(layer, wfp::kLayerAleAuthRecvAcceptV6);
}

bool v4Layer(const GUID& layer) {
  return same(layer, wfp::kLayerAleAuthConnectV4) || same(layer, wfp::kLayerAleAuthRecvAcceptV4);
}

// The condition's value when its data type is its field's documented one at the layer.
std::optional<FakeWfp::Condition> conditionOf(const FWPM_FILTER_CONDITION0& c, const GUID& layer) {
  const FWP_CONDITION_VALUE0& v = c.conditionValue;
  FakeWfp::Condition out{c.fieldKey, c.matchType, 0};
  if (same(c.fieldKey, wfp::kConditionFlags)) {
    if (v.type != FWP_UINT32 || c.matchType != FWP_MATCH_FLAGS_ALL_SET) return std::nullopt;
    out.value = v.uint32;
  } else if (same(c.fieldKey, wfp::kConditionIpLocalInterface)) {
    if (v.type != FWP_UINT64 || v.uint64 == nullptr) return std::nullopt;
    out.value = *v.uint64;
  } else if (same(c.fieldKey, wfp::kConditionIpRemoteAddress)) {
    if (v.type != FWP_UINT32 || !v4Layer(layer)) return std::nullopt;
    out.value = v.uint32;
  } else if (same(c.fieldKey, wfp::kConditionIpProtocol)) {
    if (v.type != FWP_UINT8) return std::nullopt;
    out.value = v.uint8;
  } else if (same(c.fieldKey, wfp::kConditionIpLocalPort) ||
             same(c.fieldKey, wfp::kConditionIpRemotePort)) {
    if (v.type != FWP_UINT16) return std::nullopt;
    out.value = v.uint16;
  } else {
    return std::nullopt;
  }
  if (!same(c.fieldKey, wfp::kConditionFlags) && c.matchType != FWP_MATCH_EQUAL)
    return std::nullopt;
  return out;
}

DWORD checkFilter(const FakeWfp::Objects& o, const FWPM_FILTER0& f) {
  if (!knownLayer(f.layerKey)) return DWORD(FWP_E_LAYER_NOT_FOUND);
  if (!o.sublayer || !same(f.subLayerKey, wfp::kSubLayerKey))
    return DWORD(FWP_E_SUBLAYER_NOT_FOUND);
  if (f.providerKey != nullptr && (!o.provider || !same(*f.providerKey, wfp::kProviderKey))) {
    return DWORD(FWP_E_PROVIDER_NOT_FOUND);
  }
  if ((f.flags & wfp::kFilterFlagPersistent) &&
      (!o.sublayer_persistent || !o.provider_persistent)) {
    return DWORD(FWP_E_LIFETIME_MISMATCH);
  }
  if (f.weight.type != FWP_EMPTY && (f.weight.type != FWP_UINT8 || f.weight.uint8 > 15)) {
    return DWORD(FWP_E_INVALID_WEIGHT);
  }
  if (f.action.type != FWP_ACTION_BLOCK && f.action.type != FWP_ACTION_PERMIT) {
    return DWORD(FWP_E_INVALID_PARAMETER);
  }
  for (const FakeWfp::Filter& existing : o.filters) {
    if (same(existing.key, f.filterKey)) return DWORD(FWP_E_ALREADY_EXISTS);
  }
  return ERROR_SUCCESS;
}

uint64_t fieldOf(const WfpTraffic& t, const GUID& field) {
  if (same(field, wfp::kConditionFlags)) return t.loopback ? FWP_CONDITION_FLAG_IS_LOOPBACK : 0;
  if (same(field, wfp::kConditionIpLocalInterface)) return t.local_interface;
  if (same(field, wfp::kConditionIpRemoteAddress)) return t.remote_v4;
  if (same(field, wfp::kConditionIpProtocol)) return t.protocol;
  if (same(field, wfp::kConditionIpLocalPort)) return t.local_port;
  return t.remote_port;
}

bool holds(const FakeWfp::Filter& f, const WfpTraffic& t) {
  for (const FakeWfp::Condition& c : f.conditions) {
    bool any = false;  // the alternatives on this condition's field
    for (const FakeWfp::Condition& alt : f.conditions) {
      if (!same(alt.field, c.field)) continue;
      const uint64_t v = fieldOf(t, alt.field);
      any = any ||
            (alt.match == FWP_MATCH_FLAGS_ALL_SET ? (v & alt.value) == alt.value : v == alt.value);
    }
    if (!any) return false;
  }
  return true;
}

}  // namespace

void FakeWfp::Reboot() {
  std::erase_if(committed.filters, [](const Filter& f) { return !f.persistent; });
  if (!committed.sublayer_persistent) committed.sublayer = false;
  if (!committed.provider_persistent) committed.provider = false;
  sessions.clear();
  engines_open = 0;
}

bool FakeWfp::Permits(const WfpTraffic& t) const {
  const Filter* decides = nullptr;
  for (const Filter& f : committed.filters) {
    if (!same(f.layer, t.layer) || !holds(f, t)) continue;
    if (decides == nullptr || f.weight > decides->weight) decides = &f;
  }
  return decides == nullptr || decides->permit;
}

std::optional<FakeWfp::Objects>* FakeWfp::session(HANDLE h) {
  const auto i = reinterpret_cast<uintptr_t>(h);
  if (i == 0 || i > sessions.size() || !sessions[i - 1].open) return nullptr;
  return &sessions[i - 1].txn;
}

FakeWfp::Objects* FakeWfp::view(HANDLE h) {
  std::optional<Objects>* s = session(h);
  if (s == nullptr) return nullptr;
  return s->has_value() ? &**s : &committed;
}

// A handle is its session's place in sessions, plus one.
DWORD FakeWfp::open(HANDLE* engine) {
  if (open_rc != ERROR_SUCCESS) return open_rc;
  sessions.emplace_back();
  ++engines_open;
  *engine = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(sessions.size()));
  return ERROR_SUCCESS;
}

DWORD FakeWfp::close(HANDLE h) {
  std::optional<Objects>* s = session(h);
  if (s == nullptr) return ERROR_INVALID_HANDLE;
  s->reset();  // an open transaction is aborted
  sessions[reinterpret_cast<uintptr_t>(h) - 1].open = false;
  --engines_open;
  return ERROR_SUCCESS;
}

DWORD FakeWfp::begin(HANDLE h) {
  std::optional<Objects>* s = session(h);
  if (s == nullptr) return ERROR_INVALID_HANDLE;
  if (s->has_value()) return DWORD(FWP_E_TXN_IN_PROGRESS);
  *s = committed;
  return ERROR_SUCCESS;
}

DWORD FakeWfp::end(HANDLE h, bool commit) {
  std::optional<Objects>* s = session(h);
  if (s == nullptr) return ERROR_INVALID_HANDLE;
  if (!s->has_value()) return DWORD(FWP_E_NO_TXN_IN_PROGRESS);
  if (commit) committed = std::move(**s);
  s->reset();
  return ERROR_SUCCESS;
}

DWORD FakeWfp::addProvider(HANDLE h, const FWPM_PROVIDER0& p) {
  Objects* o = view(h);
  if (o == nullptr) return ERROR_INVALID_HANDLE;
  if (o->provider) return DWORD(FWP_E_ALREADY_EXISTS);
  o->provider = same(p.providerKey, wfp::kProviderKey);
  o->provider_persistent = (p.flags & wfp::kProviderFlagPersistent) != 0;
  return ERROR_SUCCESS;
}

DWORD FakeWfp::addSubLayer(HANDLE h, const FWPM_SUBLAYER0& s) {
  Objects* o = view(h);
  if (o == nullptr) return ERROR_INVALID_HANDLE;
  if (o->sublayer) return DWORD(FWP_E_ALREADY_EXISTS);
  if (s.providerKey != nullptr && !o->provider) return DWORD(FWP_E_PROVIDER_NOT_FOUND);
  const bool persistent = (s.flags & wfp::kSubLayerFlagPersistent) != 0;
  if (persistent && !o->provider_persistent) return DWORD(FWP_E_LIFETIME_MISMATCH);
  o->sublayer = same(s.subLayerKey, wfp::kSubLayerKey);
  o->sublayer_persistent = persistent;
  o->sublayer_weight = s.weight;
  return ERROR_SUCCESS;
}

DWORD FakeWfp::deleteSubLayer(HANDLE h, const GUID& key) {
  Objects* o = view(h);
  if (o == nullptr) return ERROR_INVALID_HANDLE;
  if (!o->sublayer || !same(key, wfp::kSubLayerKey)) return DWORD(FWP_E_SUBLAYER_NOT_FOUND);
  if (!o->filters.empty()) return DWORD(FWP_E_IN_USE);
  o->sublayer = false;
  return ERROR_SUCCESS;
}

DWORD FakeWfp::deleteProvider(HANDLE h, const GUID& key) {
  Objects* o = view(h);
  if (o == nullptr) return ERROR_INVALID_HANDLE;
  if (!o->provider || !same(key, wfp::kProviderKey)) return DWORD(FWP_E_PROVIDER_NOT_FOUND);
  if (o->sublayer) return DWORD(FWP_E_IN_USE);
  o->provider = false;
  return ERROR_SUCCESS;
}

DWORD FakeWfp::addFilter(HANDLE h, const FWPM_FILTER0& f) {
  Objects* o = view(h);
  if (o == nullptr) return ERROR_INVALID_HANDLE;
  if (fail_filter_add_after >= 0 && filter_adds >= fail_filter_add_after) {
    return DWORD(FWP_E_INVALID_PARAMETER);
  }
  ++filter_adds;
  if (const DWORD rc = checkFilter(*o, f); rc != ERROR_SUCCESS) return rc;
  Filter added{f.filterKey,
               Narrow(f.displayData.name == nullptr ? L"" : f.displayData.name),
               f.layerKey,
               (f.flags & wfp::kFilterFlagPersistent) != 0,
               f.weight.type == FWP_UINT8 ? f.weight.uint8 : uint8_t{0},
               f.action.type == FWP_ACTION_PERMIT,
               {}};
  for (UINT32 i = 0; i < f.numFilterConditions; ++i) {
    std::optional<Condition> c = conditionOf(f.filterCondition[i], f.layerKey);
    if (!c) return DWORD(FWP_E_TYPE_MISMATCH);
    added.conditions.push_back(*c);
  }
  o->filters.push_back(std::move(added));
  return ERROR_SUCCESS;
}

DWORD FakeWfp::deleteFilter(HANDLE h, const GUID& key) {
  Objects* o = view(h);
  if (o == nullptr) return ERROR_INVALID_HANDLE;
  const auto gone = std::erase_if(o->filters, [&](const Filter& f) { return same(f.key, key); });
  return gone == 0 ? DWORD(FWP_E_FILTER_NOT_FOUND) : ERROR_SUCCESS;
}

DWORD FakeWfp::getFilter(HANDLE h, const GUID& key, FWPM_FILTER0** out) {
  Objects* o = view(h);
  if (o == nullptr) return ERROR_INVALID_HANDLE;
  for (const Filter& f : o->filters) {
    if (!same(f.key, key)) continue;
    *out = new FWPM_FILTER0{};
    (*out)->filterKey = f.key;
    (*out)->layerKey = f.layer;
    return ERROR_SUCCESS;
  }
  return DWORD(FWP_E_FILTER_NOT_FOUND);
}

std::shared_ptr<const WfpApi> FakeWfp::Api() {
  auto api = std::make_shared<WfpApi>();
  api->FwpmEngineOpen0 = [this](const wchar_t*, UINT32, SEC_WINNT_AUTH_IDENTITY_W*,
                                const FWPM_SESSION0*, HANDLE* engine) { return open(engine); };
  api->FwpmEngineClose0 = [this](HANDLE h) { return close(h); };
  api->FwpmTransactionBegin0 = [this](HANDLE h, UINT32) { return begin(h); };
  api->FwpmTransactionCommit0 = [this](HANDLE h) { return end(h, true); };
  api->FwpmTransactionAbort0 = [this](HANDLE h) { return end(h, false); };
  api->FwpmProviderAdd0 = [this](HANDLE h, const FWPM_PROVIDER0* p, PSECURITY_DESCRIPTOR) {
    return addProvider(h, *p);
  };
  api->FwpmProviderDeleteByKey0 = [this](HANDLE h, const GUID* key) {
    return deleteProvider(h, *key);
  };
  api->FwpmSubLayerAdd0 = [this](HANDLE h, const FWPM_SUBLAYER0* s, PSECURITY_DESCRIPTOR) {
    return addSubLayer(h, *s);
  };
  api->FwpmSubLayerDeleteByKey0 = [this](HANDLE h, const GUID* key) {
    return deleteSubLayer(h, *key);
  };
  api->FwpmFilterAdd0 = [this](HANDLE h, const FWPM_FILTER0* f, PSECURITY_DESCRIPTOR, UINT64*) {
    return addFilter(h, *f);
  };
  api->FwpmFilterDeleteByKey0 = [this](HANDLE h, const GUID* key) { return deleteFilter(h, *key); };
  api->FwpmFilterGetByKey0 = [this](HANDLE h, const GUID* key, FWPM_FILTER0** out) {
    return getFilter(h, *key, out);
  };
  api->FwpmFreeMemory0 = [](void** memory) {
    delete static_cast<FWPM_FILTER0*>(*memory);
    *memory = nullptr;
  };
  return api;
}

}  // namespace brisdal::hostnet::testutil
