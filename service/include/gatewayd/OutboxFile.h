// outbox.jsonl: the outbox of the database as JSON lines, one per
// delivered message, in the order the rows entered the database. The
// database is the record; the file is derived from it. Lines are appended
// after the commit, so a crash may leave the file behind the database or
// with a torn last line: at start-up the torn line is cut and the rows the
// file lacks are appended. A write that fails is logged once and tried
// again (the file reopened) until the file is in step again; nothing
// accepted is ever missing from it once it can be written.
//
//   COutboxFile file("/var/lib/gw/outbox.jsonl");
//   file.CatchUp(store);           // at start-up
//   file.Append(rows, store);      // after each commit that delivered rows
//   file.Retry(store);             // now and then: catches up when behind
//
// Not thread-safe: the service calls it under its own mutex.
#pragma once

#include "gatewayd/GatewayStore.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace gatewayd {

class COutboxFile {
public:
  explicit COutboxFile(std::string path);
  ~COutboxFile();
  COutboxFile(const COutboxFile&) = delete;
  COutboxFile& operator=(const COutboxFile&) = delete;

  void CatchUp(CGatewayStore& store);
  void Append(const std::vector<OutboxRow>& rows, CGatewayStore& store);
  // Does nothing unless an earlier write failed; tries at most once a second.
  void Retry(CGatewayStore& store);

private:
  bool Open();
  bool CatchUpFromFile(CGatewayStore& store);
  bool CatchUpFromSeq(CGatewayStore& store);
  bool Write(const std::vector<OutboxRow>& rows);
  void Failed(const std::string& what);
  void Recovered();

  std::string path_;
  int fd_ = -1;
  bool regular_ = true; // a device (/dev/null) is neither read nor cut
  // The file holds every row up to writtenSeq_; false while what the file
  // holds is unknown (it could not be read).
  bool synced_ = false;
  int64_t writtenSeq_ = 0;
  bool behind_ = false;
  std::chrono::steady_clock::time_point nextRetry_{};
};

} // namespace gatewayd
