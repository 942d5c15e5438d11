// The environment of one user with an empty home, for the sendora processes
// a test starts: HOME and the XDG folders point into home, and no XDG folder
// of the test's own user leaks through.
#pragma once

#include "TestSupport.h"

#include <unistd.h> // environ

#include <string>

namespace sendora_test {

inline EnvOverrides FreshUserEnv(const std::string& home) {
  EnvOverrides env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    if (entry.rfind("XDG_", 0) == 0)
      env.emplace_back(entry.substr(0, entry.find('=')), std::nullopt);
  }
  env.emplace_back("HOME", home);
  env.emplace_back("XDG_DATA_HOME", home + "/data");
  env.emplace_back("XDG_CONFIG_HOME", home + "/config");
  return env;
}

} // namespace sendora_test
