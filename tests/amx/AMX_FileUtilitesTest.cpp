/*
 * Tests the AMX file helpers against real files in a fresh temporary folder per test. FileCipher
 * is checked block by block against fixed vectors, then whole buffers are checked against the
 * single-block result. LoadFile2String returns a file as it is when it holds the marker, and
 * deciphers it otherwise. SaveString2File and SaveContent2File always encipher and pad to 8 bytes,
 * and must replace the file (or a symbolic link's target) so that a failure leaves the old file
 * and no ".saving-" temporary behind. The fixture sets the key variable so every file is
 * enciphered with kTestKey.
 */
#include "amx/AMX_FileUtilites.h"
#include "amx/AMXException.h"
#include "amx/AMX_Convert.h"
#include "text/Hex.h"

#include "Failure.h"
#include "NamedCases.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>

namespace fs = std::filesystem;
using AMX::Utilites::FileCipher;
using AMX::Utilites::LoadFile2String;
using AMX::Utilites::SaveString2File;
using sendora_test::ReadFile;
using sendora_test::WriteFile;

namespace {

using sendora_test::Failure;

using sendora_test::operator<<;

// The marker handed to LoadFile2String; the tests below expect it to be found in any letter case
// and anywhere in the content.
const std::string kMarker = "<?xml version=";
// The key the fixtures in tests/data/amx were enciphered with.
const char kTestKey[] = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";

// Reads pairs of hex digits, high digit first, so "F0" gives the single byte 0xF0; the i + 1 <
// size test drops an odd trailing digit.
std::string FromHex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes += static_cast<char>(Text::HexValue(hex[i]) << 4 | Text::HexValue(hex[i + 1]));
  return bytes;
}

// The path's bytes are read as UTF-8, so a non-ASCII name reaches the library as the characters it
// has on disk.
std::wstring Wide(const fs::path& path) {
  return AMX::Convert::UTF82Wide(path.string());
}

// Builds the exception text the library is expected to produce, ending in a space: Text(L"Can't
// open file ", "/t/a.dat") gives "Can't open file fileName</t/a.dat> ".
std::wstring Text(const wchar_t* what, const fs::path& path) {
  return what + std::wstring(L"fileName<") + Wide(path) + L"> ";
}

// A lower file size limit for this process while it lives, with SIGXFSZ
// ignored so that a write beyond it fails with EFBIG instead of killing the
// test. Both are restored on leaving.
class FileSizeLimit {
public:
  // The handler is swapped in the initializer, so the destructor restores it even when getrlimit
  // fails. Only the soft limit is lowered and the hard limit is kept, so setrlimit can raise it
  // back later. active_ stays false on any failure, and callers assert Active().
  explicit FileSizeLimit(rlim_t bytes) : oldHandler_(std::signal(SIGXFSZ, SIG_IGN)) {
    if (::getrlimit(RLIMIT_FSIZE, &saved_) != 0)
      return;
    rlimit small = saved_;
    small.rlim_cur = bytes;
    active_ = ::setrlimit(RLIMIT_FSIZE, &small) == 0;
  }
  // The limit is restored only if it was changed; the handler is always restored.
  ~FileSizeLimit() {
    if (active_)
      ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, oldHandler_);
  }
  // Copies are deleted because each copy would restore the limit and the handler again on
  // destruction.
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  bool Active() const { return active_; }

private:
  rlimit saved_{};
  void (*oldHandler_)(int);
  bool active_ = false;
};

// Eric Young's published ECB vectors: key, plain, cipher (hex, big-endian words).
struct VectorCase {
  const char* key;
  const char* plain;
  const char* cipher;
};

// Gives gtest a readable name for each parameter in failure output; the expected cipher is left
// out.
void PrintTo(const VectorCase& c, std::ostream* os) {
  *os << "key " << c.key << " plain " << c.plain;
}

class BlowfishVectorTest : public testing::TestWithParam<VectorCase> {};

