// Where the program keeps its per-user files.
//
// The data folder follows the XDG base directories: $XDG_DATA_HOME/<app>,
// or $HOME/.local/share/<app> when XDG_DATA_HOME is unset, empty or not an
// absolute path; the config folder likewise with XDG_CONFIG_HOME and
// $HOME/.config. <app> is the application name, "sendora" until
// SetApplicationName is called. The environment is read on every call.
//
//   SetApplicationName(L"/usr/bin/sendora.bin")  => GetApplicationName() == L"sendora"
//   XDG_DATA_HOME=/x        => GetDataFolder() == L"/x/sendora" (no trailing slash)
//   XDG_DATA_HOME unset, HOME=/h => GetDataFolder() == L"/h/.local/share/sendora"
//   DataFilePath(L"Settings.dat") => L"/x/sendora/Settings.dat" (folder created)
//   DataFilePath(L"/tmp/a.dat")   => L"/tmp/a.dat"
//
// Safe on any thread.
#pragma once

#include <string>

namespace AMX_Sendora {

// Takes the executable's name or path; keeps the file name without its
// extension. An empty result leaves the default.
void SetApplicationName(const std::wstring& exeName);
std::wstring GetApplicationName();

std::wstring GetDataFolder();
std::wstring GetConfigFolder();
// The config folder of all programs: $XDG_CONFIG_HOME or $HOME/.config.
std::wstring GetConfigHome();

// mkdir -p; new folders get mode 0700 (private, as XDG asks). Raises
// CAMXException "Can't create folder folderName<path> " (code: errno).
void CreateFolders(const std::wstring& path);

// Creates the data folder and returns folder + "/" + fileName; an absolute
// fileName is returned unchanged and nothing is created.
std::wstring DataFilePath(const std::wstring& fileName);

} // namespace AMX_Sendora
