// Resource values for the server list: each line of the input is one
// entry "IDS_ServerAddress<n>". Any value must either add servers or raise
// CAMXException; nothing else may happen.
#include "amx/AMXException.h"
#include "amx/AMX_Convert.h"
#include "gateway/AMX_Internal.h"
#include "gateway/ServerList.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::map<std::wstring, std::wstring> entries;
  std::istringstream lines(std::string(reinterpret_cast<const char*>(data), size));
  std::string line;
  for (int n = 1; std::getline(lines, line); ++n)
    entries[L"IDS_ServerAddress" + std::to_wstring(n)] = AMX::Convert::UTF82Wide(line);

  AMX_Internal::ResetConfig();
  try {
    AMX_Sendora::AddServersFromResources([&entries](const std::wstring& key) {
      auto found = entries.find(key);
      return found == entries.end() ? std::wstring() : found->second;
    });
  } catch (const CAMXException&) {
  }
  for (const auto& server : AMX_Internal::GetConfigSnapshot().transport.servers) {
    if (server.host.empty() || server.port < 1 || server.port > 65535)
      __builtin_trap();
  }
  return 0;
}
