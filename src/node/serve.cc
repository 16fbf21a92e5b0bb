#include "node/serve.h"

#include <signal.h>

#include <cstdio>
#include <filesystem>

#include "base/errorf.h"
#include "diag/log.h"
#include "hostnet/linux/linux_host_network.h"
#include "node/address_pool.h"
#include "node/config.h"
#include "node/node.h"
#include "node/reset_secret.h"
#include "recoverylog/durable_file.h"
#include "tun/linux/linux_tun_device.h"

namespace brisdal::node {
namespace {

// Every event goes to standard error (the journal, under systemd) and, when the
// configuration names one, to a log file rotated and redacted as the service's is.
Error startLog(const std::string& log_file) {
  if (!log_file.empty()) {
    const std::filesystem::path path(log_file);
    auto sink = diag::NewFileSink(path.parent_path(), path.filename().string(),
                                  diag::kDefaultMaxBytes, diag::kDefaultMaxFiles);
    if (!sink) return Errorf("node: log file: %w", sink.error());
    diag::InitDefault(std::move(*sink));
  }
  diag::Default()->SetHook([](const diag::Event& e) {
    const std::string line = e.Format() + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  });
  return Error();
}

// The device is opened first because the address and the MTU are set on the interface by name. The
// gateway takes the network's prefix length, so a /24 network gives the interface a /24 address.
Result<std::shared_ptr<tun::Device>> openDevice(const Settings& settings) {
  auto device = tun::LinuxTunDevice::Open(Background(), {settings.TunName, settings.MTU});
  if (!device) return Fail(device.error());
  auto pool = AddressPool::New(settings.TunnelNetwork);
  if (!pool) return Fail(pool.error());
  hostnet::LinuxHostNetwork host;
  const IPPrefix gateway(pool->Gateway(), pool->Network().Bits());
  Error err = host.SetTunnelAddress(settings.TunName, gateway);
  // Skipped when the address failed, so err holds the first failure.
  if (!err) err = host.SetInterfaceMTU(settings.TunName, settings.MTU);
  if (err) {
    (void)(*device)->Close();
    return Fail(Errorf("node: configure %s: %w", settings.TunName, err));
  }
  return std::shared_ptr<tun::Device>(*device);
}

}  // namespace

Error Serve(const std::string& config_path) {
  if (config_path.empty()) return Error::New("serve: --config is required");
  auto settings = LoadConfig(config_path);
  if (!settings) return settings.error();
  auto secret = LoadOrCreateResetSecret(recoverylog::DirectoryOf(config_path));
  if (!secret) return secret.error();
  settings->ResetSecret = *secret;
  // Before any thread exists, so that every thread inherits the mask and only sigwait
  // takes these signals.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  if (Error err = startLog(settings->LogFile)) return err;

  auto device = openDevice(*settings);
  if (!device) return device.error();
  auto node = Node::Start(std::move(*settings), *device);
  if (!node) return node.error();
  int signal = 0;
  sigwait(&stop_signals, &signal);
  diag::InfoFields("NODE", "stopping", {{"signal", signal == SIGINT ? "SIGINT" : "SIGTERM"}});
  (*node)->Shutdown();
  return Error();
}

}  // namespace brisdal::node
