/*
 * Lets a second start of the program hand a request for a new SMS or reminder window to the
 * instance already running, over a Unix stream socket in the user's runtime or cache folder. The
 * running instance calls Listen, which binds the socket and starts a thread. That thread accepts
 * one peer at a time, reads one request line and passes it to the handler, then answers "ok\n"
 * once the handler's future reports the window open. A second start calls AskRunningInstance,
 * which checks the socket file's owner and mode, connects without blocking, checks the peer's user
 * id, sends the line and waits for "ok" until its deadline. The destructor wakes the thread
 * through a pipe, joins it and removes the socket file.
 */
#include "app/InstanceChannel.h"

#include "mlog/Log.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace AMX_Sendora {

namespace {

using Clock = std::chrono::steady_clock;

// The two request words; a request line is one of them, optionally followed by a space and a
// startup id, then '\n'.
const char kNewSMS[] = "new-sms";
const char kNewReminder[] = "new-reminder";
// ReadLine refuses a line once more than this many bytes have come without a newline;
// kMaxStartupID bounds the id that may follow the word.
const size_t kMaxLine = 512;
const size_t kMaxStartupID = 256;
// A peer that connected gets this long to send its one line.
const int kPeerMs = 1000;
// The GUI gets this long to open the window before the peer is told nothing.
const int kGuiMs = 2500;

// Time left for poll, clamped at 0 so that a passed deadline makes poll return at once; a negative
// value would make poll wait without limit.
int RemainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Zeroes addr and copies the path with its terminating NUL. A path as long as sun_path or longer
// is refused, because it would leave no room for that NUL, and so is an empty path.
bool FillAddress(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr.sun_path)
    return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// True only when the connected peer's user id, as the kernel reports it through SO_PEERCRED,
// equals this process's effective user id; a failing getsockopt counts as another user.
bool PeerIsMe(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == geteuid();
}

// A socket of this user that nobody else may open.
bool SocketIsMine(const std::string& path) {
  // lstat rather than stat: a symbolic link at the path fails S_ISSOCK, so a link is never
  // followed. The 077 mask rejects any permission bit for group or others.
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == geteuid() &&
         (st.st_mode & 077) == 0;
}

// Reads one line ending in '\n' until the deadline; false on time-out, end
// of data or a line too long.
bool ReadLine(int fd, std::string& line, Clock::time_point deadline) {
  line.clear();
  char buf[128];
  // Tested before each read, so a line can grow past kMaxLine by up to one buffer before it is
  // refused; a newline inside that last chunk still counts.
  while (line.size() <= kMaxLine) {
    pollfd p{fd, POLLIN, 0};
    // Each wait gets only the time left, so the whole line shares one deadline rather than a fresh
    // one per chunk; poll returning 0 is a time-out.
    if (poll(&p, 1, RemainingMs(deadline)) <= 0)
      return false;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    // A signal is retried; a return of 0 means the peer closed before sending a whole line.
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    line.append(buf, static_cast<size_t>(n));
    size_t end = line.find('\n');
    if (end != std::string::npos) {
      // Drops the newline and anything after it in the same chunk, since one connection carries
      // one line.
      line.resize(end);
      return true;
    }
  }
  return false;
}

bool SendAll(int fd, const std::string& text) {
  size_t sent = 0;
  while (sent < text.size()) {
    // MSG_NOSIGNAL makes a peer that already closed give an error return instead of a SIGPIPE,
    // which would end the process.
    ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// Printable ASCII without spaces, up to kMaxStartupID bytes. A space inside the id would break the
// split on the first space, and a newline would end the line early.
bool StartupIDFits(const std::string& id) {
  if (id.size() > kMaxStartupID)
    return false;
  for (unsigned char c : id)
    if (c <= 0x20 || c >= 0x7F)
      return false;
  return true;
}

// Connects without waiting on a full backlog: a stopped listener must not
// hold the caller.
int Connect(const sockaddr_un& addr, Clock::time_point deadline) {
  // Non-blocking, so connect cannot stall on a listener that stopped accepting; the socket stays
  // non-blocking for the rest of the exchange.
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0)
    return -1;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0)
    return fd;
  // A full backlog on a Unix socket gives EAGAIN. For either error, the code waits for the socket
  // to become writable until the deadline, and SO_ERROR then tells whether the connection was
  // made.
  if (errno == EAGAIN || errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    int err = 0;
    socklen_t len = sizeof err;
    if (poll(&p, 1, RemainingMs(deadline)) == 1 &&
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0)
      return fd;
  }
  close(fd);
  return -1;
}

} // namespace

