// A control connection whose other end says the fuzzer's bytes, in reads of up to 4 KiB,
// then ends; what is written to it is dropped.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "ipc/control_conn.h"

class ScriptedConn final : public brisdal::ipc::ControlConn {
 public:
  explicit ScriptedConn(std::string_view said) : said_(said) {}

  brisdal::Result<size_t> Read(std::span<uint8_t> buf) override {
    const size_t n = std::min({buf.size(), said_.size(), size_t{4096}});
    std::copy_n(said_.begin(), n, buf.begin());
    said_.remove_prefix(n);
    return n;
  }
  brisdal::Error Write(std::string_view) override { return brisdal::Error(); }
  void Shutdown() override { said_ = {}; }
  std::string Peer() const override { return "uid=1000"; }

 private:
  std::string_view said_;
};
