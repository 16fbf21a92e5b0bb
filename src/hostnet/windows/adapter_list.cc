#include "hostnet/windows/adapter_list.h"

#include "base/errorf.h"
#include "base/windows/wide.h"
#include "base/windows/win_error.h"

namespace brisdal::hostnet {
namespace {

std::string textOf(const wchar_t* text) { return text == nullptr ? std::string() : Narrow(text); }

std::vector<AdapterInfo> adaptersIn(const IP_ADAPTER_ADDRESSES* first) {
  std::vector<AdapterInfo> adapters;
  for (const IP_ADAPTER_ADDRESSES* a = first; a != nullptr; a = a->Next) {
    adapters.push_back(AdapterInfo{.InterfaceIndex = a->IfIndex,
                                   .InterfaceLUID = a->Luid.Value,
                                   .OperStatus = static_cast<uint32_t>(a->OperStatus),
                                   .IfType = a->IfType,
                                   .FriendlyName = textOf(a->FriendlyName),
                                   .Description = textOf(a->Description)});
  }
  return adapters;
}

}  // namespace

Result<std::vector<AdapterInfo>> ReadAdapters(const IpHelper& api) {
  ULONG size = kAdapterListFirstSize;
  for (int call = 1;; ++call) {
    // 8-byte words: the records in the buffer need that alignment.
    std::vector<uint64_t> buffer((size + 7) / 8);
    auto* first = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data());
    const ULONG rc = api.GetAdaptersAddresses(AF_UNSPEC, kAdapterListFlags, nullptr, first, &size);
    if (rc == NO_ERROR) return adaptersIn(first);
    if (rc != ERROR_BUFFER_OVERFLOW) {
      return Fail(Errorf("winnet: GetAdaptersAddresses: %w", MakeWinError(rc)));
    }
    if (call == kAdapterListCalls) {
      return Fail(Error::New("winnet: GetAdaptersAddresses: buffer overflow"));
    }
    if (size == 0) return Fail(Error::New("winnet: GetAdaptersAddresses: empty size"));
  }
}

}  // namespace brisdal::hostnet
