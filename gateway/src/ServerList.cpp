/*
 * Reads the SMS service's server addresses from the program's text resources into the library, and
 * builds the user-facing text of the library's last error. Each entry is a "host:port:secure"
 * string. ParseServerEntry splits it and raises a logged exception at the first piece that is
 * wrong. The error text joins a localised message, chosen by the library's error code, with the
 * library's own text.
 */
#include "gateway/ServerList.h"

#include "amx/AMXException.h"
#include "amx/AMX_Convert.h"
#include "gateway/AMX_API.h"
#include "mlog/Log.h"

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/algorithm/string/trim.hpp>

#include <cstring>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

using AMX::Convert::UTF82Wide;
using AMX::Convert::Wide2UTF8;

namespace AMX_Sendora {

namespace {

struct ServerEntry {
  std::string host;
  int port = 0;
  bool secure = false;
};

std::wstring ServerErrorText(const wchar_t* text, const std::wstring& value) {
  std::wostringstream message;
  message << text << LVN(L"serverAddress", value);
  return message.str();
}

// Strict decimal: no sign, no blanks, no hex; a port has to be usable.
bool ReadPort(const std::string& piece, int& port) {
  // The length check keeps stoi from overflowing. "99999" passes it and is then refused by the
  // range check, as is "0".
  if (piece.empty() || piece.size() > 5 ||
      piece.find_first_not_of("0123456789") != std::string::npos)
    return false;
  port = std::stoi(piece);
  return port > 0 && port <= 65535;
}

bool ReadSecure(const std::string& piece, bool& secure) {
  if (piece != "0" && piece != "1")
    return false;
  secure = piece == "1";
  return true;
}

ServerEntry ParseServerEntry(const std::wstring& value) {
  const std::string utf8 = Wide2UTF8(value);
  std::vector<std::string> pieces;
  // token_compress_off keeps empty pieces, so "host::1" gives an empty port piece and fails
  // ReadPort instead of moving the later pieces forward.
  boost::algorithm::split(pieces, utf8, boost::algorithm::is_any_of(":"),
                          boost::algorithm::token_compress_off);

  ServerEntry entry;
  if (pieces.empty() || pieces[0].empty())
    AMX_RAISE_LOGGED(ServerErrorText(L"Incorrect value of server address ", value), -1);
  entry.host = pieces[0];
  if (pieces.size() < 2)
    AMX_RAISE_LOGGED(ServerErrorText(L"Incorrect value of port ", value), -1);
  if (!ReadPort(pieces[1], entry.port))
    AMX_RAISE_LOGGED(ServerErrorText(L"Incorrect value of server address ", value), -1);
  if (pieces.size() < 3)
    AMX_RAISE_LOGGED(ServerErrorText(L"Incorrect value of isSecure ", value), -1);
  if (!ReadSecure(pieces[2], entry.secure))
    AMX_RAISE_LOGGED(ServerErrorText(L"Incorrect value of server address ", value), -1);
  if (pieces.size() > 3)
    AMX_RAISE_LOGGED(
        ServerErrorText(L"Incorrect value of server address (to much parameters) ", value), -1);
  return entry;
}

// Codes without a key of their own give nullptr, so only the library's text is shown.
const wchar_t* ErrorKey(int code) {
  switch (code) {
  case AMX_ERR_InvalidArgument: return L"IDS_ERR_InvalidArgument";
  case AMX_ERR_Internal:
  case AMX_ERR_Internal2: return L"IDS_ERR_InternalError";
  case AMX_ERR_Connection: return L"IDS_ERR_ConnectionProblem";
  case AMX_ERR_Timeout: return L"IDS_ERR_ComunicationTimeout";
  case AMX_ERR_Communication: return L"IDS_ERR_ComunicationProblem";
  case AMX_ERR_TooLong: return L"IDS_ERR_MessageIsTooLong";
  default: return nullptr;
  }
}

void TrimZerosAndBlanks(std::wstring& text) {
  // Nul characters are stripped first, so that blanks lying behind them can be trimmed as well.
  boost::algorithm::trim_if(text, [](wchar_t c) { return c == L'\0'; });
  boost::algorithm::trim(text, std::locale::classic());
}

} // namespace

void AddServersFromResources(const Text::Lookup& neutralLookup) {
  MLOG_SCOPE(L"SendoraApp::AddServersFromResources");
  // Numbering starts at 1 and ends at the first empty lookup. The list is cleared only after the
  // first entry has parsed, so with no entries, or a bad first one, the library's list stays as it
  // was. A bad later entry raises after the earlier ones were already added.
  for (int n = 1;; ++n) {
    const std::wstring value = neutralLookup(L"IDS_ServerAddress" + std::to_wstring(n));
    if (Wide2UTF8(value).empty())
      return;
    const ServerEntry entry = ParseServerEntry(value);
    if (n == 1)
      AMX_ClearServerAddressList();
    LOG_DEBUG(LVN(L"serverAddress", value));
    AMX_AddServerAddress(entry.host.c_str(), entry.port, entry.secure);
  }
}

std::wstring LibraryErrorText() {
  // The first call, with no buffer, only reports the size needed, terminator included.
  const int size = AMX_GetLastErrorText(nullptr, 0);
  if (size <= 0)
    return std::wstring();
  std::string buffer(static_cast<size_t>(size), '\0');
  AMX_GetLastErrorText(&buffer[0], size);
  // Cuts at the first nul so the terminator does not end up in the wide text.
  buffer.resize(std::strlen(buffer.c_str()));
  return UTF82Wide(buffer);
}

std::wstring GetLastErrorText(const Text::Lookup& textLookup) {
  MLOG_SCOPE(L"SendoraApp::GetLastErrorText");
  const int code = AMX_GetLastErrorCode();
  LOG_DEBUG(LVN(L"err", code));
  const wchar_t* key = ErrorKey(code);
  std::wstring retVal = key ? textLookup(key) : std::wstring();
  // The line break is added even with no localised text; the trim then removes it, so "" plus "x"
  // gives "\r\nx", which ends as "x".
  retVal += L"\r\n" + LibraryErrorText();
  TrimZerosAndBlanks(retVal);
  LOG_TRACE(LV(retVal));
  return retVal;
}

} // namespace AMX_Sendora
