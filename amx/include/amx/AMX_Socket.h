// The byte transport under the SMTP client: an IPv4 TCP socket and a TLS
// connection on top of OpenSSL.
//
// Every wait is bounded. Sockets are non-blocking from creation; connecting,
// sending, receiving and the TLS handshake each wait at most the time given,
// so a server that never answers the connect, never speaks or stops reading
// is given up, never waited for without end.
//
// TLS verifies the server: TLS 1.2 at least, the system's trusted roots
// (SSL_CERT_FILE / SSL_CERT_DIR override them, as everywhere in OpenSSL),
// the host name (or IP literal) that was dialled, and a peer certificate
// must exist. SNI is sent for host names, never for IP literals.
//
// Failures raise CAMXException after logging its text at ERROR:
//   system errors:  strerror text, code errno   ("Connection refused", 111)
//   name look-up:   gai_strerror text, code the EAI value
//   TLS failures:   " lastResponse<" + OpenSSL's queued texts + "> ", code -1;
//                   a failed verification names its reason, e.g.
//                   "verify<certificate has expired>"; a server that does
//                   not speak TLS at all: code kErrNoTls
//
// One object belongs to one thread from construction to destruction.
#pragma once

#include <cstddef>
#include <string>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace AMX {
namespace Net {

// The handshake met a server that does not speak TLS (plain SMTP on the
// port, say).
const int kErrNoTls = -2000;

// What a read gave: bytes, the peer's close, or nothing yet (wait again).
struct ReadResult {
  size_t size = 0;
  bool closed = false;
};

class Socket {
public:
  Socket() = default;
  virtual ~Socket();
  Socket(Socket&& other) noexcept;
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  // A fresh non-blocking IPv4 TCP socket, replacing any open one.
  void Create();
  void Close();
  bool IsOpen() const { return handle_ != -1; }
  int Handle() const { return handle_; }

  // A dotted IPv4 address is used as it is; a host name is looked up and its
  // first IPv4 address dialled. Gives up after timeoutMs (ETIMEDOUT).
  void Connect(const std::string& host, int port, int timeoutMs);

  // True when data (or the end of the stream) waits; false when ms passed.
  bool WaitReadable(int ms) const;
  bool WaitWritable(int ms) const;

  // The connected peer is this machine (127.0.0.0/8): what is sent to it
  // never crosses a network. False when not connected.
  bool PeerIsLoopback() const;

  // All bytes; each wait for room in the send buffer is bounded by timeoutMs.
  void Send(const std::string& data, int timeoutMs);
  ReadResult Receive(char* buffer, size_t size);

  // Raises the exception of a system error; code 0 stands for errno.
  [[noreturn]] static void Throw(int code);

private:
  int handle_ = -1;
};

// A TLS connection on its own TCP socket.
class SSLSocket {
public:
  SSLSocket();
  virtual ~SSLSocket();
  SSLSocket(const SSLSocket&) = delete;
  SSLSocket& operator=(const SSLSocket&) = delete;

  // A TLS object from context on a fresh TCP socket, to be connected with
  // GetSocket().Connect. False (and nothing changed) when OpenSSL refuses.
  bool AttachTls(SSL_CTX* context);
  // The same on a socket that is already connected (STARTTLS); the socket
  // is taken over.
  bool AttachTls(SSL_CTX* context, Socket&& connected);
  // Says goodbye (at most three close-notify attempts, never waiting) and
  // frees the TLS object.
  void ReleaseTls();
  bool HasTls() const { return tls_ != nullptr; }

  Socket& GetSocket() { return socket_; }

  // SNI, host check, SSL_connect within timeoutMs, then the verification
  // result and the presence of a peer certificate.
  void Handshake(const std::string& host, int timeoutMs);

  void Send(const std::string& data, int timeoutMs);
  // At most size bytes; nothing yet when the TLS layer needs more input.
  ReadResult Receive(char* buffer, size_t size);
  // True at once when decrypted bytes are pending.
  bool WaitReadable(int ms) const;

private:
  // Waits for what the last TLS call asked for; false when ms passed.
  bool WaitFor(int sslError, int ms) const;
  [[noreturn]] void ThrowTls(const std::string& what) const;

  SSL* tls_ = nullptr;
  Socket socket_;
};

// TLS client context: TLS_client_method, TLS 1.2 at least, the default
// verify paths, SSL_VERIFY_PEER. Null when OpenSSL refuses (the error queue
// tells why). The caller frees it with SSL_CTX_free.
SSL_CTX* CreateClientContext();

// Initialises OpenSSL once per process.
void InitTlsLibrary();

// Every error queued in OpenSSL, oldest first, each followed by "\r\n";
// empties the queue.
std::string TlsErrorText();

// Raises a failure with a detail: the system text of code (0 stands for
// errno, -1 for none), then " lastResponse<" detail "> ".
//   ThrowDetail(-1, "500 no") => CAMXException(L" lastResponse<500 no> ", -1)
[[noreturn]] void ThrowDetail(int code, const std::string& detail);

// True for an IPv4 or IPv6 literal, which never goes into SNI.
//   IsIpLiteral("127.0.0.1") => true;  IsIpLiteral("localhost") => false
bool IsIpLiteral(const std::string& host);

} // namespace Net
} // namespace AMX
