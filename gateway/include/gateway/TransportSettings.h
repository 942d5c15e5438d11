// Where and how the library posts its requests: the servers in order, the
// time limits and the proxy. Part of the library's state; the transport
// reads it as it is.
#pragma once

#include "gateway/ServerAddress.h"

#include <cstdint>
#include <string>
#include <vector>

namespace AMX_Gateway {

// AMX_SetProxyDetails: "" => None, "IE" => System, any other host => Manual.
enum class ProxyMode {
  None,   // no proxy; the proxy environment is ignored too
  System, // the proxy environment (http_proxy, https_proxy, no_proxy)
  Manual, // proxyHost:proxyPort for every server, with the credentials if any
};

struct TransportSettings {
  std::vector<ServerAddress> servers;
  uint32_t connectTimeoutMs = 5000;
  uint32_t totalTimeoutMs = 30000; // 0: no limit
  ProxyMode proxyMode = ProxyMode::None;
  // Manual only; empty otherwise.
  std::string proxyHost;
  int proxyPort = 0;
  std::string proxyUser;
  std::string proxyPassword;
};

} // namespace AMX_Gateway
