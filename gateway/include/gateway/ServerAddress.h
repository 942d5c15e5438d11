// One server of the SMS service, as AMX_AddServerAddress hands it over.
#pragma once

#include <string>

namespace AMX_Gateway {

struct ServerAddress {
  std::string host;
  int port = 0;
  bool secure = false;

  bool operator==(const ServerAddress& other) const {
    return host == other.host && port == other.port && secure == other.secure;
  }
};

} // namespace AMX_Gateway