TEST_P(BlowfishVectorTest, EncryptsAndDecryptsBlock) {
  const VectorCase& c = GetParam();
  const FileCipher cipher(FromHex(c.key));
  const std::string plain = FromHex(c.plain);
  const std::string expected = FromHex(c.cipher);
  // Joins four bytes into a big-endian word, the order in which the vectors are written. The cast
  // to unsigned char keeps bytes of 0x80 and above from sign-extending into the high bits.
  auto word = [](const std::string& b, size_t at) {
    return uint32_t{static_cast<unsigned char>(b[at])} << 24 |
           uint32_t{static_cast<unsigned char>(b[at + 1])} << 16 |
           uint32_t{static_cast<unsigned char>(b[at + 2])} << 8 |
           uint32_t{static_cast<unsigned char>(b[at + 3])};
  };
  // The block is enciphered in place and then deciphered in place, so the second pair of checks
  // proves the round trip back to the plain words.
  uint32_t left = word(plain, 0);
  uint32_t right = word(plain, 4);
  cipher.EncryptBlock(left, right);
  EXPECT_EQ(left, word(expected, 0));
  EXPECT_EQ(right, word(expected, 4));
  cipher.DecryptBlock(left, right);
  EXPECT_EQ(left, word(plain, 0));
  EXPECT_EQ(right, word(plain, 4));
}

