#include "amx/AMX_FileUtilites.h"

#include "BlowfishInit.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <utility>

namespace AMX {
namespace Utilites {

namespace {

constexpr int kRounds = 16;
constexpr size_t kPWords = 18;
constexpr size_t kSWords = 4 * 256;

uint32_t LoadLittleEndian(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}

void StoreLittleEndian(uint32_t v, char* p) {
  for (int i = 0; i < 4; ++i)
    p[i] = static_cast<char>(v >> (8 * i) & 0xFF);
}

// Key bytes taken cyclically, four at a time, most significant first.
uint32_t NextKeyWord(const std::string& key, size_t& pos) {
  uint32_t word = 0;
  for (int i = 0; i < 4; ++i) {
    word = word << 8 | static_cast<unsigned char>(key[pos]);
    pos = (pos + 1) % key.size();
  }
  return word;
}

template <typename Step> void ForEachBlock(char* data, size_t size, Step step) {
  for (size_t at = 0; at + 8 <= size; at += 8) {
    uint32_t left = LoadLittleEndian(data + at);
    uint32_t right = LoadLittleEndian(data + at + 4);
    step(left, right);
    StoreLittleEndian(left, data + at);
    StoreLittleEndian(right, data + at + 4);
  }
}

// Blowfish's round function over the four S-boxes laid out one after another.
inline uint32_t Feistel(const uint32_t* s, uint32_t x) {
  return ((s[x >> 24] + s[256 + (x >> 16 & 0xFF)]) ^ s[512 + (x >> 8 & 0xFF)]) +
         s[768 + (x & 0xFF)];
}

// The blocks are independent (ECB), but the rounds of one block are a chain
// of dependent table look-ups: working on a few blocks side by side lets the
// processor overlap their look-ups, which makes loading and saving a large
// store several times faster.
constexpr size_t kLanes = 4;

// Decryption is encryption with the subkeys in reverse order; the choice is
// made at compile time so neither direction pays for it in the rounds.
template <bool kDecrypt> uint32_t Subkey(const uint32_t* p, int i) {
  return p[kDecrypt ? kRounds + 1 - i : i];
}

template <bool kDecrypt>
void CryptBlock(const uint32_t* p, const uint32_t* s, uint32_t& left, uint32_t& right) {
  for (int i = 0; i < kRounds; ++i) {
    left ^= Subkey<kDecrypt>(p, i);
    right ^= Feistel(s, left);
    std::swap(left, right);
  }
  std::swap(left, right);
  right ^= Subkey<kDecrypt>(p, kRounds);
  left ^= Subkey<kDecrypt>(p, kRounds + 1);
}

// CryptBlock over kLanes blocks side by side.
template <bool kDecrypt> void CryptLanes(const uint32_t* p, const uint32_t* s, char* data) {
  uint32_t left[kLanes];
  uint32_t right[kLanes];
  for (size_t k = 0; k < kLanes; ++k) {
    left[k] = LoadLittleEndian(data + 8 * k);
    right[k] = LoadLittleEndian(data + 8 * k + 4);
  }
  for (int i = 0; i < kRounds; ++i) {
    for (size_t k = 0; k < kLanes; ++k) {
      left[k] ^= Subkey<kDecrypt>(p, i);
      right[k] ^= Feistel(s, left[k]);
      std::swap(left[k], right[k]);
    }
  }
  for (size_t k = 0; k < kLanes; ++k) {
    std::swap(left[k], right[k]);
    right[k] ^= Subkey<kDecrypt>(p, kRounds);
    left[k] ^= Subkey<kDecrypt>(p, kRounds + 1);
    StoreLittleEndian(left[k], data + 8 * k);
    StoreLittleEndian(right[k], data + 8 * k + 4);
  }
}

} // namespace

FileCipher::FileCipher(const std::string& key)
    : p_(new uint32_t[kPWords]), s_(new uint32_t[kSWords]) {
  std::copy(BlowfishInit::kP, BlowfishInit::kP + kPWords, p_.get());
  std::copy(BlowfishInit::kS, BlowfishInit::kS + kSWords, s_.get());
  MixKey(key);
}

FileCipher::~FileCipher() {
  OPENSSL_cleanse(p_.get(), kPWords * sizeof(uint32_t));
  OPENSSL_cleanse(s_.get(), kSWords * sizeof(uint32_t));
}

void FileCipher::MixKey(const std::string& key) {
  if (!key.empty()) {
    size_t pos = 0;
    for (size_t i = 0; i < kPWords; ++i)
      p_[i] ^= NextKeyWord(key, pos);
  }
  uint32_t left = 0;
  uint32_t right = 0;
  for (size_t i = 0; i < kPWords; i += 2) {
    EncryptBlock(left, right);
    p_[i] = left;
    p_[i + 1] = right;
  }
  for (size_t i = 0; i < kSWords; i += 2) {
    EncryptBlock(left, right);
    s_[i] = left;
    s_[i + 1] = right;
  }
}

void FileCipher::EncryptBlock(uint32_t& left, uint32_t& right) const {
  CryptBlock<false>(p_.get(), s_.get(), left, right);
}

void FileCipher::DecryptBlock(uint32_t& left, uint32_t& right) const {
  CryptBlock<true>(p_.get(), s_.get(), left, right);
}

void FileCipher::Encipher(char* data, size_t size) const {
  size_t at = 0;
  for (; at + 8 * kLanes <= size; at += 8 * kLanes)
    CryptLanes<false>(p_.get(), s_.get(), data + at);
  ForEachBlock(data + at, size - at, [this](uint32_t& l, uint32_t& r) { EncryptBlock(l, r); });
}

void FileCipher::Decipher(char* data, size_t size) const {
  size_t at = 0;
  for (; at + 8 * kLanes <= size; at += 8 * kLanes)
    CryptLanes<true>(p_.get(), s_.get(), data + at);
  ForEachBlock(data + at, size - at, [this](uint32_t& l, uint32_t& r) { DecryptBlock(l, r); });
}

} // namespace Utilites
} // namespace AMX
