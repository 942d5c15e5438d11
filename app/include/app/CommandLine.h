// The words of sendora's command line and what they ask for. Pure: nothing
// is set up, configured or saved here; SendoraApp::ApplyCommandLine does
// that with the result.
//
// Words are matched without case; anything else is ignored. A word whose
// value is missing (the last argument) changes nothing: an earlier value of
// the same word stands.
//   {"sendora", "lang", "1031", "exit"}  => langGiven, lang L"1031", exit
//   {"sendora", "LANG"}                  => nothing asked
//   {"sendora", "server_addr", "gw", "server_port", "8443"}
//                                        => serverGiven, serverAddr L"gw",
//                                           serverPort L"8443"
//   {"sendora", "-exit", "/exit"}        => nothing asked
//   {"sendora", "New_Reminder"}          => newReminder
// Any thread.
#pragma once

#include <string>
#include <vector>

namespace AMX_Sendora {

struct CCommandLine {
  bool debug = false;              // "debug": log to standard error too
  std::wstring debugFile;          // "debug_file <base>": log to <base>.log
  bool serverGiven = false;        // "server_addr <host>" was given
  std::wstring serverAddr;         // its host
  std::wstring serverPort = L"80"; // "server_port <n>", as written
  bool langGiven = false;          // "lang <Windows language id>" was given
  std::wstring lang = L"-1";       // as written
  bool exit = false;               // "exit": stop after applying the rest
  bool newSMS = false;             // "new_sms": open a New SMS window
  bool newReminder = false;        // "new_reminder": open a New reminder window

  bool operator==(const CCommandLine& other) const;
};

// args as the process got them, the program's name first (it is a word like
// any other and means nothing).
CCommandLine ParseCommandLineWords(const std::vector<std::wstring>& args);

} // namespace AMX_Sendora