// Takes the first usable folder. XDG_RUNTIME_DIR and XDG_CACHE_HOME count only when they are
// absolute paths, and HOME/.cache comes last. With none of them the path is empty, FillAddress
// refuses it, and no channel is used. The effective user id in the file name keeps the sockets of
// different users apart in a shared folder.
std::string InstanceSocketPath() {
  std::string folder;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/')
    folder = runtime;
  else if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && *cache == '/')
    folder = cache;
  else if (const char* home = std::getenv("HOME"); home && *home)
    folder = std::string(home) + "/.cache";
  else
    return std::string();
  return folder + "/sendora-" + std::to_string(geteuid()) + ".socket";
}

std::string RequestLine(const HandOver& request) {
  // Any request other than NewReminder goes out as new-sms.
  std::string line = request.request == InstanceRequest::NewReminder ? kNewReminder : kNewSMS;
  // An id that StartupIDFits rejects is left out rather than sent, so the request still goes
  // through, only without focus handling.
  if (!request.startupID.empty() && StartupIDFits(request.startupID))
    line += " " + request.startupID;
  return line + "\n";
}

// The inverse of RequestLine. A word without a space is accepted with an empty id, but a space
// must be followed by a valid id, so "new-sms " is refused. request is changed only when true is
// returned.
bool ParseRequestLine(const std::string& line, HandOver& request) {
  const size_t space = line.find(' ');
  const std::string word = line.substr(0, space);
  const std::string id = space == std::string::npos ? std::string() : line.substr(space + 1);
  if (space != std::string::npos && (id.empty() || !StartupIDFits(id)))
    return false;
  if (word == kNewSMS)
    request.request = InstanceRequest::NewSMS;
  else if (word == kNewReminder)
    request.request = InstanceRequest::NewReminder;
  else
    return false;
  request.startupID = id;
  return true;
}

// NoPeer means no socket file or nothing accepted the connection. Refused means the file or its
// listener belongs to another user. Done comes only with an "ok" answer, and NoAnswer covers
// everything else, including a time-out.
HandOverResult AskRunningInstance(const std::string& socketPath, const HandOver& request,
                                  int timeoutMs) {
  MLOG_SCOPE(L"AskRunningInstance");
  // One deadline covers connecting and waiting for the answer, so timeoutMs bounds both together.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  sockaddr_un addr;
  struct stat st;
  if (!FillAddress(socketPath, addr) || lstat(socketPath.c_str(), &st) != 0)
    return HandOverResult::NoPeer;
  if (!SocketIsMine(socketPath)) {
    LOG_WARN(L"The instance socket is not the user's own: not used");
    return HandOverResult::Refused;
  }
  int fd = Connect(addr, deadline);
  if (fd < 0)
    return HandOverResult::NoPeer;
  HandOverResult result = HandOverResult::NoAnswer;
  std::string answer;
  // The file's owner was checked above and the listening process is checked here: who owns the
  // socket file does not show who serves it.
  if (!PeerIsMe(fd)) {
    LOG_WARN(L"The instance socket's listener is another user: not asked");
    result = HandOverResult::Refused;
  } else if (SendAll(fd, RequestLine(request)) && ReadLine(fd, answer, deadline) &&
             answer == "ok") {
    result = HandOverResult::Done;
  }
  close(fd);
  return result;
}

CInstanceChannel::CInstanceChannel(std::string socketPath, Handler handler)
    : path_(std::move(socketPath)), handler_(std::move(handler)) {}

