#include "gatewayd/OutboxFile.h"

#include "gatewayd/TimeText.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace gatewayd {
namespace {

using nlohmann::json;

constexpr int kChunk = 500;

std::string OutboxLine(const OutboxRow& r) {
  const json line = {{"id", r.messageId},
                     {"account", r.accountId},
                     {"to", r.to},
                     {"name", r.name},
                     {"text", r.text},
                     {"parts", r.parts},
                     {"deliveredAt", FormatDateTime(r.deliveredAt)}};
  return line.dump(-1, ' ', false, json::error_handler_t::replace) + '\n';
}

// Cuts what follows the last line end, reading backwards from the end;
// false on an error.
bool CutTornTail(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0)
    return false;
  char buf[4096];
  off_t end = st.st_size;
  while (end > 0) {
    const off_t from = std::max<off_t>(0, end - static_cast<off_t>(sizeof buf));
    const ssize_t n = pread(fd, buf, static_cast<std::size_t>(end - from), from);
    if (n != end - from)
      return false;
    for (ssize_t i = n; i > 0; --i)
      if (buf[i - 1] == '\n')
        return from + i == st.st_size || ftruncate(fd, from + i) == 0;
    end = from;
  }
  return st.st_size == 0 || ftruncate(fd, 0) == 0;
}

// The ids of the whole lines, read line by line (the file may be large);
// the length of the whole lines in keep; false on a read error.
bool IdsOfWholeLines(const std::string& path, std::set<int64_t>& ids, std::size_t& keep) {
  std::ifstream in(path, std::ios::binary);
  keep = 0;
  for (std::string line; std::getline(in, line);) {
    if (in.eof())
      break; // no line end: torn
    keep += line.size() + 1;
    const json doc = json::parse(line, nullptr, false);
    if (doc.is_object() && doc.contains("id") && doc["id"].is_number_integer())
      ids.insert(doc["id"].get<int64_t>());
  }
  return !in.bad();
}

} // namespace

COutboxFile::COutboxFile(std::string path) : path_(std::move(path)) {}

COutboxFile::~COutboxFile() {
  if (fd_ >= 0)
    close(fd_);
}

bool COutboxFile::Open() {
  if (fd_ >= 0)
    close(fd_);
  fd_ = open(path_.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0)
    fd_ = open(path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC); // a device such as /dev/full
  struct stat st {};
  regular_ = fd_ >= 0 && fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
  return fd_ >= 0;
}

void COutboxFile::CatchUp(CGatewayStore& store) {
  if (!Open())
    return Failed(std::strerror(errno));
  if (!CatchUpFromFile(store))
    return Failed(std::strerror(errno));
  if (behind_)
    Recovered();
}

// What the file holds is read from it: a torn last line is cut, and the
// rows it lacks are appended in their order.
bool COutboxFile::CatchUpFromFile(CGatewayStore& store) {
  const int64_t last = store.LastOutboxSeq();
  if (!regular_) {
    synced_ = true;
    writtenSeq_ = last;
    return true;
  }
  struct stat st {};
  std::set<int64_t> ids;
  std::size_t keep = 0;
  if (fstat(fd_, &st) != 0 || !IdsOfWholeLines(path_, ids, keep))
    return false;
  const auto size = static_cast<std::size_t>(st.st_size);
  if (keep < size) {
    if (ftruncate(fd_, static_cast<off_t>(keep)) != 0)
      return false;
    std::cerr << "sendora-gatewayd: cut a torn last line (" << size - keep
              << " bytes) off the outbox file " << path_ << std::endl;
  }
  std::vector<OutboxRow> missing;
  for (const OutboxRow& row : store.Outbox())
    if (ids.count(row.messageId) == 0)
      missing.push_back(row);
  if (!Write(missing))
    return false;
  if (!missing.empty())
    std::cerr << "sendora-gatewayd: " << missing.size()
              << " delivered messages added to the outbox file " << path_ << std::endl;
  synced_ = true;
  writtenSeq_ = last;
  return true;
}

void COutboxFile::Append(const std::vector<OutboxRow>& rows, CGatewayStore& store) {
  if (rows.empty())
    return;
  if (behind_ || fd_ < 0) {
    nextRetry_ = {};
    return Retry(store);
  }
  if (!Write(rows))
    Failed(std::strerror(errno));
}

void COutboxFile::Retry(CGatewayStore& store) {
  if (!behind_ || std::chrono::steady_clock::now() < nextRetry_)
    return;
  nextRetry_ = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  if (!Open())
    return;
  const bool caughtUp = synced_ ? CatchUpFromSeq(store) : CatchUpFromFile(store);
  if (caughtUp)
    Recovered();
}

// The file holds every row up to writtenSeq_, perhaps with a torn line
// after it: that is cut and the rest appended.
bool COutboxFile::CatchUpFromSeq(CGatewayStore& store) {
  if (regular_ && !CutTornTail(fd_))
    return false;
  for (;;) {
    const std::vector<OutboxRow> rows = store.OutboxAfter(writtenSeq_, kChunk);
    if (!Write(rows))
      return false;
    if (rows.size() < kChunk)
      return true;
  }
}

// Whole lines in one write; writtenSeq_ follows the lines that got out
// whole, even when the write stopped half-way.
bool COutboxFile::Write(const std::vector<OutboxRow>& rows) {
  std::string buffer;
  std::vector<std::pair<std::size_t, int64_t>> lineEnds;
  for (const OutboxRow& r : rows) {
    buffer += OutboxLine(r);
    lineEnds.emplace_back(buffer.size(), r.seq);
  }
  std::size_t done = 0;
  bool ok = true;
  while (done < buffer.size()) {
    const ssize_t n = write(fd_, buffer.data() + done, buffer.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  const int error = errno;
  for (const auto& [end, seq] : lineEnds)
    if (end <= done)
      writtenSeq_ = std::max(writtenSeq_, seq);
  errno = ok ? 0 : (error != 0 ? error : EIO);
  return ok;
}

void COutboxFile::Failed(const std::string& what) {
  if (!behind_)
    std::cerr << "sendora-gatewayd: cannot write the outbox file " << path_ << ": " << what
              << "; the messages are in the database and are written to the file when it can "
                 "be written again"
              << std::endl;
  behind_ = true;
  nextRetry_ = std::chrono::steady_clock::now() + std::chrono::seconds(1);
}

void COutboxFile::Recovered() {
  std::cerr << "sendora-gatewayd: the outbox file " << path_ << " is written again" << std::endl;
  behind_ = false;
}

} // namespace gatewayd
