/*
 * Builds the per-user folder paths from the XDG variables, from HOME or the password database, and
 * from the application name, which a mutex guards as the only shared state. Each getter reads the
 * environment again, so a changed variable shows on the next call. CreateFolders makes each
 * missing ancestor folder with mode 0700 and raises the first failing errno. DataFilePath uses it
 * only for relative file names.
 */
#include "platform/Paths.h"

#include "amx/AMXException.h"
#include "amx/AMX_Convert.h"
#include "mlog/Log.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <sstream>

namespace AMX_Sendora {

namespace {

const wchar_t kDefaultApplicationName[] = L"sendora";

std::mutex& NameMutex() {
  static std::mutex mutex;
  return mutex;
}

std::wstring& ApplicationName() {
  static std::wstring name = kDefaultApplicationName;
  return name;
}

// "/usr/bin/sendora.bin" gives "sendora". The dot > 0 test keeps ".hidden" whole. A trailing slash
// gives an empty name, which SetApplicationName ignores.
std::wstring BaseNameWithoutExtension(const std::wstring& path) {
  const size_t slash = path.rfind(L'/');
  std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind(L'.');
  if (dot != std::wstring::npos && dot > 0)
    name.erase(dot);
  return name;
}

// An empty HOME falls through to the password entry. If that lookup fails, the result is empty and
// the XDG fallbacks become root-based, such as "/.local/share".
std::wstring HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0')
    return AMX::Convert::UTF82Wide(home);
  passwd entry{};
  passwd* found = nullptr;
  char buffer[4096];
  if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr)
    return std::wstring();
  return AMX::Convert::UTF82Wide(found->pw_dir);
}

// XDG: a relative or empty value is to be ignored.
std::wstring XdgFolder(const char* variable, const wchar_t* fallbackUnderHome) {
  const char* value = std::getenv(variable);
  // A value such as "/x" is taken; "x" or "" falls back to the folder under home.
  if (value != nullptr && value[0] == '/')
    return AMX::Convert::UTF82Wide(value);
  return HomeFolder() + fallbackUnderHome;
}

std::wstring WithoutTrailingSlashes(std::wstring path) {
  // The size > 1 test keeps the root "/" itself; "/x//" becomes "/x".
  while (path.size() > 1 && path.back() == L'/')
    path.pop_back();
  return path;
}

bool IsFolder(const std::string& fsName) {
  struct stat st {};
  return ::stat(fsName.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Returns 0 or the errno of the mkdir that failed.
int MakeFolder(const std::string& fsName) {
  if (::mkdir(fsName.c_str(), 0700) == 0)
    return 0;
  const int error = errno;
  // An existing folder is success, so repeated calls are harmless. A file already at that name is
  // reported as ENOTDIR.
  if (error == EEXIST)
    return IsFolder(fsName) ? 0 : ENOTDIR;
  return error;
}

int MakeFolders(const std::string& fsName) {
  // Starting at index 1 skips the root's slash: "/a/b/c" makes "/a" and "/a/b" in the loop, then
  // "/a/b/c" after it.
  for (size_t slash = fsName.find('/', 1); slash != std::string::npos;
       slash = fsName.find('/', slash + 1)) {
    // In "a//b" the second slash would repeat the prefix "a/", so it is skipped.
    if (fsName[slash - 1] == '/')
      continue;
    if (const int error = MakeFolder(fsName.substr(0, slash)))
      return error;
  }
  return MakeFolder(fsName);
}

} // namespace

void SetApplicationName(const std::wstring& exeName) {
  std::wstring name = BaseNameWithoutExtension(exeName);
  if (name.empty())
    return;
  const std::lock_guard<std::mutex> lock(NameMutex());
  ApplicationName() = std::move(name);
}

std::wstring GetApplicationName() {
  const std::lock_guard<std::mutex> lock(NameMutex());
  return ApplicationName();
}

std::wstring GetDataFolder() {
  return WithoutTrailingSlashes(XdgFolder("XDG_DATA_HOME", L"/.local/share")) + L"/" +
         GetApplicationName();
}

std::wstring GetConfigFolder() {
  return GetConfigHome() + L"/" + GetApplicationName();
}

std::wstring GetConfigHome() {
  return WithoutTrailingSlashes(XdgFolder("XDG_CONFIG_HOME", L"/.config"));
}

void CreateFolders(const std::wstring& path) {
  // no MLOG_SCOPE: called off the GUI thread too (credential key)
  const std::wstring folderName = WithoutTrailingSlashes(path);
  // A path that is empty after trimming is reported as ENOENT.
  const int error =
      folderName.empty() ? ENOENT : MakeFolders(AMX::Convert::Wide2FileName(folderName));
  if (error == 0)
    return;
  std::wostringstream text;
  text << L"Can't create folder " << LV(folderName);
  AMX_RAISE_LOGGED(text.str(), error);
}

std::wstring DataFilePath(const std::wstring& fileName) {
  // An empty fileName is not absolute, so it returns the data folder followed by "/".
  if (!fileName.empty() && fileName.front() == L'/')
    return fileName;
  const std::wstring folder = GetDataFolder();
  CreateFolders(folder);
  return folder + L"/" + fileName;
}

} // namespace AMX_Sendora
