#include "platform/CredentialProtect.h"

#include "amx/AMXException.h"
#include "amx/AMX_Convert.h"
#include "mlog/Log.h"
#include "platform/Paths.h"
#include "text/Base64.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>

namespace AMX_Sendora {

namespace {

const wchar_t kPrefix[] = L"sealed:v1:";
constexpr size_t kPrefixLength = sizeof kPrefix / sizeof kPrefix[0] - 1;
constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;

// Key and plain text bytes; wiped when they go.
struct Secret {
  explicit Secret(size_t size = 0) : bytes(size, '\0') {}
  ~Secret() { OPENSSL_cleanse(&bytes[0], bytes.size()); }
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  unsigned char* data() { return reinterpret_cast<unsigned char*>(&bytes[0]); }
  const unsigned char* data() const { return reinterpret_cast<const unsigned char*>(bytes.data()); }
  std::string bytes;
};

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherContext NewContext() {
  return CipherContext(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
}

const unsigned char* Bytes(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// Creating and reading the key file is serialised within the process;
// between processes the no-replace rename decides.
std::mutex& KeyMutex() {
  static std::mutex mutex;
  return mutex;
}

std::wstring KeyFilePath() {
  return GetConfigFolder() + L"/credential.key";
}

std::wstring KeyErrorText(const wchar_t* what, const std::wstring& fileName) {
  std::wostringstream text;
  text << what << LV(fileName);
  return text.str();
}

// Returns 0 or an errno; a key file of the wrong size counts as EINVAL.
int ReadKey(const std::string& fsName, Secret& key) {
  const int fd = ::open(fsName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return errno;
  key.bytes.assign(kKeySize + 1, '\0');
  ssize_t got = 0;
  do
    got = ::read(fd, key.data(), key.bytes.size());
  while (got < 0 && errno == EINTR);
  const int error = got < 0 ? errno : 0;
  ::close(fd);
  if (error != 0)
    return error;
  return static_cast<size_t>(got) == kKeySize ? (key.bytes.resize(kKeySize), 0) : EINVAL;
}

int WriteNewKey(int fd) {
  Secret key(kKeySize);
  if (RAND_bytes(key.data(), static_cast<int>(kKeySize)) != 1)
    return EIO;
  if (::write(fd, key.data(), kKeySize) != static_cast<ssize_t>(kKeySize))
    return errno ? errno : EIO;
  return ::fsync(fd) == 0 ? 0 : errno;
}

// Puts tempName in place of fsName unless fsName exists; filesystems
// without the no-replace rename get a hard link, which also never replaces.
int PublishWithoutReplacing(const std::string& tempName, const std::string& fsName) {
  if (::renameat2(AT_FDCWD, tempName.c_str(), AT_FDCWD, fsName.c_str(), RENAME_NOREPLACE) == 0)
    return 0;
  if (errno != EINVAL && errno != ENOSYS)
    return errno;
  return ::link(tempName.c_str(), fsName.c_str()) == 0 ? 0 : errno;
}

// Returns 0 or an errno. Losing a race with another creator is success:
// the caller then reads the winner's key.
int CreateKey(const std::string& fsName) {
  std::string tempName = fsName + ".XXXXXX";
  const int fd = ::mkostemp(&tempName[0], O_CLOEXEC);
  if (fd < 0)
    return errno;
  int error = WriteNewKey(fd);
  if (::close(fd) != 0 && error == 0)
    error = errno;
  if (error == 0)
    error = PublishWithoutReplacing(tempName, fsName);
  ::unlink(tempName.c_str()); // gone after a rename, the second name after a link
  return error == EEXIST ? 0 : error;
}

void LoadOrCreateKey(Secret& key) {
  const std::wstring fileName = KeyFilePath();
  const std::string fsName = AMX::Convert::Wide2FileName(fileName);
  CreateFolders(GetConfigFolder());
  int error = ReadKey(fsName, key);
  if (error == ENOENT) {
    if (const int created = CreateKey(fsName))
      AMX_RAISE_LOGGED(KeyErrorText(L"Can't create the credential key ", fileName), created);
    LOG_INFO(L"Created the credential key " << LV(fileName));
    error = ReadKey(fsName, key);
  }
  if (error != 0)
    AMX_RAISE_LOGGED(KeyErrorText(L"Can't read the credential key ", fileName), error);
}

// Only the canonical spelling opens, so that no altered character of a
// sealed text goes unnoticed. A character outside ASCII becomes bytes that
// no canonical spelling holds.
bool DecodeBase64(const std::wstring& text, std::string& bytes) {
  std::optional<std::string> decoded = Text::DecodeBase64Strict(AMX::Convert::Wide2UTF8(text));
  if (!decoded)
    return false;
  bytes = std::move(*decoded);
  return true;
}

// nonce | ciphertext | tag
bool Seal(const Secret& key, const Secret& plain, std::string& sealed) {
  sealed.assign(kNonceSize + plain.bytes.size() + kTagSize, '\0');
  auto* out = reinterpret_cast<unsigned char*>(&sealed[0]);
  const CipherContext ctx = NewContext();
  int n = 0;
  int last = 0;
  return ctx && RAND_bytes(out, static_cast<int>(kNonceSize)) == 1 &&
         EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), out) == 1 &&
         EVP_EncryptUpdate(ctx.get(), out + kNonceSize, &n, plain.data(),
                           static_cast<int>(plain.bytes.size())) == 1 &&
         EVP_EncryptFinal_ex(ctx.get(), out + kNonceSize + n, &last) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                             out + kNonceSize + plain.bytes.size()) == 1;
}

// False on a wrong key or any altered byte (the tag does not match).
bool Open(const Secret& key, const std::string& sealed, Secret& plain) {
  const size_t textSize = sealed.size() - kNonceSize - kTagSize;
  const unsigned char* in = Bytes(sealed);
  std::string tag = sealed.substr(kNonceSize + textSize);
  plain.bytes.assign(textSize + 1, '\0');
  const CipherContext ctx = NewContext();
  int n = 0;
  int last = 0;
  const bool opened =
      ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), in) == 1 &&
      EVP_DecryptUpdate(ctx.get(), plain.data(), &n, in + kNonceSize, static_cast<int>(textSize)) ==
          1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), &tag[0]) ==
          1 &&
      EVP_DecryptFinal_ex(ctx.get(), plain.data() + n, &last) == 1;
  plain.bytes.resize(opened ? textSize : 0);
  return opened;
}

