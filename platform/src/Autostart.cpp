/*
 * Turns starting at login on and off by writing or deleting a desktop entry file in the autostart
 * folder of the config home. A regular file at that path is what counts as on. SetAutostart
 * creates missing parent folders before writing, and treats a file that is already gone as already
 * off.
 */
#include "platform/Autostart.h"

#include "amx/AMXException.h"
#include "amx/AMX_Convert.h"
#include "amx/AMX_FileUtilites.h"
#include "mlog/Log.h"
#include "platform/Paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

namespace AMX_Sendora {

std::wstring AutostartFilePath() {
  return GetConfigHome() + L"/autostart/sendora.desktop";
}

std::string AutostartEntry() {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Sendora\n"
         "GenericName=SMS client\n"
         "Comment=Write and send SMS through an SMS gateway service\n"
         "Exec=sendora\n"
         "Icon=sendora\n"
         "Terminal=false\n"
         "Categories=Network;Telephony;\n"
         "StartupNotify=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

// stat follows symbolic links, so a link to a regular file counts as on, while a folder or a
// missing path counts as off.
bool IsAutostartOn(const std::wstring& path) {
  struct stat st {};
  return ::stat(AMX::Convert::Wide2FileName(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void SetAutostart(bool on, const std::wstring& path) {
  MLOG_SCOPE(L"AMX_Sendora::SetAutostart");
  LOG_DEBUG(L"Called " << LV(on) << LV(path));
  if (on) {
    // A slash at index 0, as in "/x.desktop", has the root as its parent, so no folder is created.
    const size_t slash = path.rfind(L'/');
    if (slash != std::wstring::npos && slash > 0)
      CreateFolders(path.substr(0, slash));
    AMX::Utilites::SavePlainString2File(AutostartEntry(), path);
    return;
  }
  // ENOENT is success: turning off what is already off is not an error.
  if (::unlink(AMX::Convert::Wide2FileName(path).c_str()) != 0 && errno != ENOENT) {
    // errno is copied before the stream and logging calls can overwrite it.
    const int error = errno;
    std::wostringstream text;
    text << L"Can't delete file " << LVN(L"fileName", path);
    AMX_RAISE_LOGGED(text.str(), error);
  }
}

} // namespace AMX_Sendora
