// The service's executables run as child processes by the tests, as the installer and a
// developer run them: standard output and error captured, the exit status returned.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace brisdal::service::testutil {

struct ProcessResult {
  int code = -1;
  std::string out;
  std::string err;
};

// Reads fd to its end and closes it.
inline std::string ReadAll(int fd) {
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return text;
}

// Starts program with args; its standard output and error go to the returned
// descriptors. With own_netns (as root) it runs in a network namespace of its own, so
// the real host network is out of its reach.
inline pid_t Start(const char* program, const std::vector<std::string>& args, int* out_fd,
                   int* err_fd, bool own_netns) {
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (own_netns && ::unshare(CLONE_NEWNET) != 0) ::_exit(126);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    std::vector<char*> argv{const_cast<char*>(program)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program, argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  *out_fd = out[0];
  *err_fd = err[0];
  return pid;
}

inline int WaitExit(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs program to its end; both outputs are expected to be small.
inline ProcessResult RunToEnd(const char* program, const std::vector<std::string>& args) {
  ProcessResult r;
  int out = -1, err = -1;
  const pid_t pid = Start(program, args, &out, &err, false);
  r.err = ReadAll(err);
  r.out = ReadAll(out);
  r.code = WaitExit(pid);
  return r;
}

}  // namespace brisdal::service::testutil
