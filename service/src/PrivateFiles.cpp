#include "gatewayd/PrivateFiles.h"

#include <filesystem>
#include <sys/stat.h>

namespace gatewayd {
namespace {

namespace fs = std::filesystem;

// Owner's bits only; a path that is no file or folder (a device such as
// /dev/null given as outbox) is left alone.
void Tighten(const std::string& path) {
  struct stat st {};
  if (path.empty() || lstat(path.c_str(), &st) != 0)
    return;
  if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))
    chmod(path.c_str(), st.st_mode & S_IRWXU);
}

} // namespace

void MakePrivate(const Options& o) {
  for (const std::string& file : {o.db, o.db + "-wal", o.db + "-shm", o.outbox, o.logFile})
    Tighten(file);
  Tighten(o.mailDir);
  std::error_code error;
  for (fs::directory_iterator it(o.mailDir, error), end; !error && it != end; it.increment(error))
    Tighten(it->path().string());
}

} // namespace gatewayd
