// Whole-file helpers through which every data file is read and written.
//
// Files are written enciphered (Blowfish, ECB, zero-padded to 8 bytes) and
// replaced atomically: a temporary file in the same folder, flushed and
// renamed over the old one, so a failed save leaves the old file as it was.
// A path that is a symbolic link is saved through to the link's target (the
// link stays; a dangling link gets its target created). Temporary files are
// named "<target name>.saving-XXXXXX"; those a killed save left behind are
// removed by the next save of the same target, and nothing else is.
// Reading accepts the plain form (the marker occurs in the content, compared
// ignoring case) and the enciphered form. An empty file reads as "".
// An enciphered file whose length is not a multiple of 8 is refused.
// Paths are wide strings, opened as UTF-8 file names (Wide2FileName).
//
//   SaveString2File("16 bytes of text", p)  => a file of 16 enciphered bytes
//   SaveString2File(17 bytes, p)            => 24 bytes
//   LoadFile2String(p, "<?xml version=")    => the 17 bytes + 7 zero bytes
//
// LoadFile2String, SaveString2File and SaveContent2File keep no state of
// their own but put their names on the logger's scope stack, which belongs
// to the GUI thread: call them there. FileCipher, FileCipherKey and GetSystemErrorText are safe
// on any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace AMX {
namespace Utilites {

// Raises CAMXException "Can't open file fileName<path> " when the file
// cannot be opened or read, and "The file is damaged (truncated)
// fileName<path> " when an enciphered file's length is not a multiple of 8.
// An empty marker means: never decipher.
std::string LoadFile2String(const std::wstring& path, const std::string& marker);

// Raises CAMXException "Can't create file fileName<path> " (code: errno).
// The written file is readable by its owner alone (0600).
void SaveString2File(const std::string& content, const std::wstring& path);
// The same, enciphering content in place instead of a copy of it.
void SaveString2File(std::string&& content, const std::wstring& path);

// SaveString2File without the cipher, for files other programs read (a
// desktop entry). Same atomic replacement and errors.
void SavePlainString2File(const std::string& content, const std::wstring& path);

// SaveString2File for content made piece by piece, so a large store is never
// held as one text: produce appends the content to out and calls flush(out)
// whenever it likes; flush enciphers and writes what it can (whole 8-byte
// blocks) and leaves the rest in out. The file is the same as
// SaveString2File of the whole content gives. When produce throws, the old
// file stays and the exception passes through.
using ContentFlush = std::function<void(std::string& out)>;
using ContentProducer = std::function<void(std::string& out, const ContentFlush& flush)>;
void SaveContent2File(const ContentProducer& produce, const std::wstring& path);

// strerror() text of an errno value; empty when the system has none.
std::wstring GetSystemErrorText(int code);

// The key: SENDORA_FILE_KEY from the environment (when set and not empty),
// else the build default.
std::string FileCipherKey();

// Blowfish over whole buffers, blocks taken as two little-endian 32-bit
// words (left half first). The key schedule runs on construction; the key
// is any byte string, taken cyclically (an empty key leaves the initial
// tables unkeyed).
class FileCipher {
public:
  explicit FileCipher(const std::string& key);
  ~FileCipher();
  FileCipher(const FileCipher&) = delete;
  FileCipher& operator=(const FileCipher&) = delete;

  void EncryptBlock(uint32_t& left, uint32_t& right) const;
  void DecryptBlock(uint32_t& left, uint32_t& right) const;
  // Whole 8-byte blocks only; a shorter tail is left untouched.
  void Encipher(char* data, size_t size) const;
  void Decipher(char* data, size_t size) const;

private:
  void MixKey(const std::string& key);
  std::unique_ptr<uint32_t[]> p_; // 18 words
  std::unique_ptr<uint32_t[]> s_; // 4 x 256 words
};

} // namespace Utilites
} // namespace AMX
