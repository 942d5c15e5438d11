#include "StoreArchive.h"

#include "amx/AMX_Convert.h"

#include <boost/archive/xml_wiarchive.hpp>
#include <boost/archive/xml_woarchive.hpp>

#include <algorithm>
#include <istream>
#include <locale>
#include <ostream>
#include <streambuf>

using AMX::Convert::UTF82Wide;

namespace {

// Decodes UTF-8 for the archive in chunks that end right after an ASCII byte,
// so no multi-byte sequence and no surrogate pair written as two sequences is
// ever split between chunks.
class CUTF8InBuf : public std::wstreambuf {
public:
  CUTF8InBuf(const char* data, std::size_t size) : next_(data), end_(data + size) {}

protected:
  int_type underflow() override {
    if (gptr() < egptr())
      return traits_type::to_int_type(*gptr());
    if (next_ == end_)
      return traits_type::eof();
    const char* cut = ChunkEnd();
    chunk_ = UTF82Wide(next_, static_cast<std::size_t>(cut - next_));
    next_ = cut;
    setg(&chunk_[0], &chunk_[0], &chunk_[0] + chunk_.size());
    return traits_type::to_int_type(*gptr());
  }

private:
  static bool IsASCII(char c) { return static_cast<unsigned char>(c) < 0x80; }

  const char* ChunkEnd() const {
    const std::size_t kChunk = 64 * 1024;
    if (static_cast<std::size_t>(end_ - next_) <= kChunk)
      return end_;
    const char* cut = next_ + kChunk;
    for (const char* p = cut; p > next_; --p)
      if (IsASCII(p[-1]))
        return p;
    const char* p = std::find_if(cut, end_, IsASCII);
    return p == end_ ? end_ : p + 1;
  }

  const char* next_;
  const char* end_;
  std::wstring chunk_;
};

// Encodes what the archive writes to UTF-8 as it goes, so a large store never
// exists as one wide text.
class CUTF8OutBuf : public std::wstreambuf {
public:
  CUTF8OutBuf() : chunk_(16 * 1024, L'\0') { setp(&chunk_[0], &chunk_[0] + chunk_.size()); }

  std::string Take() {
    Flush();
    return std::move(bytes_);
  }

protected:
  int_type overflow(int_type c) override {
    Flush();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }

  int sync() override {
    Flush();
    return 0;
  }

private:
  void Flush() {
    if (pptr() == pbase())
      return;
    bytes_ += AMX::Convert::Wide2UTF8(std::wstring(pbase(), pptr()));
    setp(&chunk_[0], &chunk_[0] + chunk_.size());
  }

  std::wstring chunk_;
  std::string bytes_;
};

// The name of the element after the envelope's start tag, e.g. "messages".
std::string RootElementName(const std::string& utf8) {
  const std::size_t envelope = utf8.find("<boost_serialization");
  const std::size_t open = envelope == std::string::npos ? envelope : utf8.find('<', envelope + 1);
  if (open == std::string::npos)
    return "boost_serialization";
  const std::size_t end = utf8.find_first_of(" \t\r\n/>", open + 1);
  return utf8.substr(open + 1, end == std::string::npos ? std::string::npos : end - open - 1);
}

} // namespace

namespace AMX_Sendora {

void ReadArchive(const std::string& utf8, const ArchiveReader& read) {
  const std::string root = RootElementName(utf8);
  CUTF8InBuf bytes(utf8.data(), utf8.size());
  std::wistream is(&bytes);
  is.imbue(std::locale::classic());
  boost::archive::xml_wiarchive ar(is, boost::archive::no_codecvt);
  // The archive's destructor reads the closing envelope tag and throws when
  // the text ends early; a failed stream makes it read nothing. The guard is
  // destroyed before the archive.
  struct FailStreamOnExit {
    std::wistream& is;
    ~FailStreamOnExit() { is.setstate(std::ios::failbit); }
  } guard{is};
  read(ar, root.c_str());
}

std::string WriteArchive(const ArchiveWriter& write) {
  CUTF8OutBuf bytes;
  {
    std::wostream os(&bytes);
    // A user locale with digit grouping would write "8,080".
    os.imbue(std::locale::classic());
    {
      boost::archive::xml_woarchive ar(os, boost::archive::no_codecvt);
      write(ar);
    }
    os.flush();
  }
  return bytes.Take();
}

} // namespace AMX_Sendora
