#include "base/run_captured.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <utility>

#include "base/errno_text.h"
#include "base/errorf.h"
#include "base/owned_fd.h"

namespace brisdal {

namespace {

// A system text (a signal name) in the lower-case form the engine's other texts use.
std::string LowerFirst(std::string text) {
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = char(text[0] - 'A' + 'a');
  return text;
}

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

std::string SearchPath() {
  if (const char* path = std::getenv("PATH")) return path;
  std::string fallback(::confstr(_CS_PATH, nullptr, 0), '\0');
  ::confstr(_CS_PATH, fallback.data(), fallback.size());
  fallback.pop_back();  // the terminating NUL confstr wrote
  return fallback;
}

Result<std::string> LookPath(const std::string& program, const std::string& path) {
  if (program.find('/') != std::string::npos) return program;
  size_t begin = 0;
  while (begin <= path.size()) {
    size_t end = path.find(':', begin);
    if (end == std::string::npos) end = path.size();
    const std::string dir = path.substr(begin, end - begin);
    begin = end + 1;
    if (dir.empty() || dir[0] != '/') continue;  // never the working directory
    std::string candidate = dir + "/" + program;
    if (IsExecutableFile(candidate)) return candidate;
  }
  return Fail(Errorf("exec: %q: %w", program, kExecNotFound));
}

// A null-terminated array of C strings pointing into texts.
std::vector<char*> CStrings(const std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (const std::string& t : texts) out.push_back(const_cast<char*>(t.c_str()));
  out.push_back(nullptr);
  return out;
}

// Starts path with argv[0] = program, stdin from /dev/null and stdout and stderr on
// output_fd, in env (this process's environment when absent).
Result<pid_t> Spawn(const std::string& path, const std::string& program,
                    const std::vector<std::string>& args,
                    const std::optional<std::vector<std::string>>& env, int output_fd) {
  std::vector<std::string> argv_texts{program};
  argv_texts.insert(argv_texts.end(), args.begin(), args.end());
  std::vector<char*> argv = CStrings(argv_texts);
  std::vector<char*> envp = env ? CStrings(*env) : std::vector<char*>{};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, output_fd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output_fd, STDERR_FILENO);

  // Dispositions and mask are reset: an ignored SIGPIPE or a blocked signal in this
  // process must not change how the child behaves.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(),
                               env ? envp.data() : environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return Fail(Errorf("fork/exec %s: %s", path, ErrnoText(rc)));
  return pid;
}

// Kills the child on cancellation, but never once it is reaped: its pid may then belong
// to an unrelated process.
class Killer {
 public:
  explicit Killer(pid_t pid) : pid_(pid) {}

  void Kill() {
    std::lock_guard<std::mutex> lock(mu_);
    if (reaped_) return;
    ::kill(pid_, SIGKILL);
    killed_ = true;
  }

  // Waits for the child to end and reaps it; returns its wait status.
  Result<int> Reap() {
    siginfo_t info{};
    int rc;
    // Wait without reaping, so that Kill stays safe until reaped_ is set.
    do rc = ::waitid(P_PID, pid_, &info, WEXITED | WNOWAIT);
    while (rc < 0 && errno == EINTR);
    const int wait_errno = errno;
    {
      std::lock_guard<std::mutex> lock(mu_);
      reaped_ = true;
    }
    if (rc < 0) return Fail(ErrnoError("wait", wait_errno));
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
      if (errno != EINTR) return Fail(ErrnoError("wait", errno));
    }
    return status;
  }

  bool Killed() {
    std::lock_guard<std::mutex> lock(mu_);
    return killed_;
  }

 private:
  const pid_t pid_;
  std::mutex mu_;
  bool reaped_ = false;  // guarded by mu_
  bool killed_ = false;  // guarded by mu_
};

// Appends everything read from fd to out until end of file or until wake is signalled.
Error ReadUntilEnd(int fd, int wake, std::string* out) {
  char buf[16384];
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return ErrnoError("poll", errno);
    }
    // Cancelled: the child is killed; descendants may keep the pipe open, so stop here.
    if (fds[1].revents != 0) return {};
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out->append(buf, size_t(n));
    } else if (n == 0) {
      return {};
    } else if (errno != EINTR && errno != EAGAIN) {
      return ErrnoError("read", errno);
    }
  }
}

Error StatusError(int status) {
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return {};
    return MakeError<ExitError>(WEXITSTATUS(status), 0);
  }
  return MakeError<ExitError>(-1, WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

}  // namespace

Error RunCaptured(const Context& ctx, const std::string& program,
                  const std::vector<std::string>& args, const RunOptions& options,
                  std::string* output) {
  if (Error err = ctx.Err()) return err;
  Result<std::string> path = LookPath(program, options.SearchPath.value_or(SearchPath()));
  if (!path) return path.error();

  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) < 0) return ErrnoError("pipe", errno);
  OwnedFd read_end(pipe_fds[0]);
  OwnedFd write_end(pipe_fds[1]);
  OwnedFd wake(::eventfd(0, EFD_CLOEXEC));
  if (wake.Get() < 0) return ErrnoError("eventfd", errno);

  Result<pid_t> pid = Spawn(*path, program, args, options.Env, write_end.Get());
  // Only the child may hold the write end now, or end of file would never come.
  write_end.Reset();
  if (!pid) return pid.error();

  Killer killer(*pid);
  ContextCallback on_done = ctx.OnDone([&killer, &wake] {
    killer.Kill();
    (void)::eventfd_write(wake.Get(), 1);
  });
  Error read_err = ReadUntilEnd(read_end.Get(), wake.Get(), output);
  if (read_err) killer.Kill();
  Result<int> status = killer.Reap();
  on_done.Reset();

  if (killer.Killed() && ctx.Err()) return ctx.Err();
  if (read_err) return read_err;
  if (!status) return status.error();
  return StatusError(*status);
}

std::string ExitError::Text() const {
  if (signal_ == 0) return Sprintf("exit status %d", exit_code_);
  const char* name = sigdescr_np(signal_);
  return "signal: " + (name ? LowerFirst(name) : Sprintf("%d", signal_));
}

}  // namespace brisdal
