// Starting the program with the desktop session: a desktop entry in the
// session's autostart folder, as the XDG autostart rules describe.
//
//   AutostartFilePath()  => L"$XDG_CONFIG_HOME/autostart/sendora.desktop"
//                           ($HOME/.config when XDG_CONFIG_HOME is unset)
//   SetAutostart(true)   => the entry is written whole or not at all
//   SetAutostart(false)  => the entry is gone (no error when it was not there)
//   IsAutostartOn()      => the entry exists
//
// The environment is read on every call. Safe on any thread.
#pragma once

#include <string>

namespace AMX_Sendora {

std::wstring AutostartFilePath();

// The entry's text: the program's desktop entry that starts "sendora"
// with the session.
std::string AutostartEntry();

bool IsAutostartOn(const std::wstring& path = AutostartFilePath());

// Writes the entry (creating its folder) or removes it. Raises
// CAMXException "Can't create file ...", "Can't create folder ..." or
// "Can't delete file ..." with the errno as code.
void SetAutostart(bool on, const std::wstring& path = AutostartFilePath());

} // namespace AMX_Sendora
