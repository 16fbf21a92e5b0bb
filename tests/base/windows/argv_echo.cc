// A child for the runner's tests: prints each argument it was given between brackets,
// one a line, as the C runtime parsed them from its command line; "--exit N" exits with
// N and "--wait" sleeps until it is killed.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  // Line feeds as written, not the text mode's CR LF.
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
  if (argc == 3 && std::strcmp(argv[1], "--exit") == 0) return std::atoi(argv[2]);
  if (argc == 2 && std::strcmp(argv[1], "--wait") == 0) {
    std::printf("waiting\n");
    std::fflush(stdout);
    ::Sleep(INFINITE);
  }
  for (int i = 1; i < argc; ++i) std::printf("[%s]\n", argv[i]);
  std::fprintf(stderr, "done\n");
  return 0;
}
