#include "amx/AMX_FileUtilites.h"

#include "amx/AMXException.h"
#include "amx/AMX_Convert.h"
#include "mlog/Log.h"
#include "text/Letters.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <utility>

#ifndef SENDORA_FILE_KEY_DEFAULT
#error "SENDORA_FILE_KEY_DEFAULT must come from the build configuration"
#endif

namespace AMX {
namespace Utilites {

namespace {

// Owns a descriptor; closes it on every way out.
class UniqueFd {
public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

private:
  int fd_;
};

std::wstring FileErrorText(const wchar_t* what, const std::wstring& fileName) {
  std::wostringstream text;
  text << what << LV(fileName);
  return text.str();
}

struct LowerHash {
  size_t operator()(char c) const { return static_cast<unsigned char>(Text::LowerAZ(c)); }
};

struct EqualIgnoringCase {
  bool operator()(char a, char b) const { return Text::LowerAZ(a) == Text::LowerAZ(b); }
};

bool ContainsIgnoringCase(const std::string& content, const std::string& marker) {
  const std::boyer_moore_horspool_searcher searcher(marker.begin(), marker.end(), LowerHash(),
                                                    EqualIgnoringCase());
  return std::search(content.begin(), content.end(), searcher) != content.end();
}

// Reads the whole file; returns 0 or the errno of the step that failed.
int ReadWhole(const std::string& fsName, std::string& content) {
  const UniqueFd fd(::open(fsName.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0)
    return errno;
  if (S_ISDIR(st.st_mode))
    return EISDIR;
  content.resize(static_cast<size_t>(st.st_size));
  size_t got = 0;
  while (got < content.size()) {
    const ssize_t n = ::read(fd.get(), &content[got], content.size() - got);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return errno;
    if (n == 0)
      break;
    got += static_cast<size_t>(n);
  }
  content.resize(got);
  return 0;
}

// Returns 0 or the errno of the write that failed.
int WriteAll(int fd, const char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return errno;
    if (n == 0)
      return EIO;
    done += static_cast<size_t>(n);
  }
  return 0;
}

int Sync(int fd) {
  return ::fsync(fd) == 0 ? 0 : errno;
}

std::string FolderOf(const std::string& fsName) {
  const size_t slash = fsName.rfind('/');
  if (slash == std::string::npos)
    return ".";
  return slash == 0 ? "/" : fsName.substr(0, slash);
}

std::string NameOf(const std::string& fsName) {
  const size_t slash = fsName.rfind('/');
  return slash == std::string::npos ? fsName : fsName.substr(slash + 1);
}

// The file a save really replaces: a symbolic link is followed to its target
// (which need not exist yet), so the link stays and the target gets the new
// content. Returns 0 or the errno that stopped the walk.
int FollowLinks(const std::string& fsName, std::string& target) {
  const int kMaxLinks = 40; // the kernel's own limit for one path
  target = fsName;
  for (int hops = 0; hops < kMaxLinks; ++hops) {
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0)
      return errno == ENOENT ? 0 : errno;
    if (!S_ISLNK(st.st_mode))
      return 0;
    std::string link(PATH_MAX, '\0');
    const ssize_t n = ::readlink(target.c_str(), &link[0], link.size());
    if (n < 0)
      return errno;
    link.resize(static_cast<size_t>(n));
    target = !link.empty() && link.front() == '/' ? link : FolderOf(target) + "/" + link;
  }
  return ELOOP;
}

// Temporary files of a save are named after their target with a fixed
// infix and mkstemp's six characters ("Messages.dat.saving-a1B2c3"), so a
// later save can tell its own left-overs from anything else in the folder.
const char kTempInfix[] = ".saving-";
const size_t kTempRandom = 6;

bool IsTempOf(const std::string& entry, const std::string& name) {
  const size_t stem = name.size() + sizeof kTempInfix - 1;
  if (entry.size() != stem + kTempRandom || entry.compare(0, name.size(), name) != 0 ||
      entry.compare(name.size(), stem - name.size(), kTempInfix) != 0)
    return false;
  // mkstemp's characters, whatever the locale calls a letter.
  return std::all_of(entry.begin() + static_cast<std::ptrdiff_t>(stem), entry.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
}

// A save that was killed between creating its temporary file and renaming
// it leaves the file behind; the next save of the same target removes it.
// Only regular files of exactly that name form are touched.
void RemoveStaleTemps(const std::string& target) {
  const std::string folder = FolderOf(target);
  const std::string name = NameOf(target);
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr)
    return;
  while (const dirent* entry = ::readdir(dir)) {
    struct stat st {};
    if (IsTempOf(entry->d_name, name) &&
        ::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(st.st_mode))
      ::unlinkat(::dirfd(dir), entry->d_name, 0);
  }
  ::closedir(dir);
}

// The rename is durable only once the folder entry is on disk; a failure
// here does not undo a save that has already happened.
void SyncFolder(const std::string& folder) {
  const UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0)
    ::fsync(fd.get());
}

// The temporary file of one save; removed unless it was renamed into place,
// also when the content's producer throws.
class TempFile {
public:
  explicit TempFile(const std::string& target)
      : name_(target + kTempInfix + std::string(kTempRandom, 'X')),
        fd_(::mkostemp(&name_[0], O_CLOEXEC)), created_(fd_.get() >= 0) {}
  ~TempFile() {
    if (fd_.get() >= 0)
      ::close(fd_.release());
    if (created_ && !renamed_)
      ::unlink(name_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  int fd() const { return fd_.get(); }
  // Closes the file and renames it over target; 0 or the errno.
  int RenameTo(const std::string& target) {
    if (::close(fd_.release()) != 0)
      return errno;
    if (::rename(name_.c_str(), target.c_str()) != 0)
      return errno;
    renamed_ = true;
    return 0;
  }

private:
  std::string name_;
  UniqueFd fd_;
  bool created_;
  bool renamed_ = false;
};

// Lets fill write the new content into a temporary file beside the file
// fsName names (beside the target of a link) and renames it over that file.
// fill returns 0 or an errno. Returns 0 or the errno of the step that
// failed; the temporary file never outlives a failure.
int ReplaceFile(const std::string& fsName, const std::function<int(int fd)>& fill) {
  std::string target;
  if (const int error = FollowLinks(fsName, target))
    return error;
  RemoveStaleTemps(target);
  TempFile temp(target);
  if (temp.fd() < 0)
    return errno;
  int error = fill(temp.fd());
  if (error == 0)
    error = Sync(temp.fd());
  if (error == 0)
    error = temp.RenameTo(target);
  if (error == 0)
    SyncFolder(FolderOf(target));
  return error;
}

// Enciphers and writes content piece by piece: whole blocks go out as they
// come, the rest waits for more, and the end is padded with zeros. ECB over
// whole blocks from the start gives the very bytes of enciphering the whole
// content at once.
class EncipheringWriter {
public:
  explicit EncipheringWriter(int fd) : fd_(fd), cipher_(FileCipherKey()) {}

  // Writes the whole blocks at the start of pending and removes them.
  void Flush(std::string& pending) {
    const size_t whole = pending.size() / 8 * 8;
    Write(pending, whole);
    pending.erase(0, whole);
  }

  // The rest, padded; returns 0 or the errno of the first write that failed.
  int Finish(std::string& pending) {
    pending.resize((pending.size() + 7) / 8 * 8, '\0');
    Write(pending, pending.size());
    pending.clear();
    return error_;
  }

private:
  void Write(std::string& bytes, size_t size) {
    if (error_ != 0 || size == 0)
      return;
    cipher_.Encipher(&bytes[0], size);
    error_ = WriteAll(fd_, bytes.data(), size);
  }

  int fd_;
  FileCipher cipher_;
  int error_ = 0;
};

} // namespace

std::string LoadFile2String(const std::wstring& path, const std::string& marker) {
  MLOG_SCOPE(L"AMX::Utilites::LoadFile2String");
  std::string content;
  const int error = ReadWhole(Convert::Wide2FileName(path), content);
  if (error != 0) {
    LOG_DEBUG(LVN(L"reason", GetSystemErrorText(error)));
    AMX_RAISE_LOGGED(FileErrorText(L"Can't open file ", path), error);
  }
  if (content.empty() || marker.empty() || ContainsIgnoringCase(content, marker))
    return content;
  if (content.size() % 8 != 0)
    AMX_RAISE_LOGGED(FileErrorText(L"The file is damaged (truncated) ", path), -1);
  FileCipher(FileCipherKey()).Decipher(&content[0], content.size());
  LOG_DEBUG(L"Deciphered " << LVN(L"bytes", content.size()));
  return content;
}

void SaveString2File(const std::string& content, const std::wstring& path) {
  SaveString2File(std::string(content), path);
}

void SaveString2File(std::string&& content, const std::wstring& path) {
  MLOG_SCOPE(L"AMX::Utilites::SaveString2File");
  const int error = ReplaceFile(Convert::Wide2FileName(path),
                                [&](int fd) { return EncipheringWriter(fd).Finish(content); });
  if (error != 0) {
    LOG_DEBUG(LVN(L"reason", GetSystemErrorText(error)));
    AMX_RAISE_LOGGED(FileErrorText(L"Can't create file ", path), error);
  }
}

void SavePlainString2File(const std::string& content, const std::wstring& path) {
  MLOG_SCOPE(L"AMX::Utilites::SavePlainString2File");
  const int error = ReplaceFile(Convert::Wide2FileName(path), [&](int fd) {
    return WriteAll(fd, content.data(), content.size());
  });
  if (error != 0) {
    LOG_DEBUG(LVN(L"reason", GetSystemErrorText(error)));
    AMX_RAISE_LOGGED(FileErrorText(L"Can't create file ", path), error);
  }
}

void SaveContent2File(const ContentProducer& produce, const std::wstring& path) {
  MLOG_SCOPE(L"AMX::Utilites::SaveContent2File");
  const int error = ReplaceFile(Convert::Wide2FileName(path), [&](int fd) {
    EncipheringWriter writer(fd);
    std::string pending;
    produce(pending, [&writer](std::string& out) { writer.Flush(out); });
    return writer.Finish(pending);
  });
  if (error != 0) {
    LOG_DEBUG(LVN(L"reason", GetSystemErrorText(error)));
    AMX_RAISE_LOGGED(FileErrorText(L"Can't create file ", path), error);
  }
}

std::wstring GetSystemErrorText(int code) {
  if (::strerrordesc_np(code) == nullptr)
    return std::wstring();
  char buffer[256];
  return Convert::UTF82Wide(::strerror_r(code, buffer, sizeof buffer));
}

std::string FileCipherKey() {
  const char* key = std::getenv("SENDORA_FILE_KEY");
  if (key != nullptr && *key != '\0')
    return key;
  return SENDORA_FILE_KEY_DEFAULT;
}

} // namespace Utilites
} // namespace AMX
