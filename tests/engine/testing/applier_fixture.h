// A NetworkApplier over a fake host with the journal in a fresh directory, and ways to
// look at the journal, the host and the event log.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "diag/log.h"
#include "engine/applier/network_applier.h"
#include "engine/testing/connect_plan.h"
#include "engine/testing/file_faults.h"
#include "hostnet/fake/fake_host_network.h"
#include "hostnet/testing/fake_hosts.h"
#include "recoverylog/journal_file.h"
#include "recoverylog/testing/temp_dir.h"

namespace brisdal::engine::testutil {

class ApplierTest : public ::testing::Test {
 protected:
  void SetUp() override { diag::InitDefault(nullptr); }
  void TearDown() override { ClearFileFaults(); }

  recoverylog::Journal journal() const {
    Result<recoverylog::Journal> j = recoverylog::Read(journal_path_);
    EXPECT_TRUE(j) << j.error().Text();
    return j ? *j : recoverylog::Journal{};
  }
  bool journalExists() const { return std::filesystem::exists(journal_path_); }

  // The ids of the journal's applied changes, in order.
  std::vector<std::string> appliedIDs() const {
    std::vector<std::string> ids;
    for (const recoverylog::Mutation& m :
         journal().Applied.value_or(std::vector<recoverylog::Mutation>{})) {
      ids.push_back(m.ID);
    }
    return ids;
  }

  // The logged events with this name.
  static std::vector<diag::Event> events(const std::string& name) {
    std::vector<diag::Event> found;
    for (const diag::Event& e : diag::Default()->EventRing().Snapshot()) {
      if (e.Event == name) found.push_back(e);
    }
    return found;
  }

  // The host is as captured, apart from the tunnel adapter's own settings.
  void expectHostRestored() const {
    const hostnet::FakeHostState now = host_.State();
    EXPECT_EQ(now, WithTunnelSettingsOf(captured_, now));
  }

  brisdal::testutil::TempDir dir_;
  const std::string journal_path_ = dir_.File("Client/route-journal.json");
  hostnet::FakeHostNetwork host_{hostnet::testutil::PhysicalHostWithTunnel()};
  NetworkApplier applier_{host_, journal_path_};
  const hostnet::FakeHostState captured_ = host_.State();
  Plan plan_ = TunnelPlan(2);
};

}  // namespace brisdal::engine::testutil
