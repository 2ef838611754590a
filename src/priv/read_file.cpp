// The copy's half: read a protected file from the descriptor the supervisor
// handed over, or from its path when there is no supervisor.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "helpers/format.hpp"
#include "log/log.hpp"
#include "priv/priv.hpp"
#include "priv/process.hpp"

namespace apigw::priv {
namespace {

// Reads from the descriptor's current offset to end of file and leaves closing to the caller. The
// parameter descriptor serves only the error text; the reads go to fd.
Result<std::string> ReadAll(int fd, const std::string& path, int descriptor) {
  std::string out;
  char buf[8192];
  while (true) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n == 0) return out;
    if (n < 0) {
      // An interrupted read is retried, and what was collected so far is kept.
      if (errno == EINTR) continue;
      const Error cause(Sprintf("read %s: %s", path, ErrnoText(errno)));
      return Fail(Errorf("read error: file name=%s, file descriptor=%d, error=%w", path, descriptor, cause));
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace

Result<std::string> ReadFile(const std::string& path, int descriptor) {
  log::DebugSync("Opening file: %s", path);
  // getenv needs a terminated string, which a string_view does not promise, hence the copy. Only
  // the exact text "true" selects the descriptor; any other value falls through to the path.
  const char* marker = std::getenv(std::string(kFDReadEnv).c_str());
  if (marker != nullptr && std::string_view(marker) == "true") {
    log::DebugSync("opening file %s from FD:%d", path, descriptor);
    return ReadAll(descriptor, path, descriptor);
  }
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const Error cause(Sprintf("open %s: %s", path, ErrnoText(errno)));
    return Fail(Errorf("could not open file %s: %w", path, cause));
  }
  auto data = ReadAll(fd, path, descriptor);
  close(fd);
  return data;
}

}  // namespace apigw::priv
