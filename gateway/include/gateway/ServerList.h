// The gateway's server list from the resource file, and the user text of
// the gateway's last failure. The application object's members of the same
// names hand their resource lookups to these; tests pass plain functions.
// GUI thread (they call the gateway library and the program's logger).
// Target gateway_client: program code beside the library, not in it, since
// the library logs only through the logger handed to AMX_SetLogger.
#pragma once

#include "text/Lookup.h"

#include <functional>
#include <string>

namespace AMX_Sendora {

// Reads "IDS_ServerAddress1", "IDS_ServerAddress2", ... through
// neutralLookup until the first empty value; each value is
// host:port:secure with secure "0" or "1":
//
//   "sms1.example.net:443:1"   => AMX_AddServerAddress("sms1.example.net", 443, true)
//   "h:80:1:"                  => CAMXException "Incorrect value of server address (to much
//                                 parameters) serverAddress<h:80:1:> "
//   "h::1"                     => "Incorrect value of server address serverAddress<h::1> "
//   "h:80:true"                => "Incorrect value of server address serverAddress<h:80:true> "
//
// The library's list is cleared just before the first entry is added, so
// without entry 1 the library keeps its own list. Entries added before a
// malformed one stay. Every error is logged at ERROR and raised as
// CAMXException.
void AddServersFromResources(const Text::Lookup& neutralLookup);

// The library's own text of its last failure on this thread, of any length;
// "" when it has none.
std::wstring LibraryErrorText();

// The text of the last gateway failure: the text of the error code's
// resource key (textLookup, current language) and the library's own text,
// joined with "\r\n" and trimmed. Code 7 or an unknown code gives the
// library's text alone; no key and no library text give "". Never fails.
std::wstring GetLastErrorText(const Text::Lookup& textLookup);

} // namespace AMX_Sendora
