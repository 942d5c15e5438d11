// The HTTP(S) front end of sendora-gatewayd: connections, limits and
// deadlines. It knows nothing of the service; main.cpp routes the requests.
//
// One I/O thread serves every connection; the service runs on a pool of
// workers, so a slow socket never holds a worker and a slow request never
// holds the sockets.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace gatewayd {

struct FrontLimits {
  int maxConnections = 512;
  int maxConnectionsPerAddress = 64;
  int requestSeconds = 10; // first byte of a request to its end; also the reply's write
  int idleSeconds = 5;     // a kept-alive connection waiting for its next request
  // Peers whose X-Real-IP / X-Forwarded-For name the client.
  std::vector<std::string> trustedProxies;
};

struct FrontConfig {
  std::string listen;
  int port = 0; // 0: a free port
  std::string tlsCert, tlsKey;
  FrontLimits limits;
  int workers = 8;
};

struct FrontRequest {
  bool post = false; // otherwise GET
  std::string path;
  std::string query; // after '?', still encoded
  std::string contentType;
  std::string body;
  std::string client; // the client's IP address (the forwarded one behind a trusted proxy)
  std::string peer;   // for the log: address:port, or the forwarded address
};

struct FrontReply {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
};

struct FrontHandlers {
  // A request read in full; runs on a worker.
  std::function<FrontReply(const FrontRequest&)> serve;
  // A request the front end refuses itself (400, 413, 415, 429); runs on
  // the I/O thread, so it must be quick.
  std::function<FrontReply(int status, const std::string& peer)> refuse;
};

// A parameter of the query, or of a form body; decoded, empty when absent.
std::string FormValue(const FrontRequest& request, std::string_view name);

class CHttpFront {
public:
  // Binds at once; throws std::runtime_error when it cannot.
  CHttpFront(const FrontConfig& config, FrontHandlers handlers);
  ~CHttpFront();
  CHttpFront(const CHttpFront&) = delete;
  CHttpFront& operator=(const CHttpFront&) = delete;

  int Port() const;
  // Serves until Stop().
  void Run();
  // From any thread; connections are dropped, running service calls end.
  void Stop();

  struct Impl; // opaque; public so that the connections can name it

private:
  std::unique_ptr<Impl> impl_;
};

} // namespace gatewayd
