/*
 * Checks a ticket source that runs an external command, using a throwaway shell script that echoes
 * its two arguments back inside the ticket.
 */
#include "ctl/ticket_source.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace brisdal::ctl {
namespace {

TEST(TicketSourceTest, CommandGetsLocationAndReasonAndItsLastLineIsTheTicket) {
  std::string dir = (std::filesystem::temp_directory_path() / "brisdal-ctl-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so dir names the real directory only after this
  // call.
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  const std::string script = dir + "/issue-ticket";
  // The stderr line must stay out of the ticket. The stream closes here, since a script still open
  // for writing may fail to execute.
  std::ofstream(script) << "#!/bin/sh\necho 'renewing...' >&2\necho \"ticket-$1-$2\"\n";
  ::chmod(script.c_str(), 0755);

  const ipc::NeedAccessTicket need{.Env = {}, .RequestID = "r", .DesiredLocationID = "de-fra",
                                   .Reason = "session_lost", .State = "Reconnecting"};
  Result<std::string> ticket = TicketFromCommand(script)(need);
  ASSERT_TRUE(ticket) << ticket.error().Text();
  EXPECT_EQ(*ticket, "ticket-de-fra-session_lost");

  // A command that prints nothing, or fails, gives no ticket.
  EXPECT_FALSE(TicketFromCommand("/bin/true")(need));
  EXPECT_FALSE(TicketFromCommand("/bin/false")(need));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace brisdal::ctl
