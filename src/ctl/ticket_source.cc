/*
 * Builds the callbacks a ControlClient calls for ticket requests. Both the file and the command
 * path end in nonEmpty, so blank output becomes an error and no empty ticket is sent.
 */
#include "ctl/ticket_source.h"

#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <vector>

#include "base/errorf.h"
#include "base/run.h"
#include "base/strings.h"

namespace brisdal::ctl {
namespace {

const Error kErrEmptyTicket = Error::New("empty ticket");

Result<std::string> nonEmpty(std::string_view ticket) {
  if (ticket.empty()) return Fail(kErrEmptyTicket);
  return std::string(ticket);
}

std::vector<std::string> splitBlanks(const std::string& text) {
  std::istringstream in(text);
  return {std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
}

}  // namespace

Result<std::string> ReadTicketFile(const std::string& path) {
  std::string text;
  if (path == "-") {
    // Reads to the end of the input, not just one line.
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Fail(Errorf("cannot read ticket file %s", path));
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return nonEmpty(TrimSpace(text));
}

TicketSource TicketFromFile(std::string path) {
  return [path = std::move(path)](const ipc::NeedAccessTicket&) { return ReadTicketFile(path); };
}

TicketSource TicketFromCommand(std::string command) {
  // The command is split once, when the source is built. Quotes have no meaning: get "a b" becomes
  // three words, the quote marks kept.
  return [argv = splitBlanks(command)](const ipc::NeedAccessTicket& need) -> Result<std::string> {
    if (argv.empty()) return Fail(Errorf("empty ticket command"));
    std::vector<std::string> args(argv.begin() + 1, argv.end());
    args.push_back(need.DesiredLocationID);
    args.push_back(need.Reason);
    Result<std::string> out = Run(Background(), argv[0], args);
    if (!out) return Fail(out.error());
    std::string_view text = TrimSpace(*out);
    // The first trim removes the final line end, so the last '\n' left stands before the last
    // non-empty line: "note\n abc\n" becomes "note\n abc", then "abc". With no '\n', npos + 1
    // wraps to 0 and the whole text is used.
    return nonEmpty(TrimSpace(text.substr(text.find_last_of('\n') + 1)));
  };
}

}  // namespace brisdal::ctl
