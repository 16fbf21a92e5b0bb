#include "core/transport/source_limit.h"

#include "base/ip_prefix.h"

namespace brisdal::transport {

// One host is usually given a whole /64; counting its addresses one by one would give
// it 2^64 sources.
constexpr int kIPv6SourceBits = 64;

std::string SourceOf(const IPAddr& addr) {
  if (!addr.IsValid()) return "";
  const IPAddr host = addr.Unmap();
  if (host.Is4()) return host.String();
  return IPPrefix(host, kIPv6SourceBits).Masked().String();
}

std::string SourceOfHostPort(std::string_view host_port) {
  std::string_view host = host_port;
  if (const size_t colon = host.rfind(':'); colon != std::string_view::npos &&
                                            host.find(':') == colon) {
    host = host.substr(0, colon);  // "a.b.c.d:port"
  } else if (!host.empty() && host.front() == '[') {
    const size_t close = host.find(']');
    if (close == std::string_view::npos) return "";
    host = host.substr(1, close - 1);
  }
  auto addr = IPAddr::Parse(host);
  return addr ? SourceOf(*addr) : "";
}

SourceLimit::Admission SourceLimit::Admit(const std::string& source) {
  if (Of(source) >= per_source_ || total_ == 0) return {};
  Admission admission{true, ++next_, std::nullopt};
  if (clients_.size() >= total_) {
    admission.Evicted = clients_.begin()->first;
    Remove(*admission.Evicted);
  }
  ++per_source_count_[source];
  clients_.emplace(admission.Client, source);
  return admission;
}

void SourceLimit::Remove(ID client) {
  const auto it = clients_.find(client);
  if (it == clients_.end()) return;
  const auto count = per_source_count_.find(it->second);
  if (count != per_source_count_.end() && --count->second == 0) per_source_count_.erase(count);
  clients_.erase(it);
}

size_t SourceLimit::Of(const std::string& source) const {
  const auto it = per_source_count_.find(source);
  return it == per_source_count_.end() ? 0 : it->second;
}

}  // namespace brisdal::transport
