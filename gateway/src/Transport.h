// Posts one request document to the servers of the list, in order, with
// libcurl. Not thread-safe: the library's lock serialises every request,
// so one connection cache serves them all and a server answering many
// requests keeps its connection.
//
// Outcome of one request:
//   a reply of any status but 5xx, or a 5xx
//   carrying the service's own reply document   => Answered (the caller reads it)
//   a server not reached (resolve, connect, TLS
//   handshake or certificate, connect time-out) => the next server;
//                                                  AMX_ERR_Connection when
//                                                  no server is left
//   a server reached but sick (HTTP 5xx from
//   something else than the service, closed
//   before any byte of the reply)              => the next server;
//                                                  AMX_ERR_Communication
//                                                  when no server is left
//   connected, then the time limit ran out     => AMX_ERR_Timeout at once
//   any other broken reply                     => AMX_ERR_Communication at once
// The total time limit is a deadline for the whole request, hand-overs
// included, so the call never blocks longer than it. Once a TLS server has
// been tried, no plain server of the list gets the request: the hand-over
// never falls back from TLS to plain.
#pragma once

#include "gateway/AMX_API.h"
#include "gateway/TransportSettings.h"

#include <cstdint>
#include <string>
#include <vector>

typedef void CURL;

namespace AMX_Gateway {

struct PostResult {
  AMX_ErrorCode errorCode = AMX_ERR_None; // else Internal, Connection, Timeout or Communication
  std::string errorText;
  long httpStatus = 0;
  std::string body;
  std::string server;             // host:port that answered
  std::vector<std::string> notes; // for the log, no secrets
};

class Transport {
public:
  Transport();
  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // isServiceReply tells a reply document of the service from any other
  // body (a proxy's or web server's error page).
  PostResult Post(const TransportSettings& settings, const std::string& op, const std::string& body,
                  bool (*isServiceReply)(const std::string& body));

  // Closes every connection kept open for the next request.
  void Reset();

private:
  CURL* curl_ = nullptr;
};

} // namespace AMX_Gateway
