// Loopback TCP connections that speak HTTP by hand, for requests no
// client would send; shared by the service's tests and its benchmark.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace gatewayd_test {

// A TCP connection to the service on loopback from the address from (any
// of 127/8), without a word of HTTP: for requests no client would send.
class CRawConnection {
public:
  CRawConnection(int port, const std::string& from = "127.0.0.1");
  ~CRawConnection();
  CRawConnection(const CRawConnection&) = delete;
  CRawConnection& operator=(const CRawConnection&) = delete;

  // Sends head, then as long as the service reads and has not answered,
  // what more() gives until it gives nothing. Returns the answer's HTTP
  // status, or 0 when the connection closed or timeoutMs passed without one.
  int Exchange(const std::string& head, const std::function<std::string()>& more = {},
               int timeoutMs = 20000);
  // Sends request and reads its whole reply (by its Content-Length); the
  // reply's HTTP status, or 0 when the connection failed.
  int RoundTrip(const std::string& request);
  // Writes without waiting; false once the service has closed.
  bool Send(const std::string& bytes);
  // The service has closed the connection (EOF or reset) within timeoutMs.
  bool ClosedWithin(int timeoutMs);
  // The service has read all that was sent on this connection within
  // timeoutMs (its end holds nothing unread, as /proc/net/tcp shows): a
  // test need not guess how long a loaded machine takes.
  bool ReadByServiceWithin(int timeoutMs);

private:
  int fd_ = -1;
};

// The service's memory in MiB: "VmRSS" now, "VmHWM" its peak.
long MemoryMiB(pid_t pid, const std::string& field);

} // namespace gatewayd_test