// The last two cases have keys of 1 and 24 bytes, so keys shorter and longer than 8 bytes are both
// covered.
INSTANTIATE_TEST_SUITE_P(
    EricYoung, BlowfishVectorTest,
    testing::Values(VectorCase{"0000000000000000", "0000000000000000", "4EF997456198DD78"},
                    VectorCase{"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
                    VectorCase{"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
                    VectorCase{"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
                    VectorCase{"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
                    VectorCase{"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
                    VectorCase{"7CA110454A1A6E57", "01A1D6D039776742", "59C68245EB05282B"},
                    // variable key length: one byte and 24 bytes, taken cyclically
                    VectorCase{"F0", "FEDCBA9876543210", "F9AD597C49DB005E"},
                    VectorCase{"F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677",
                               "FEDCBA9876543210", "05044B62FA52D080"}));

// Same key and block as the first vector, but through the byte interface. It pins the byte order
// of files, which differs from the big-endian order used in the vector test.
TEST(FileCipher, BlockBytesAreLittleEndianWordsLeftFirst) {
  const FileCipher cipher(std::string(8, '\0'));
  std::string block(8, '\0');
  cipher.Encipher(&block[0], block.size());
  // 4EF99745 6198DD78, each word stored low byte first
  EXPECT_EQ(block, FromHex("4597F94E78DD9861"));
  cipher.Decipher(&block[0], block.size());
  EXPECT_EQ(block, std::string(8, '\0'));
}

// Whole buffers go through a path that works on several blocks at once:
// every block must still come out as the single-block cipher makes it, for
// lengths on both sides of that path's stride.
TEST(FileCipher, BuffersMatchTheSingleBlockCipher) {
  const FileCipher cipher(kTestKey);
  // The counts fall on both sides of 4, 8 and 16 blocks, so a tail shorter than the multi-block
  // stride is handled as well as whole strides.
  for (size_t blocks : {1u, 3u, 4u, 5u, 8u, 9u, 17u}) {
    std::string plain;
    for (size_t i = 0; i < blocks * 8; ++i)
      plain += static_cast<char>(i * 37 + 11);
    std::string expected = plain;
    for (size_t b = 0; b < blocks; ++b) {
      uint32_t words[2];
      // memcpy takes the words in host byte order, which the comment equates with the file's
      // layout.
      std::memcpy(words, &expected[b * 8], 8); // little-endian words, left first
      cipher.EncryptBlock(words[0], words[1]);
      std::memcpy(&expected[b * 8], words, 8);
    }
    std::string buffer = plain;
    cipher.Encipher(&buffer[0], buffer.size());
    EXPECT_EQ(buffer, expected) << blocks << " blocks";
    cipher.Decipher(&buffer[0], buffer.size());
    EXPECT_EQ(buffer, plain) << blocks << " blocks";
  }
}

// Pins the cipher of the 36-byte test key, so the fixtures in tests/data/amx keep deciphering.
TEST(FileCipher, GuidKeyOf36Bytes) {
  const FileCipher cipher(kTestKey);
  uint32_t left = 0x01234567;
  uint32_t right = 0x89ABCDEF;
  cipher.EncryptBlock(left, right);
  EXPECT_EQ(left, 0x68CFF903u);
  EXPECT_EQ(right, 0xB9AD81DEu);
}

class FileUtilitesTest : public testing::Test {
protected:
  // Sorted names of everything in dir_, so a test can compare the whole listing and any leftover
  // temporary file makes it fail.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Saves "old" as name, then lets write(path) save more than a 4096-byte
  // file size limit allows: it must fail with EFBIG and leave the old file
  // as it was, with no temporary file beside it.
  template <typename Write> void ExpectTooLargeWriteKeepsOld(const char* name, Write write) {
    const fs::path path = dir_ / name;
    SaveString2File("old", Wide(path));
    const std::string before = ReadFile(path);
    // Declared outside the inner scope so it outlives the FileSizeLimit, whose destructor runs
    // before the file is read back.
    CAMXException e(L"");
    {
      FileSizeLimit limit(4096);
      ASSERT_TRUE(limit.Active());
      // The write must raise CAMXException; it is kept for the checks on its text and its errno
      // code.
      e = Failure([&] { write(path); });
    }
    EXPECT_EQ(e.text(), Text(L"Can't create file ", path));
    EXPECT_EQ(e.code(), EFBIG);
    EXPECT_EQ(ReadFile(path), before);
    // Only the original name remains, so the failed write left no temporary file.
    EXPECT_EQ(Entries(), std::vector<std::string>{name});
  }

  // TempDir gives the owner's rights back before removing a folder a test
  // made read-only.
  sendora_test::TempDir tempDir_{"amx-files"};
  // Members are initialised in declaration order; dir_ reads tempDir_, so it must stay below it.
  fs::path dir_{tempDir_.Path()};
  // Makes the library encipher with kTestKey, so saved files can be compared with the fixtures
  // byte for byte.
  sendora_test::ScopedEnv key_{"SENDORA_FILE_KEY", kTestKey};
};

// An empty value and an unset variable must give the same fallback key, 36 characters long.
TEST_F(FileUtilitesTest, KeyComesFromEnvironmentElseBuildDefault) {
  EXPECT_EQ(AMX::Utilites::FileCipherKey(), kTestKey);
  ::setenv("SENDORA_FILE_KEY", "", 1);
  const std::string fallback = AMX::Utilites::FileCipherKey();
  ::unsetenv("SENDORA_FILE_KEY");
  EXPECT_EQ(AMX::Utilites::FileCipherKey(), fallback);
  EXPECT_EQ(fallback.size(), 36u); // GUID text form
}

// A zero-length file has no block to decipher and loads as an empty string without error.
TEST_F(FileUtilitesTest, EmptyFileLoadsAsEmptyString) {
  WriteFile(dir_ / "empty.dat", "");
  EXPECT_EQ(LoadFile2String(Wide(dir_ / "empty.dat"), kMarker), "");
}

// The fixture's declaration is in capitals; it still counts as plain and is returned unchanged.
TEST_F(FileUtilitesTest, UpperCaseDeclarationCountsAsPlain) {
  const fs::path fixture = fs::path(SENDORA_TEST_DATA) / "amx/plain_uppercase_declaration.xml";
  EXPECT_EQ(LoadFile2String(Wide(fixture), kMarker), ReadFile(fixture));
}

// A byte-order mark, a newline and spaces come before the declaration, and its case differs from
// the marker; it still counts as plain.
TEST_F(FileUtilitesTest, MarkerAnywhereInContentCountsAsPlain) {
  const std::string text = "\xEF\xBB\xBF\n  <?Xml Version=\"1.0\"?><a/>"; // 34 bytes
  WriteFile(dir_ / "bom.xml", text);
  EXPECT_EQ(LoadFile2String(Wide(dir_ / "bom.xml"), kMarker), text);
}

// Eight bytes, one whole block, are returned untouched when the marker is empty.
TEST_F(FileUtilitesTest, EmptyMarkerNeverDeciphers) {
  WriteFile(dir_ / "raw.bin", "12345678");
  EXPECT_EQ(LoadFile2String(Wide(dir_ / "raw.bin"), ""), "12345678");
}

// The fixture deciphers to plain followed by 7 zero bytes, because loading keeps the padding.
// Saving the same text again reproduces the fixture exactly, so enciphering depends only on key
// and content.
TEST_F(FileUtilitesTest, ReadsFixtureEncipheredElsewhere) {
  const std::string plain = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n"
                            "<!DOCTYPE boost_serialization>\n"
                            "<note>Z\xC3\xBCrich \xE2\x82\xAC</note>\n";
  const fs::path fixture = fs::path(SENDORA_TEST_DATA) / "amx/enciphered_note.dat";
  EXPECT_EQ(LoadFile2String(Wide(fixture), kMarker), plain + std::string(7, '\0'));

  SaveString2File(plain, Wide(dir_ / "note.dat"));
  EXPECT_EQ(ReadFile(dir_ / "note.dat"), ReadFile(fixture));
}

struct SizeCase {
  // Length of the text saved.
  size_t text;
  // Size expected on disk: the text length rounded up to a multiple of 8.
  size_t file;
};

void PrintTo(const SizeCase& c, std::ostream* os) {
  *os << c.text << " bytes in " << c.file << " on disk";
}

class SavedSizeTest : public FileUtilitesTest, public testing::WithParamInterface<SizeCase> {};

// The text must not appear in clear in the file. Loading returns it followed by the zero padding,
// for example 17 bytes plus 7 zeros from a 24-byte file.
TEST_P(SavedSizeTest, PadsToEightAndRoundTrips) {
  const std::string text = std::string(GetParam().text, 'x');
  const fs::path path = dir_ / "sized.dat";
  SaveString2File(text, Wide(path));
  const std::string raw = ReadFile(path);
  ASSERT_EQ(raw.size(), GetParam().file);
  if (!text.empty()) {
    EXPECT_NE(raw.substr(0, text.size()), text);
  }
  EXPECT_EQ(LoadFile2String(Wide(path), kMarker),
            text + std::string(GetParam().file - GetParam().text, '\0'));
  EXPECT_EQ(Entries(), std::vector<std::string>{"sized.dat"});
}

// An empty text gives an empty file, not a block of padding; 8 and 16 bytes need no padding.
INSTANTIATE_TEST_SUITE_P(Sizes, SavedSizeTest,
                         testing::Values(SizeCase{0, 0}, SizeCase{1, 8}, SizeCase{8, 8},
                                         SizeCase{16, 16}, SizeCase{17, 24}));

// The marker only decides how a file is loaded: saved text is enciphered even when it begins with
// the marker.
TEST_F(FileUtilitesTest, SavedXmlIsEncipheredEvenWithMarker) {
  const std::string text = "<?xml version=\"1.0\"?><a/>";
  SaveString2File(text, Wide(dir_ / "x.dat"));
  EXPECT_EQ(ReadFile(dir_ / "x.dat").find("<?xml"), std::string::npos);
  EXPECT_EQ(LoadFile2String(Wide(dir_ / "x.dat"), kMarker).substr(0, text.size()), text);
}

// A 100-byte file replaced by one byte must become exactly one 8-byte block with nothing left of
// the old content. The file's permission bits must be owner read and write only.
TEST_F(FileUtilitesTest, SaveReplacesOldFileAndLeavesNoTemporary) {
  const fs::path path = dir_ / "Settings.dat";
  SaveString2File(std::string(100, 'a'), Wide(path));
  SaveString2File("b", Wide(path));
  EXPECT_EQ(LoadFile2String(Wide(path), kMarker), std::string("b") + std::string(7, '\0'));
  EXPECT_EQ(Entries(), std::vector<std::string>{"Settings.dat"});
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

// The name holds 2-, 3- and 4-byte UTF-8 characters. U+1F600 must reach the disk as one 4-byte
// sequence, not as two surrogates.
TEST_F(FileUtilitesTest, NonAsciiPathIsUtf8OnDisk) {
  const std::wstring name = L"Z\u00FCrich \u20AC \U0001F600.dat";
  SaveString2File("abc", Wide(dir_) + L"/" + name);
  EXPECT_EQ(Entries(), std::vector<std::string>{"Z\xC3\xBCrich \xE2\x82\xAC \xF0\x9F\x98\x80.dat"});
  EXPECT_EQ(LoadFile2String(Wide(dir_) + L"/" + name, kMarker).substr(0, 3), "abc");
}

// 40 bytes are saved and the file is cut to 39; a length that is not a multiple of 8 is refused as
// damaged.
TEST_F(FileUtilitesTest, TruncatedEncipheredFileIsRefused) {
  const fs::path path = dir_ / "Messages.dat";
  SaveString2File(std::string(40, 'm'), Wide(path));
  fs::resize_file(path, 39);
  const CAMXException e = Failure([&] { LoadFile2String(Wide(path), kMarker); });
  EXPECT_EQ(e.text(), Text(L"The file is damaged (truncated) ", path));
  EXPECT_STREQ(e.what(), e.text().c_str());
}

// Opening a missing file must report ENOENT as the exception's code.
TEST_F(FileUtilitesTest, MissingFileText) {
  const fs::path path = dir_ / "missing.dat";
  const CAMXException e = Failure([&] { LoadFile2String(Wide(path), kMarker); });
  EXPECT_EQ(e.text(), Text(L"Can't open file ", path));
  EXPECT_EQ(e.code(), ENOENT);
}

// A folder given as the file to load must be refused with the open-failure text.
TEST_F(FileUtilitesTest, FolderIsNotAFile) {
  const CAMXException e = Failure([&] { LoadFile2String(Wide(dir_), kMarker); });
  EXPECT_EQ(e.text(), Text(L"Can't open file ", dir_));
}

// Saving into a folder that does not exist must fail with ENOENT.
TEST_F(FileUtilitesTest, MissingFolderText) {
  const fs::path path = dir_ / "no-such-folder" / "Contacts.dat";
  const CAMXException e = Failure([&] { SaveString2File("x", Wide(path)); });
  EXPECT_EQ(e.text(), Text(L"Can't create file ", path));
  EXPECT_EQ(e.code(), ENOENT);
}

// Root is skipped because it can write into a folder whose write bit is off.
TEST_F(FileUtilitesTest, UnwritableFolderKeepsOldFile) {
  if (::geteuid() == 0)
    GTEST_SKIP() << "root writes into read-only folders";
  const fs::path path = dir_ / "Contacts.dat";
  SaveString2File("old", Wide(path));
  const std::string before = ReadFile(path);
  fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
  const CAMXException e = Failure([&] { SaveString2File("new", Wide(path)); });
  EXPECT_EQ(e.text(), Text(L"Can't create file ", path));
  EXPECT_EQ(ReadFile(path), before);
}

// A write that fails half-way (here: the file size limit) must leave the
// old file as it was and no temporary file behind; works for root too.
TEST_F(FileUtilitesTest, FailedWriteKeepsOldFile) {
  // Ten thousand bytes are more than the 4096-byte limit allows, so the write fails part of the
  // way through.
  ExpectTooLargeWriteKeepsOld("Contacts.dat", [](const fs::path& path) {
    SaveString2File(std::string(10000, 'n'), Wide(path));
  });
}

// Content handed over piece by piece, with flushes at any point, makes the
// very file that the whole content saved at once makes.
struct PiecesCase {
  const char* name;
  // Each flag in flushAfter belongs to the piece at the same index in pieces.
  std::vector<size_t> pieces; // sizes of the appends
  std::vector<bool> flushAfter;
};

class SaveContentTest : public FileUtilitesTest, public testing::WithParamInterface<PiecesCase> {};

TEST_P(SaveContentTest, GivesTheFileOfTheWholeContent) {
  const PiecesCase& c = GetParam();
  std::string whole;
  // Grows whole to the sum of all pieces. Each character is 'a' + index * 7 % 26, so pieces cut at
  // different points hold different text.
  for (size_t i = 0, size = 0; i < c.pieces.size(); ++i)
    for (size += c.pieces[i]; whole.size() < size;)
      whole += static_cast<char>('a' + whole.size() * 7 % 26);
  // The reference file is made in one call; the piecewise save must match it byte for byte.
  SaveString2File(whole, Wide(dir_ / "whole.dat"));

  AMX::Utilites::SaveContent2File(
      [&](std::string& out, const AMX::Utilites::ContentFlush& flush) {
        // at moves past each piece after its iteration, so substr always takes the next slice of
        // whole.
        for (size_t i = 0, at = 0; i < c.pieces.size(); at += c.pieces[i++]) {
          out += whole.substr(at, c.pieces[i]);
          if (c.flushAfter[i])
            flush(out);
          // After a flush, fewer than 8 bytes may remain, so a flush writes every whole block.
          // With pieces 5, 2 and 9 flushed, flushed, not flushed, out holds 5, then 7, then 16.
          EXPECT_LT(out.size(), c.flushAfter[i] ? 8u : whole.size() + 1);
        }
      },
      Wide(dir_ / "pieces.dat"));
  EXPECT_EQ(ReadFile(dir_ / "pieces.dat"), ReadFile(dir_ / "whole.dat"));
  EXPECT_EQ(Entries(), (std::vector<std::string>{"pieces.dat", "whole.dat"}));
}

// FlushAcrossBlocks includes a 70000-byte piece, and FlushOfEmpty flushes an empty buffer; both
// must still give the whole file.
INSTANTIATE_TEST_SUITE_P(
    Pieces, SaveContentTest,
    testing::Values(PiecesCase{"Nothing", {}, {}}, PiecesCase{"NoFlush", {13, 29}, {false, false}},
                    PiecesCase{"FlushOfLessThanABlock", {5, 2, 9}, {true, true, false}},
                    PiecesCase{"FlushOnBlockBoundaries", {8, 16, 8}, {true, true, true}},
                    PiecesCase{"FlushAcrossBlocks",
                               {7, 9, 33, 1, 70000, 3},
                               {true, false, true, true, true, false}},
                    PiecesCase{"FlushOfEmpty", {0, 12, 0}, {true, true, true}}),
    sendora_test::CaseName());

// A producer that fails (out of memory, say) leaves the old file as it was,
// and its exception reaches the caller.
TEST_F(FileUtilitesTest, ContentWhoseProducerThrowsKeepsTheOldFile) {
  const fs::path path = dir_ / "Messages.dat";
  SaveString2File("old", Wide(path));
  const std::string before = ReadFile(path);
  EXPECT_THROW(AMX::Utilites::SaveContent2File(
                   [](std::string& out, const AMX::Utilites::ContentFlush& flush) {
                     // Flushes 100000 bytes before throwing, so part of a new file has been
                     // written when the exception comes.
                     out.assign(100000, 'p');
                     flush(out);
                     throw std::bad_alloc();
                   },
                   Wide(path)),
               std::bad_alloc);
  // The exception must reach the caller unchanged, and the flushed bytes must not replace the old
  // file.
  EXPECT_EQ(ReadFile(path), before);
  EXPECT_EQ(Entries(), std::vector<std::string>{"Messages.dat"});
}

TEST_F(FileUtilitesTest, ContentThatCannotBeWrittenKeepsTheOldFile) {
  ExpectTooLargeWriteKeepsOld("Messages.dat", [](const fs::path& path) {
    AMX::Utilites::SaveContent2File(
        [](std::string& out, const AMX::Utilites::ContentFlush& flush) {
          // Ten flushes of 3000 bytes pass the 4096-byte limit by the second flush.
          for (int flushes = 0; flushes < 10; ++flushes) {
            out.append(3000, 'n');
            flush(out);
          }
        },
        Wide(path));
  });
}

// A data file kept elsewhere through a symbolic link (a synchronised folder,
// a second disk): saving writes the link's target and keeps the link, with
// the temporary file beside the target so the rename stays atomic.
struct LinkCase {
  const char* name;
  // The link as created in dir_, pointing to "real/<file>" in some form.
  std::vector<std::pair<std::string, std::string>> links; // link name => what it points to
  // False means the link dangles, and saving must create the file it points to.
  bool targetExists;
};

class SaveThroughLinkTest : public FileUtilitesTest,
                            public testing::WithParamInterface<LinkCase> {};

TEST_P(SaveThroughLinkTest, KeepsTheLinkAndReplacesTheTarget) {
  const LinkCase& c = GetParam();
  fs::create_directory(dir_ / "real");
  const fs::path target = dir_ / "real" / "Messages.dat";
  if (c.targetExists)
    SaveString2File("old content", Wide(target));
  for (const auto& [link, to] : c.links)
    fs::create_symlink(to == "ABSOLUTE" ? target.string() : to, dir_ / link);

  // The save always goes through the first link listed.
  const fs::path path = dir_ / c.links.front().first;
  SaveString2File("new content", Wide(path));

  for (const auto& link : c.links)
    EXPECT_TRUE(fs::is_symlink(dir_ / link.first)) << link.first;
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
  EXPECT_EQ(LoadFile2String(Wide(target), kMarker).substr(0, 11), "new content");
  EXPECT_EQ(LoadFile2String(Wide(path), kMarker).substr(0, 11), "new content");
  // Neither the link's folder nor the target's folder may hold a ".saving-" entry after the save.
  for (const fs::path& folder : {dir_, dir_ / "real"})
    for (const auto& entry : fs::directory_iterator(folder))
      EXPECT_EQ(entry.path().string().find(".saving-"), std::string::npos) << entry.path();
}

// In RelativeToTheLinksOwnFolder, real/hop.dat points to "Messages.dat". That name resolves inside
// real/, to the target, not back to the first link.
INSTANTIATE_TEST_SUITE_P(
    Links, SaveThroughLinkTest,
    testing::Values(
        LinkCase{"Relative", {{"Messages.dat", "real/Messages.dat"}}, true},
        LinkCase{"Absolute", {{"Messages.dat", "ABSOLUTE"}}, true},
        LinkCase{"Chain", {{"Messages.dat", "hop.dat"}, {"hop.dat", "real/Messages.dat"}}, true},
        LinkCase{"RelativeToTheLinksOwnFolder",
                 {{"Messages.dat", "real/hop.dat"}, {"real/hop.dat", "Messages.dat"}},
                 true},
        LinkCase{"DanglingLinkCreatesItsTarget", {{"Messages.dat", "real/Messages.dat"}}, false}),
    sendora_test::CaseName());

TEST_F(FileUtilitesTest, LinkThatCannotBeSavedThroughIsReportedAndKept) {
  // A link into a missing folder must give ENOENT, and a link to itself must give ELOOP.
  const std::pair<const char*, int> cases[] = {{"no-such-folder/Settings.dat", ENOENT},
                                               {"Settings.dat", ELOOP}};
  for (auto [to, code] : cases) {
    SCOPED_TRACE(to);
    const fs::path path = dir_ / "Settings.dat";
    // Removes the previous iteration's link so each case starts with only the new one.
    fs::remove(path);
    fs::create_symlink(to, path);
    const CAMXException e = Failure([&] { SaveString2File("x", Wide(path)); });
    EXPECT_EQ(e.text(), Text(L"Can't create file ", path));
    EXPECT_EQ(e.code(), code);
    // The link itself must stay as it was, still pointing where it did, with nothing added beside
    // it.
    EXPECT_EQ(fs::read_symlink(path), to);
    EXPECT_EQ(Entries(), std::vector<std::string>{"Settings.dat"});
  }
}

// What a save killed before its rename leaves behind goes with the next save
// of the same file; everything that only looks similar stays.
TEST_F(FileUtilitesTest, NextSaveRemovesLeftOverTemporariesOfItsFileOnly) {
  fs::create_directory(dir_ / "real");
  fs::create_symlink("real/Contacts.dat", dir_ / "Contacts.dat");
  // Leftovers are the target's name, then ".saving-", then six letters or digits; these are the
  // entries the next save must delete.
  const std::vector<std::string> leftOvers = {"real/Contacts.dat.saving-a1B2c3",
                                              "real/Contacts.dat.saving-XXXXXX"};
  // Near misses that must survive: a file beside the link rather than the target, five or seven
  // characters, a dash, another file's name, no ".saving-" part, or a tilde.
  const std::vector<std::string> others = {
      "Contacts.dat.saving-a1B2c3", // beside the link
      "real/Contacts.dat.saving-a1B2c",  "real/Contacts.dat.saving-a1B2c34",
      "real/Contacts.dat.saving-a1B-c3", "real/Settings.dat.saving-a1B2c3",
      "real/Contacts.dat.a1B2c3",        "real/Contacts.dat~"};
  for (const std::string& name : leftOvers)
    WriteFile(dir_ / name, "half a save");
  for (const std::string& name : others)
    WriteFile(dir_ / name, "not ours");
  // A folder and a symbolic link with leftover-like names must stay, and the file the link points
  // to must not be touched.
  fs::create_directory(dir_ / "real/Contacts.dat.saving-folder");
  WriteFile(dir_ / "precious", "keep");
  fs::create_symlink("../precious", dir_ / "real/Contacts.dat.saving-linked");

  SaveString2File("contacts", Wide(dir_ / "Contacts.dat"));

  for (const std::string& name : leftOvers)
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / name))) << name;
  for (const std::string& name : others)
    EXPECT_EQ(ReadFile(dir_ / name), "not ours") << name;
  EXPECT_TRUE(fs::is_directory(dir_ / "real/Contacts.dat.saving-folder"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "real/Contacts.dat.saving-linked"));
  EXPECT_EQ(ReadFile(dir_ / "precious"), "keep");
  EXPECT_EQ(LoadFile2String(Wide(dir_ / "Contacts.dat"), kMarker).substr(0, 8), "contacts");
}

// A save killed for real, between writing its temporary file and renaming
// it: the child stops itself in the middle of its write.
TEST_F(FileUtilitesTest, TemporaryOfAKilledSaveIsGoneAfterTheNextSave) {
  const fs::path path = dir_ / "Messages.dat";
  SaveString2File("first", Wide(path));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Soft and hard limits are both set in the child alone, so the parent's later saves are
    // unaffected.
    rlimit small{4096, 4096}; // the write stops here with SIGXFSZ, which kills
    ::setrlimit(RLIMIT_FSIZE, &small);
    rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    // The default action of SIGXFSZ ends the child during its write, before any rename can happen.
    std::signal(SIGXFSZ, SIG_DFL);
    SaveString2File(std::string(100000, 'k'), Wide(path));
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  // Two entries mean the original file plus the temporary file the killed save left behind.
  ASSERT_EQ(Entries().size(), 2u) << "the killed save left no temporary file";

  // The next save of the same file must remove that temporary file and write the new content.
  SaveString2File("second", Wide(path));
  EXPECT_EQ(Entries(), std::vector<std::string>{"Messages.dat"});
  EXPECT_EQ(LoadFile2String(Wide(path), kMarker).substr(0, 6), "second");
}

TEST(GetSystemErrorText, KnownAndUnknownCodes) {
  // Known errno values give their system text; an unknown code gives an empty string.
  EXPECT_EQ(AMX::Utilites::GetSystemErrorText(ENOENT), L"No such file or directory");
  EXPECT_EQ(AMX::Utilites::GetSystemErrorText(987654), L"");
}

} // namespace
