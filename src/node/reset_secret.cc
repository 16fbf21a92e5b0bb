#include "node/reset_secret.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "base/encoding.h"
#include "base/errorf.h"
#include "base/path_error.h"
#include "base/random.h"
#include "base/strings.h"
#include "core/keys/wipe.h"
#include "recoverylog/durable_file.h"

namespace brisdal::node {
namespace {

using transport::quic::ResetSecret;

constexpr mode_t kSecretMode = 0600;

void wipeText(std::string& text) {
  keys::Wipe({reinterpret_cast<uint8_t*>(text.data()), text.size()});
}

// Opened without following a link and checked on the descriptor, so that what is
// checked is what is read.
Result<std::string> readChecked(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP) return Fail(Errorf("%s is a symbolic link", path));
    return Fail(MakePathError("open", path, errno));
  }
  struct stat st {};
  Error err;
  if (::fstat(fd, &st) != 0) {
    err = MakePathError("stat", path, errno);
  } else if (!S_ISREG(st.st_mode)) {
    err = Errorf("%s is not a regular file", path);
  } else if ((st.st_mode & 077) != 0) {
    err = Errorf("%s has mode %s, want 0600", path, fmt::format("{:04o}", st.st_mode & 07777));
  }
  std::string text;
  char buf[256];
  for (ssize_t n; !err && (n = ::read(fd, buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = MakePathError("read", path, errno);
    if (n > 0) text.append(buf, static_cast<size_t>(n));
  }
  keys::Wipe({reinterpret_cast<uint8_t*>(buf), sizeof buf});
  ::close(fd);
  if (err) {
    wipeText(text);
    return Fail(err);
  }
  return text;
}

Result<ResetSecret> decode(std::string text, const std::string& path) {
  auto bytes = Base64Decode(TrimSpace(text));
  wipeText(text);
  if (!bytes) return Fail(Errorf("%s: %w", path, bytes.error()));
  if (bytes->size() != ResetSecret().size()) {
    const size_t got = bytes->size();
    keys::Wipe(*bytes);
    return Fail(Errorf("%s: want %d bytes, got %d", path, ResetSecret().size(), got));
  }
  ResetSecret secret{};
  std::copy(bytes->begin(), bytes->end(), secret.begin());
  keys::Wipe(*bytes);
  return secret;
}

Result<ResetSecret> create(const std::string& path) {
  ResetSecret secret{};
  if (Error err = RandomFill(secret)) return Fail(err);
  std::string text = Base64Encode(secret) + "\n";
  Error err = recoverylog::ReplaceFile(path, text, kSecretMode);
  wipeText(text);
  if (err) {
    keys::Wipe(secret);
    return Fail(err);
  }
  return secret;
}

Result<ResetSecret> loadOrCreate(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return create(path);
    return Fail(MakePathError("stat", path, errno));
  }
  auto text = readChecked(path);
  if (!text) return Fail(text.error());
  return decode(std::move(*text), path);
}

}  // namespace

Result<ResetSecret> LoadOrCreateResetSecret(const std::string& config_dir) {
  auto secret = loadOrCreate(config_dir + "/" + kResetSecretFile);
  if (!secret) return Fail(Errorf("node: reset secret: %w", secret.error()));
  return secret;
}

}  // namespace brisdal::node
