#include "service/hello_probe.h"

#include "base/errorf.h"
#include "base/json_value.h"
#include "base/strings.h"
#include "service/hello_channel.h"

namespace brisdal::service {

Error ProbeHello(const std::string& socket_path, std::chrono::milliseconds connect_limit,
                 std::chrono::milliseconds io_limit) {
  Result<std::string> raw =
      ExchangeHelloLine(socket_path, "{\"v\":1,\"type\":\"hello\"}\n", connect_limit, io_limit);
  if (!raw) return raw.error();
  const std::string line(TrimSpace(*raw));
  Result<json::Value> reply = json::Parse(line);
  if (!reply) return Errorf("pipe hello parse: %w (%s)", reply.error(), line);
  if (!reply->IsObject()) return Errorf("pipe hello parse: %w (%s)", Errorf("not a JSON object"), line);
  const json::Value* type = reply->Find("type");
  if (type == nullptr || !type->IsString() || type->AsString().empty()) return Errorf("pipe hello empty type");
  return Error();
}

}  // namespace brisdal::service
