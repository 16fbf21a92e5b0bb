// A control pipe client in a process of its own: sends its second argument as one line
// to the pipe named by its first and prints the line it gets back, without its line feed.
#include <cstdio>
#include <memory>
#include <string>

#include "ipc/control_listener.h"
#include "ipc/line_reader.h"

int main(int argc, char** argv) {
  using namespace brisdal;
  if (argc != 3) {
    std::fprintf(stderr, "usage: ipc_pipe_peer <pipe> <line>\n");
    return 2;
  }
  Result<std::unique_ptr<ipc::ControlConn>> conn = ipc::DialControl(argv[1]);
  if (!conn) {
    std::fprintf(stderr, "%s\n", conn.error().Text().c_str());
    return 1;
  }
  if (Error err = (*conn)->Write(std::string(argv[2]) + "\n")) {
    std::fprintf(stderr, "%s\n", err.Text().c_str());
    return 1;
  }
  ipc::LineReader reader(**conn);
  Result<std::string> line = reader.ReadLine();
  if (!line) {
    std::fprintf(stderr, "%s\n", line.error().Text().c_str());
    return 1;
  }
  std::fputs(line->c_str(), stdout);  // no line feed, which text mode would widen
  return 0;
}