// Setting stopping_ alone would not wake a poll that waits without a time-out; the byte on the
// pipe does, and Serve returns once it sees it.
CInstanceChannel::~CInstanceChannel() {
  if (thread_.joinable()) {
    stopping_ = true;
    const char stop = 0;
    (void)!write(stopPipe_[1], &stop, 1);
    thread_.join();
  }
  // Closed only after the join, because the thread polls the pipe's read end until it returns.
  for (int fd : {stopPipe_[0], stopPipe_[1]})
    if (fd >= 0)
      close(fd);
  if (listenFd_ >= 0) {
    close(listenFd_);
    // Only a socket that is still ours: a later instance may have its own there.
    struct stat st;
    if (lstat(path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == geteuid())
      unlink(path_.c_str());
  }
}

bool CInstanceChannel::Listen() {
  MLOG_SCOPE(L"CInstanceChannel::Listen");
  sockaddr_un addr;
  if (!FillAddress(path_, addr)) {
    LOG_WARN(L"No instance socket: the path is empty or too long");
    return false;
  }
  // The caller holds the single-instance lock: a socket there was left by an
  // instance that ended without removing it.
  struct stat st;
  if (lstat(path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
    unlink(path_.c_str());
  listenFd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0 || pipe2(stopPipe_, O_CLOEXEC) != 0)
    return false;
  // The chmod right after bind leaves only the owner able to connect, and SocketIsMine on the
  // asking side demands exactly that; without it a second start would get Refused.
  if (bind(listenFd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      chmod(path_.c_str(), 0600) != 0 || listen(listenFd_, 8) != 0) {
    LOG_WARN(L"No instance socket: " << std::strerror(errno));
    close(listenFd_);
    listenFd_ = -1;
    return false;
  }
  // Started last, so the destructor's joinable test also tells whether the pipe exists to be
  // written to.
  thread_ = std::thread([this] { Serve(); });
  return true;
}

// Serves one peer at a time on the channel's thread: a slow peer holds up the next for up to
// kPeerMs to read its line plus kGuiMs to wait for the window.
void CInstanceChannel::Serve() {
  while (!stopping_) {
    pollfd p[2] = {{listenFd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    // EINTR goes round again; any other poll error ends the thread, and from then on no request is
    // served.
    if (poll(p, 2, -1) < 0 && errno != EINTR)
      return;
    // Any event on the pipe, whether data or a hang-up, stops the thread before another peer is
    // accepted.
    if (p[1].revents != 0)
      return;
    if ((p[0].revents & POLLIN) == 0)
      continue;
    int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
      continue;
    ServeOne(fd);
    close(fd);
  }
}

// The channel's thread: it logs without a scope, which is the GUI thread's.
void CInstanceChannel::ServeOne(int fd) {
  if (!PeerIsMe(fd)) {
    LOG_WARN(L"Request from another user refused");
    return;
  }
  std::string line;
  HandOver request;
  if (!ReadLine(fd, line, Clock::now() + std::chrono::milliseconds(kPeerMs)) ||
      !ParseRequestLine(line, request)) {
    LOG_WARN(L"Unknown or incomplete request refused");
    return;
  }
  // handler_ is called on the channel's thread; the GUI side answers through the returned future.
  std::future<bool> opened = handler_(request);
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kGuiMs);
  // Waits in 50 ms steps rather than one wait of kGuiMs, so a destructor that sets stopping_ ends
  // the wait within about 50 ms. With no "ok" sent, the asking side gets NoAnswer.
  while (!stopping_ && Clock::now() < deadline) {
    if (opened.wait_for(std::chrono::milliseconds(50)) == std::future_status::ready) {
      try {
        // A future that yields false sends nothing, which the peer also reads as NoAnswer.
        if (opened.get())
          SendAll(fd, "ok\n");
      } catch (const std::future_error&) {
        // The program ended before it opened the window.
      }
      return;
    }
  }
  LOG_WARN(L"The window was not opened in time");
}

} // namespace AMX_Sendora
