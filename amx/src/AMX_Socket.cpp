/*
 * Plain and TLS client connections over IPv4 TCP, in which the descriptor is nonblocking and every
 * wait is a poll with a timeout in milliseconds. Socket owns the descriptor: it resolves,
 * connects, sends and receives, and reports failures as logged exceptions carrying the system
 * error text. SSLSocket binds an OpenSSL SSL object to a Socket's descriptor through AttachTls,
 * after which Handshake must succeed before Send or Receive. OpenSSL's want-read and want-write
 * answers become waits on the underlying socket. Failures carry the drained OpenSSL error queue.
 */
#include "amx/AMX_Socket.h"

#include "amx/AMXException.h"
#include "amx/AMX_Convert.h"
#include "amx/AMX_FileUtilites.h"
#include "mlog/Log.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>

using AMX::Convert::Narrow2Wide;
using AMX::Convert::UTF82Wide;

namespace AMX {
namespace Net {

namespace {

// Returns true for any reported event, including error or hang-up, so the caller's next call finds
// out which. A negative ms means a single check with no waiting. After EINTR the poll restarts
// with the full ms.
bool Poll(int handle, short events, int ms) {
  pollfd p{handle, events, 0};
  for (;;) {
    const int n = ::poll(&p, 1, ms < 0 ? 0 : ms);
    if (n > 0)
      return true;
    if (n == 0)
      return false;
    if (errno != EINTR)
      Socket::Throw(errno);
  }
}

// A numeric address is taken as is. Otherwise getaddrinfo looks up IPv4 stream addresses, and only
// the first result is used. For EAI_SYSTEM the raised code is errno; otherwise it is the
// getaddrinfo code.
in_addr Resolve(const std::string& host) {
  in_addr address{};
  // inet_aton takes every form inet_addr does, without its ambiguity about
  // 255.255.255.255.
  if (::inet_aton(host.c_str(), &address))
    return address;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (rc != 0) {
    const int code = rc == EAI_SYSTEM ? errno : rc;
    const std::wstring text = rc == EAI_SYSTEM ? AMX::Utilites::GetSystemErrorText(code)
                                               : Narrow2Wide(::gai_strerror(rc));
    LOG_DEBUG(L"host<" << UTF82Wide(host) << L"> ");
    AMX_RAISE_LOGGED(text, code);
  }
  address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
  ::freeaddrinfo(found);
  return address;
}

// OpenSSL writes with write(), which raises SIGPIPE when the peer has gone.
// Blocking it on this thread for the call, and taking back a signal the call
// raised, keeps the program alive without touching the process's handlers.
class SigpipeBlock {
public:
  // Records whether SIGPIPE was already pending, so the destructor only consumes one raised while
  // the block was held.
  SigpipeBlock() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    wasPending_ = sigismember(&pending, SIGPIPE) == 1;
    blocked_ = pthread_sigmask(SIG_BLOCK, &pipe_, &old_) == 0;
  }
  ~SigpipeBlock() {
    if (!blocked_)
      return;
    sigset_t pending;
    sigpending(&pending);
    // The zero timeout consumes the pending signal without waiting. It must happen before the old
    // mask returns, or unblocking would deliver it.
    if (!wasPending_ && sigismember(&pending, SIGPIPE) == 1) {
      const timespec zero{0, 0};
      sigtimedwait(&pipe_, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;

private:
  sigset_t pipe_;
  sigset_t old_;
  bool wasPending_ = false;
  bool blocked_ = false;
};

// A passed deadline gives 0, so Poll checks once instead of waiting. For example, 5 ms past the
// deadline yields 0.
int RemainingMs(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

} // namespace

// --- Socket ----------------------------------------------------------------

Socket::~Socket() {
  Close();
}

// The moved-from socket keeps -1, so its destructor's Close does nothing.
Socket::Socket(Socket&& other) noexcept : handle_(other.handle_) {
  other.handle_ = -1;
}

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

// Any earlier descriptor is closed first. Nonblocking mode is why connect answers EINPROGRESS and
// send and recv answer EAGAIN.
void Socket::Create() {
  Close();
  handle_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (handle_ == -1)
    Throw(errno);
  // The dialogue is small writes, some back to back (header, body, end of
  // data): without this each waits for the server's delayed acknowledgement.
  const int on = 1;
  ::setsockopt(handle_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

void Socket::Close() {
  if (handle_ == -1)
    return;
  ::close(handle_);
  handle_ = -1;
}

// Resolves before touching the descriptor and creates one only if none is open. Writability alone
// also signals a failed connect, so SO_ERROR decides the outcome.
void Socket::Connect(const std::string& host, int port, int timeoutMs) {
  LOG_DEBUG(LVN(L"host", UTF82Wide(host)) << LV(port) << LV(timeoutMs));
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(static_cast<uint16_t>(port));
  peer.sin_addr = Resolve(host);
  if (handle_ == -1)
    Create();
  if (::connect(handle_, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0)
    return;
  if (errno != EINPROGRESS)
    Throw(errno);
  if (!Poll(handle_, POLLOUT, timeoutMs))
    Throw(ETIMEDOUT);
  int error = 0;
  socklen_t size = sizeof error;
  if (::getsockopt(handle_, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
    Throw(errno);
  if (error != 0)
    Throw(error);
}

bool Socket::WaitReadable(int ms) const {
  return Poll(handle_, POLLIN, ms);
}

bool Socket::WaitWritable(int ms) const {
  return Poll(handle_, POLLOUT, ms);
}

// The address actually connected to, not the name dialled: a name that
// resolves elsewhere does not count as this machine.
bool Socket::PeerIsLoopback() const {
  sockaddr_in peer{};
  socklen_t size = sizeof peer;
  if (handle_ == -1 || ::getpeername(handle_, reinterpret_cast<sockaddr*>(&peer), &size) != 0 ||
      peer.sin_family != AF_INET)
    return false;
  return (ntohl(peer.sin_addr.s_addr) >> 24) == 127;
}

// Loops until every byte is out; empty data makes no call. MSG_NOSIGNAL keeps a closed peer from
// raising SIGPIPE. Each wait gets the full timeoutMs afresh, so the whole send may take longer.
void Socket::Send(const std::string& data, int timeoutMs) {
  size_t sent = 0;
  while (sent < data.size()) {
    const ssize_t n = ::send(handle_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n >= 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (errno == EINTR)
      continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK)
      Throw(errno);
    if (!WaitWritable(timeoutMs))
      Throw(ETIMEDOUT);
  }
}

// A single read. It returns the bytes, or end of stream on an orderly close, or an empty result
// when nothing is there yet; the caller then waits with WaitReadable.
ReadResult Socket::Receive(char* buffer, size_t size) {
  for (;;) {
    const ssize_t n = ::recv(handle_, buffer, size, 0);
    if (n > 0)
      return {static_cast<size_t>(n), false};
    if (n == 0)
      return {0, true};
    if (errno == EAGAIN || errno == EWOULDBLOCK)
      return {};
    if (errno != EINTR)
      Throw(errno);
  }
}

// A code of 0 means the errno current at the call.
void Socket::Throw(int code) {
  if (code == 0)
    code = errno;
  LOG_DEBUG(LV(code));
  AMX_RAISE_LOGGED(AMX::Utilites::GetSystemErrorText(code), code);
}

// --- SSLSocket -------------------------------------------------------------

SSLSocket::SSLSocket() {
  InitTlsLibrary();
}

// The TLS close notify is attempted while the descriptor is still open.
SSLSocket::~SSLSocket() {
  ReleaseTls();
  socket_.Close();
}

// The SSL object gets a freshly created, unconnected socket.
bool SSLSocket::AttachTls(SSL_CTX* context) {
  Socket fresh;
  fresh.Create();
  return AttachTls(context, std::move(fresh));
}

// SSL_new runs first, so its failure leaves the current TLS object and socket in place. The
// previous TLS object is released before the new one is stored.
bool SSLSocket::AttachTls(SSL_CTX* context, Socket&& connected) {
  SSL* tls = ::SSL_new(context);
  if (!tls)
    return false;
  ReleaseTls();
  tls_ = tls;
  socket_ = std::move(connected);
  if (::SSL_set_fd(tls_, socket_.Handle()) != 1) {
    socket_.Close();
    return false;
  }
  return true;
}

// SSL_shutdown returns 0 while the peer's close notify is outstanding. Any other answer, done or
// failed, ends the attempts. Clearing the error queue afterwards keeps these errors from being
// reported by a later call.
void SSLSocket::ReleaseTls() {
  if (!tls_)
    return;
  {
    SigpipeBlock block;
    // The socket never blocks: an unanswered close notify costs three quick
    // attempts, no waiting.
    for (int i = 0; i < 3 && socket_.IsOpen(); ++i)
      if (::SSL_shutdown(tls_) != 0)
        break;
  }
  ::SSL_free(tls_);
  tls_ = nullptr;
  ::ERR_clear_error();
}

// SNI carries only names, so IP literals skip it. One deadline covers every wait in the handshake,
// so the total is bounded by timeoutMs.
void SSLSocket::Handshake(const std::string& host, int timeoutMs) {
  ::ERR_clear_error();
  if (!IsIpLiteral(host) && ::SSL_set_tlsext_host_name(tls_, host.c_str()) != 1)
    ThrowTls("SNI");
  // An IP literal is checked against the certificate's IP addresses.
  if (::SSL_set1_host(tls_, host.c_str()) != 1)
    ThrowTls("host check");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int rc;
    {
      SigpipeBlock block;
      rc = ::SSL_connect(tls_);
    }
    if (rc == 1)
      break;
    const int error = ::SSL_get_error(tls_, rc);
    if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
      // What a plain server's greeting reads as, taken for a TLS record.
      if (ERR_GET_REASON(::ERR_peek_last_error()) == SSL_R_WRONG_VERSION_NUMBER)
        AMX_RAISE_LOGGED(L"The server does not answer with TLS: lastResponse<" +
                             UTF82Wide(TlsErrorText()) + L"> ",
                         kErrNoTls);
      ThrowTls("SSL_connect");
    }
    // With the deadline passed, RemainingMs gives 0 and Poll checks once before the timeout is
    // raised.
    if (!WaitFor(error, RemainingMs(deadline)))
      ThrowDetail(ETIMEDOUT, "TLS handshake");
  }
  // OpenSSL reports X509_V_OK when no certificate was presented, so a missing certificate is
  // checked separately.
  if (::SSL_get_verify_result(tls_) != X509_V_OK)
    ThrowTls("verify");
  X509* peer = ::SSL_get1_peer_certificate(tls_);
  if (!peer)
    ThrowDetail(-1, "The server sent no certificate");
  ::X509_free(peer);
  LOG_DEBUG(L"TLS up " << LVN(L"version", Narrow2Wide(::SSL_get_version(tls_)))
                       << LVN(L"cipher", Narrow2Wide(::SSL_get_cipher_name(tls_))));
}

// A retry after want-read or want-write repeats the same unsent bytes from data plus sent. Each
// wait gets the full timeoutMs.
void SSLSocket::Send(const std::string& data, int timeoutMs) {
  if (data.empty())
    return;
  ::ERR_clear_error();
  size_t sent = 0;
  while (sent < data.size()) {
    size_t written = 0;
    int rc;
    {
      SigpipeBlock block;
      rc = ::SSL_write_ex(tls_, data.data() + sent, data.size() - sent, &written);
    }
    if (rc == 1) {
      sent += written;
      continue;
    }
    const int error = ::SSL_get_error(tls_, rc);
    if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE)
      ThrowTls("SSL_write");
    if (!WaitFor(error, timeoutMs))
      Socket::Throw(ETIMEDOUT);
  }
}

// Want-read and want-write mean nothing is available yet. A zero return is the peer's TLS close.
ReadResult SSLSocket::Receive(char* buffer, size_t size) {
  ::ERR_clear_error();
  size_t got = 0;
  const int rc = ::SSL_read_ex(tls_, buffer, size, &got);
  if (rc == 1)
    return {got, false};
  switch (::SSL_get_error(tls_, rc)) {
  case SSL_ERROR_WANT_READ:
  case SSL_ERROR_WANT_WRITE: return {};
  case SSL_ERROR_ZERO_RETURN: return {0, true};
  default: ThrowTls("SSL_read");
  }
}

bool SSLSocket::WaitReadable(int ms) const {
  // Decrypted bytes already buffered inside OpenSSL are invisible to a poll on the descriptor.
  if (::SSL_pending(tls_) > 0)
    return true;
  return socket_.WaitReadable(ms);
}

bool SSLSocket::WaitFor(int sslError, int ms) const {
  return sslError == SSL_ERROR_WANT_WRITE ? socket_.WaitWritable(ms) : socket_.WaitReadable(ms);
}

// Combines the drained error queue with any certificate verification failure. It falls back to
// "<what> failed" when both are empty. Code -1 omits system error text.
void SSLSocket::ThrowTls(const std::string& what) const {
  std::string detail = TlsErrorText();
  const long verify = tls_ ? ::SSL_get_verify_result(tls_) : X509_V_OK;
  if (verify != X509_V_OK)
    detail += std::string("verify<") + ::X509_verify_cert_error_string(verify) + "> ";
  if (detail.empty())
    detail = what + " failed";
  ThrowDetail(-1, detail);
}

// --- Helpers ---------------------------------------------------------------

// OpenSSL makes this safe and cheap to call from any thread, any number of
// times.
void InitTlsLibrary() {
  ::OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
}

// Returns null rather than throwing on any failure. The context requires TLS 1.2 or newer, trusts
// the default certificate paths and verifies the peer.
SSL_CTX* CreateClientContext() {
  InitTlsLibrary();
  SSL_CTX* context = ::SSL_CTX_new(::TLS_client_method());
  if (!context)
    return nullptr;
  if (::SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1 ||
      ::SSL_CTX_set_default_verify_paths(context) != 1) {
    ::SSL_CTX_free(context);
    return nullptr;
  }
  ::SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  // We never wait inside OpenSSL, and a write may be retried from a moved
  // buffer position.
  ::SSL_CTX_set_mode(context, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  return context;
}

// Drains the whole OpenSSL error queue, one line per error ended by CR LF, with each line cut to
// 255 characters. It is empty when the queue is empty.
std::string TlsErrorText() {
  std::string text;
  char line[256];
  while (const unsigned long code = ::ERR_get_error()) {
    ::ERR_error_string_n(code, line, sizeof line);
    text += line;
    text += "\r\n";
  }
  return text;
}

// Code 0 means errno, and a negative code adds no system text. For example, ETIMEDOUT with "TLS
// handshake" gives the timeout text followed by " lastResponse<TLS handshake> ".
void ThrowDetail(int code, const std::string& detail) {
  if (code == 0)
    code = errno;
  const std::wstring text = (code > 0 ? AMX::Utilites::GetSystemErrorText(code) : L"") +
                            L" lastResponse<" + UTF82Wide(detail) + L"> ";
  AMX_RAISE_LOGGED(text, code);
}

bool IsIpLiteral(const std::string& host) {
  // Sized for an IPv6 address, which also holds an IPv4 one.
  unsigned char buffer[sizeof(in6_addr)];
  return ::inet_pton(AF_INET, host.c_str(), buffer) == 1 ||
         ::inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

} // namespace Net
} // namespace AMX
