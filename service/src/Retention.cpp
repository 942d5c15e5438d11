// What the service keeps and for how long: the periodic cleanup.
#include "gatewayd/GatewayService.h"

#include "ServiceParts.h"
#include "gatewayd/TimeText.h"

#include <filesystem>
#include <iostream>
#include <sys/stat.h>

namespace gatewayd {
namespace {

namespace fs = std::filesystem;

// An empty end always matches, so a folder with suffix "" has all its files considered.
bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Files of the folder whose name ends with suffix, last written before
// the time; how many went.
int RemoveFilesBefore(const std::string& folder, const std::string& suffix, int64_t before) {
  int removed = 0;
  std::error_code error;
  // If the folder cannot be opened (for instance, it does not exist), error is set and nothing is
  // removed. An error while advancing stops the scan.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string path = it->path().string();
    struct stat st {};
    // lstat does not follow links, so a symbolic link is skipped rather than its target removed.
    // Only regular files written strictly before the cutoff go.
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_mtime >= before ||
        !EndsWith(it->path().filename().string(), suffix))
      continue;
    std::error_code gone;
    // A failed removal is ignored and not counted.
    if (fs::remove(it->path(), gone))
      ++removed;
  }
  return removed;
}

} // namespace

void CGatewayService::CleanUp() {
  const int64_t now = Now();
  // For example, keepMailDays 7 gives 604800 seconds.
  const int64_t mailWindow = config_.keepMailDays * kSecondsPerDay;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    CGatewayStore::Transaction tx(store_);
    // Keys are kept for the longer of the two windows: with a 1-day duplicate window and a 7-day
    // mail window, they are forgotten after 7 days.
    store_.ForgetKeysBefore(now - std::max(config_.duplicateWindow, mailWindow));
    store_.ForgetCodeFailuresBefore(now - kGuessMemory);
    store_.ForgetAccountRequestsBefore(now - kRequestWindow);
    store_.ForgetDeliveredBefore(now - config_.keepDays * kSecondsPerDay);
    store_.ForgetMailsBefore(now - mailWindow);
    // All the forgetting steps share one transaction, and if one throws, Commit is not reached.
    tx.Commit();
  }
  int removed = 0;
  // The files are removed after the lock is released.
  for (const ServiceConfig::MailFolder& folder : config_.mailFolders)
    removed += RemoveFilesBefore(folder.path, folder.suffix, now - mailWindow);
  if (removed > 0)
    std::cerr << "sendora-gatewayd: removed " << removed << " mail files older than "
              << config_.keepMailDays << " days" << std::endl;
}

} // namespace gatewayd
