/*
 * Keeps the service's 32-byte master key in a file and derives a separate key for each purpose by
 * HMAC-SHA-256 over the purpose string. LoadOrCreateServiceKey reads an existing key file and
 * creates one only when the file does not exist. KeyedHash, Seal and Open all go through SubKey,
 * so different purposes get unrelated keys. Seal writes nonce (12 bytes), ciphertext and tag (16
 * bytes) under AES-256-GCM with a fresh random nonce. Open expects exactly that layout and returns
 * nullopt on any mismatch.
 */
#include "gatewayd/ServiceKey.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace gatewayd {
namespace {

constexpr int kKeyBytes = 32;
constexpr int kNonceBytes = 12;
constexpr int kTagBytes = 16;

std::runtime_error FileError(const std::string& what, const std::string& path) {
  return std::runtime_error(what + " " + path + ": " + std::strerror(errno));
}

ServiceKey ReadKey(int fd, const std::string& path) {
  // One spare byte makes a file longer than 32 bytes read 33 and be refused rather than silently
  // cut. A failed read (-1) or a short one also fails the check.
  ServiceKey key(kKeyBytes + 1);
  const ssize_t got = ::read(fd, key.data(), key.size());
  ::close(fd);
  if (got != kKeyBytes)
    throw std::runtime_error("key file " + path + " does not hold a key of " +
                             std::to_string(kKeyBytes) + " bytes");
  key.resize(kKeyBytes);
  return key;
}

// Written under a temporary name and renamed, so that a crash never leaves
// a short key that the next start would refuse.
ServiceKey CreateKey(const std::string& path) {
  ServiceKey key(kKeyBytes);
  RandomBytes(key.data(), kKeyBytes);
  const std::string temp = path + ".tmp";
  // O_TRUNC overwrites a .tmp left behind by an earlier crash.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0)
    throw FileError("cannot make key file", temp);
  // The open mode is masked by the umask, so fchmod sets 0600 explicitly. The fsync before the
  // rename puts the key on disk before it gets its final name.
  const bool ok = ::fchmod(fd, 0600) == 0 &&
                  ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) &&
                  ::fsync(fd) == 0;
  ::close(fd);
  if (!ok || ::rename(temp.c_str(), path.c_str()) != 0)
    throw FileError("cannot write key file", path);
  return key;
}

Bytes Hmac(const Bytes& key, const unsigned char* data, std::size_t size) {
  // The buffer is sized for the largest digest and then shrunk to the 32 bytes SHA-256 yields.
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned int len = 0;
  if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data, size, out.data(), &len))
    throw std::runtime_error("HMAC-SHA-256 failed");
  out.resize(len);
  return out;
}

Bytes SubKey(const ServiceKey& key, std::string_view purpose) {
  return Hmac(key, reinterpret_cast<const unsigned char*>(purpose.data()), purpose.size());
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherContext NewContext() {
  CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (!ctx)
    throw std::runtime_error("no cipher context");
  return ctx;
}

// Changing this string changes the sealing key, and anything sealed before would no longer open.
const std::string_view kSealPurpose = "sendora-gatewayd queued mail";

} // namespace

void RandomBytes(unsigned char* out, int count) {
  if (RAND_bytes(out, count) != 1)
    throw std::runtime_error("random generator failed");
}

ServiceKey LoadOrCreateServiceKey(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0)
    return ReadKey(fd, path);
  // Any failure other than a missing file throws, so an existing but unreadable key is never
  // replaced.
  if (errno != ENOENT)
    throw FileError("cannot read key file", path);
  return CreateKey(path);
}

Bytes KeyedHash(const ServiceKey& key, std::string_view purpose, const Bytes& data) {
  return Hmac(SubKey(key, purpose), data.data(), data.size());
}

Bytes Seal(const ServiceKey& key, std::string_view plain) {
  const Bytes k = SubKey(key, kSealPurpose);
  // For example, a 100-byte text gives 12 + 100 + 16 = 128 bytes.
  Bytes out(kNonceBytes + plain.size() + kTagBytes);
  RandomBytes(out.data(), kNonceBytes);
  CipherContext ctx = NewContext();
  int len = 0;
  const bool ok =
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, k.data(), out.data()) == 1 &&
      EVP_EncryptUpdate(ctx.get(), out.data() + kNonceBytes, &len,
                        reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) == 1 &&
      EVP_EncryptFinal_ex(ctx.get(), out.data() + kNonceBytes + len, &len) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes,
                          out.data() + kNonceBytes + plain.size()) == 1;
  if (!ok)
    throw std::runtime_error("AES-256-GCM failed");
  return out;
}

std::optional<std::string> Open(const ServiceKey& key, const Bytes& sealed) {
  // Fewer than 28 bytes cannot hold a nonce and a tag.
  if (sealed.size() < kNonceBytes + kTagBytes)
    return std::nullopt;
  const Bytes k = SubKey(key, kSealPurpose);
  const std::size_t size = sealed.size() - kNonceBytes - kTagBytes;
  std::string plain(size, '\0');
  Bytes tag(sealed.end() - kTagBytes, sealed.end());
  CipherContext ctx = NewContext();
  int len = 0;
  const bool ok =
      EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, k.data(), sealed.data()) == 1 &&
      EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len,
                        sealed.data() + kNonceBytes, static_cast<int>(size)) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) == 1 &&
      EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + len, &len) ==
          1;
  if (!ok)
    return std::nullopt;
  return plain;
}

} // namespace gatewayd
