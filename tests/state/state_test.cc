/*
 * Fixes the display text of each state by its number.
 */
#include "state/state.h"

#include <gtest/gtest.h>

#include <string>

namespace brisdal::state {
namespace {

TEST(State, DisplayNames) {
  const struct {
    // A plain number, so renumbering the enum fails here. 2, 3 and 4 share one text; 13 and -1
    // have no name and show their number.
    int value;
    std::string want;
  } cases[] = {
      {0, "Disconnected"},       {1, "Validating"},      {2, "Preparing"},
      {3, "Preparing"},          {4, "Preparing"},       {5, "ConnectingTransport"},
      {6, "Authenticating"},     {7, "WaitingForConfig"}, {8, "ConfiguringTunnel"},
      {9, "Connected"},          {10, "Reconnecting"},   {11, "Disconnecting"},
      {12, "Error"},             {13, "State(13)"},      {-1, "State(-1)"},
  };
  for (const auto& c : cases) EXPECT_EQ(String(static_cast<State>(c.value)), c.want) << c.value;
}

}  // namespace
}  // namespace brisdal::state