std::wstring CannotOpen(const wchar_t* reason) {
  LOG_ERROR(L"Can't open a protected credential: " << reason);
  return std::wstring();
}

} // namespace

// No MLOG_SCOPE here or below: the logger's scope stack belongs to the GUI
// thread, and these run on any thread. Records still carry the function name.
std::wstring ProtectCredential(const std::wstring& plain) {
  if (plain.empty())
    return plain;
  Secret plainBytes;
  plainBytes.bytes = AMX::Convert::Wide2UTF8(plain);
  Secret key;
  std::string sealed;
  {
    const std::lock_guard<std::mutex> lock(KeyMutex());
    LoadOrCreateKey(key);
  }
  if (!Seal(key, plainBytes, sealed)) {
    AMX_RAISE_LOGGED(L"Can't protect a credential: the cipher failed", -1);
  }
  return kPrefix + AMX::Convert::UTF82Wide(Text::EncodeBase64(sealed));
}

std::wstring UnprotectCredential(const std::wstring& stored) {
  if (stored.compare(0, kPrefixLength, kPrefix) != 0)
    return stored;
  std::string sealed;
  if (!DecodeBase64(stored.substr(kPrefixLength), sealed) || sealed.size() < kNonceSize + kTagSize)
    return CannotOpen(L"the text is damaged");
  Secret key;
  int error = 0;
  {
    const std::lock_guard<std::mutex> lock(KeyMutex());
    error = ReadKey(AMX::Convert::Wide2FileName(KeyFilePath()), key);
  }
  if (error != 0)
    return CannotOpen(L"the key file is missing or unreadable");
  Secret plain;
  if (!Open(key, sealed, plain))
    return CannotOpen(L"wrong key or altered text");
  return AMX::Convert::UTF82Wide(plain.bytes);
}

} // namespace AMX_Sendora
