#include "StoreArchiveReader.h"

#include "amx/AMX_Convert.h"
#include "text/Hex.h"
#include "text/Utf8.h"

#include <boost/archive/archive_exception.hpp>
#include <boost/archive/xml_archive_exception.hpp>

#include <cstring>

namespace AMX_Sendora {

namespace {

using boost::archive::archive_exception;
using boost::archive::xml_archive_exception;

// No character: the end of the text or of a tag.
constexpr uint32_t kNone = 0xFFFFFFFFu;

// --- Characters as AMX::Convert::UTF82Wide decodes them -------------------
//
// Markup is found on decoded characters, as the archive library found it on
// the wide text: a lead byte takes its continuation bytes whatever they are,
// and an overlong form of "<" is a "<". Decoding is UTF82Wide's own
// (Text::Utf8Mode::Legacy), one character at a time.

struct CChar {
  uint32_t value;
  const char* next;
};

CChar DecodeMultiByte(const char* at, const char* end) {
  char32_t cp;
  const char* next = Text::DecodeUtf8Char(at, end, cp, Text::Utf8Mode::Legacy);
  return {static_cast<uint32_t>(cp), next};
}

inline CChar Decode(const char* at, const char* end) {
  const auto byte = static_cast<unsigned char>(*at);
  if (byte < 0x80)
    return {byte, at + 1};
  return DecodeMultiByte(at, end);
}

// --- The archive grammar's character classes ------------------------------

struct CRange {
  uint32_t first;
  uint32_t last;
};

#include "XmlNameChars.inc"

template <std::size_t N> bool InRanges(const CRange (&ranges)[N], uint32_t c) {
  const CRange* it = std::upper_bound(std::begin(ranges), std::end(ranges), c,
                                      [](uint32_t v, const CRange& r) { return v < r.first; });
  return it != std::begin(ranges) && c <= (it - 1)->last;
}

bool IsSpace(uint32_t c) {
  return c == 0x20 || c == 0x09 || c == 0x0D || c == 0x0A;
}

bool IsAsciiLetter(uint32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool IsNameStart(uint32_t c) {
  if (c < 0x80)
    return IsAsciiLetter(c) || c == '_' || c == ':';
  return InRanges(kLetters, c);
}

bool IsNameChar(uint32_t c) {
  if (c < 0x80)
    return IsAsciiLetter(c) || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_' ||
           c == ':';
  return InRanges(kNameChars, c);
}

// --- Matching inside one tag ([q, end) with end just past its ">") ------

class CTagCursor {
public:
  CTagCursor(const char* q, const char* end, const char* textEnd)
      : q_(q), end_(end), textEnd_(textEnd) {}

  uint32_t Peek() const { return q_ < end_ ? Decode(q_, textEnd_).value : kNone; }
  void Next() { q_ = Decode(q_, textEnd_).next; }
  const char* Where() const { return q_; }
  void Reset(const char* q) { q_ = q; }

  bool Char(uint32_t c) {
    if (Peek() != c)
      return false;
    Next();
    return true;
  }
  bool Literal(const char* text) {
    for (; *text; ++text)
      if (!Char(static_cast<unsigned char>(*text)))
        return false;
    return true;
  }
  // S: one or more; !S: any number.
  bool Spaces() {
    bool any = false;
    while (IsSpace(Peek())) {
      Next();
      any = true;
    }
    return any;
  }
  void NameTail(std::u32string* name) {
    for (uint32_t c = Peek(); IsNameChar(c); c = Peek()) {
      if (name)
        *name += static_cast<char32_t>(c);
      Next();
    }
  }
  bool Name(std::u32string* name) {
    const uint32_t c = Peek();
    if (!IsNameStart(c))
      return false;
    if (name)
      *name += static_cast<char32_t>(c);
    Next();
    NameTail(name);
    return true;
  }
  bool Eq() {
    Spaces();
    if (!Char('='))
      return false;
    Spaces();
    return true;
  }
  // The parser library's unsigned parser: digits, refused on overflow.
  bool Unsigned(uint32_t& value, uint32_t base = 10) {
    uint64_t v = 0;
    int digits = 0;
    for (int d = DigitValue(Peek(), base); d >= 0; d = DigitValue(Peek(), base), ++digits) {
      v = v * base + static_cast<uint64_t>(d);
      if (v > 0xFFFFFFFFu)
        return false;
      Next();
    }
    value = static_cast<uint32_t>(v);
    return digits > 0;
  }
  // Its signed parser: an optional sign, digits, within int.
  bool Signed() {
    bool negative = false;
    if (Peek() == '-' || Peek() == '+') {
      negative = Peek() == '-';
      Next();
    }
    uint64_t v = 0;
    int digits = 0;
    for (int d = DigitValue(Peek(), 10); d >= 0; d = DigitValue(Peek(), 10), ++digits) {
      v = v * 10 + static_cast<uint64_t>(d);
      if (v > (negative ? 0x80000000u : 0x7FFFFFFFu))
        return false;
      Next();
    }
    return digits > 0;
  }

private:
  static int DigitValue(uint32_t c, uint32_t base) {
    if (base == 16)
      return Text::HexValue(c);
    return c >= '0' && c <= '9' ? static_cast<int>(c - '0') : -1;
  }

  const char* q_;
  const char* end_;
  const char* textEnd_;
};

[[noreturn]] void StreamError() {
  throw archive_exception(archive_exception::input_stream_error);
}

[[noreturn]] void SyntaxError() {
  throw xml_archive_exception(xml_archive_exception::xml_archive_parsing_error);
}

const char kSignature[] = "serialization::archive";

void AppendAscii(std::wstring& out, const char* from, const char* to) {
  out.append(to - from, L'\0');
  wchar_t* w = &out[out.size() - static_cast<std::size_t>(to - from)];
  for (; from < to; ++from)
    *w++ = static_cast<unsigned char>(*from);
}

// The reference after a "&", named (one of XML's five) or by number in
// decimal or hex, appended as its character; false for anything else.
//   "amp;" => L'&';  "#65;" => L'A';  "#x41;" => L'A';  "nbsp;" => false
bool AppendEntity(CTagCursor& t, std::wstring& out) {
  static const struct {
    const char* name;
    wchar_t value;
  } kEntities[] = {{"amp;", L'&'}, {"lt;", L'<'}, {"gt;", L'>'}, {"apos;", L'\''}, {"quot;", L'"'}};
  const char* afterAmp = t.Where();
  for (const auto& entity : kEntities) {
    t.Reset(afterAmp);
    if (t.Literal(entity.name)) {
      out += entity.value;
      return true;
    }
  }
  uint32_t value = 0;
  t.Reset(afterAmp);
  bool found = t.Char('#') && t.Unsigned(value) && t.Char(';');
  if (!found) {
    t.Reset(afterAmp);
    found = t.Literal("#x") && t.Unsigned(value, 16) && t.Char(';');
  }
  if (found)
    out += static_cast<wchar_t>(value);
  return found;
}

} // namespace

CStoreArchiveReader::CStoreArchiveReader(const char* data, std::size_t size)
    : p_(data), end_(data + size) {}

// The position just past the first character equal to delimiter; the archive
// library read each tag up to its first ">" before it parsed it. A text that
// ends first is a stream error.
const char* CStoreArchiveReader::TagEnd(uint32_t delimiter, const char** start) const {
  for (const char* q = p_; q < end_;) {
    const char* at = q;
    const auto byte = static_cast<unsigned char>(*q);
    const CChar c = byte < 0x80 ? CChar{byte, q + 1} : DecodeMultiByte(q, end_);
    q = c.next;
    if (c.value == delimiter) {
      if (start)
        *start = at;
      return q;
    }
  }
  StreamError();
}

void CStoreArchiveReader::ReadEnvelope() {
  {
    const char* tagEnd = TagEnd('>');
    CTagCursor t(p_, tagEnd, end_);
    t.Spaces();
    if (!t.Literal("<?xml") || !t.Spaces() || !t.Literal("version") || !t.Eq() ||
        !t.Literal("\"1.0\""))
      SyntaxError();
    while (t.Peek() != kNone && t.Peek() != '?' && t.Peek() != '>')
      t.Next();
    if (!t.Literal("?>"))
      SyntaxError();
    p_ = tagEnd;
  }
  {
    const char* tagEnd = TagEnd('>');
    CTagCursor t(p_, tagEnd, end_);
    t.Spaces();
    if (!t.Literal("<!DOCTYPE"))
      SyntaxError();
    p_ = tagEnd;
  }
  const char* tagEnd = TagEnd('>');
  CTagCursor t(p_, tagEnd, end_);
  std::u32string signature;
  uint32_t version = 0;
  const auto signatureAttribute = [&] {
    signature.clear();
    return t.Literal("signature") && t.Eq() && t.Char('"') && t.Name(&signature) && t.Char('"');
  };
  const auto versionAttribute = [&] {
    return t.Literal("version") && t.Eq() && t.Char('"') && t.Unsigned(version) && t.Char('"');
  };
  t.Spaces();
  if (!t.Literal("<boost_serialization") || !t.Spaces())
    SyntaxError();
  const char* attributes = t.Where();
  bool matched = signatureAttribute() && t.Spaces() && versionAttribute();
  if (!matched) {
    t.Reset(attributes);
    matched = versionAttribute() && t.Spaces() && signatureAttribute();
  }
  t.Spaces();
  if (!matched || !t.Char('>'))
    SyntaxError();
  p_ = tagEnd;
  // The archive library compares only as many characters as the file gives.
  if (signature.size() >= sizeof kSignature ||
      !std::equal(signature.begin(), signature.end(), kSignature,
                  [](char32_t a, char b) { return a == static_cast<unsigned char>(b); }))
    throw archive_exception(archive_exception::invalid_signature);
  lastVersion_ = version;
  libraryVersion_ = version & 0xFFFF;
}

// "<name>" as our writer puts it, after white space.
bool CStoreArchiveReader::FastStartTag() {
  const char* q = p_;
  while (q < end_ && IsSpace(static_cast<unsigned char>(*q)))
    ++q;
  // Bytes beyond ASCII are left to the general way, which decodes them.
  if (q == end_ || *q != '<' || ++q == end_ || static_cast<unsigned char>(*q) >= 0x80 ||
      !IsNameStart(static_cast<unsigned char>(*q)))
    return false;
  while (++q < end_ && static_cast<unsigned char>(*q) < 0x80 &&
         IsNameChar(static_cast<unsigned char>(*q))) {
  }
  if (q == end_ || *q != '>')
    return false;
  p_ = q + 1;
  return true;
}

bool CStoreArchiveReader::ParseAttribute(const char*& q, const char* tagEnd) {
  CTagCursor t(q, tagEnd, end_);
  uint32_t value = 0;
  const auto done = [&] {
    q = t.Where();
    return true;
  };
  if (t.Literal("class_id")) {
    t.NameTail(nullptr);
    return t.Eq() && t.Char('"') && t.Signed() && t.Char('"') && done();
  }
  t.Reset(q);
  if (t.Literal("object_id")) {
    t.NameTail(nullptr);
    if (!t.Eq() || !t.Char('"') || !t.Char('_') || !t.Unsigned(value))
      return false;
    lastObjectID_ = value;
    return t.Char('"') && done();
  }
  t.Reset(q);
  if (t.Literal("class_name")) {
    if (!t.Eq() || !t.Char('"'))
      return false;
    while (t.Peek() != kNone && t.Peek() != '"')
      t.Next();
    return t.Char('"') && done();
  }
  t.Reset(q);
  if (t.Literal("tracking_level")) {
    if (!t.Eq() || !t.Char('"') || !t.Unsigned(value))
      return false;
    lastTracking_ = value != 0;
    return t.Char('"') && done();
  }
  t.Reset(q);
  if (t.Literal("version")) {
    if (!t.Eq() || !t.Char('"') || !t.Unsigned(value))
      return false;
    lastVersion_ = value;
    return t.Char('"') && done();
  }
  // Any other attribute: the archive library's grammar has a rule for it
  // whose value never ends, so it is refused.
  return false;
}

bool CStoreArchiveReader::ParseStartTag(const char* tagEnd) {
  CTagCursor t(p_, tagEnd, end_);
  t.Spaces();
  if (!t.Char('<') || !t.Name(nullptr))
    return false;
  for (;;) {
    const char* before = t.Where();
    if (!t.Spaces())
      break;
    const char* q = t.Where();
    if (!ParseAttribute(q, tagEnd)) {
      t.Reset(before);
      break;
    }
    t.Reset(q);
  }
  t.Spaces();
  return t.Char('>');
}

void CStoreArchiveReader::StartTag() {
  ++depth_;
  if (FastStartTag())
    return;
  const char* tagEnd = TagEnd('>');
  if (!ParseStartTag(tagEnd))
    StreamError();
  p_ = tagEnd;
}

// "</name>" with the expected name, after white space.
bool CStoreArchiveReader::FastEndTag(const char* name) {
  const char* q = p_;
  while (q < end_ && IsSpace(static_cast<unsigned char>(*q)))
    ++q;
  const std::size_t length = std::strlen(name);
  if (static_cast<std::size_t>(end_ - q) < length + 3 || q[0] != '<' || q[1] != '/' ||
      std::memcmp(q + 2, name, length) != 0 || q[2 + length] != '>')
    return false;
  p_ = q + length + 3;
  return true;
}

bool CStoreArchiveReader::ParseEndTag(const char* tagEnd, std::u32string& tagName) const {
  CTagCursor t(p_, tagEnd, end_);
  t.Spaces();
  if (!t.Literal("</") || !t.Name(&tagName))
    return false;
  t.Spaces();
  return t.Char('>');
}

void CStoreArchiveReader::CheckEndTagName(const std::u32string& tagName, const char* name) const {
  const std::size_t length = std::strlen(name);
  if (tagName.size() != length ||
      !std::equal(tagName.begin(), tagName.end(), name,
                  [](char32_t a, char b) { return a == static_cast<unsigned char>(b); }))
    throw xml_archive_exception(xml_archive_exception::xml_archive_tag_mismatch, name);
}

void CStoreArchiveReader::EndTag(const char* name) {
  // Our names are never empty, so a root's end tag never takes the fast way.
  if (depth_ > 1 && FastEndTag(name)) {
    --depth_;
    return;
  }
  const char* tagEnd = TagEnd('>');
  std::u32string tagName;
  if (!ParseEndTag(tagEnd, tagName))
    StreamError();
  p_ = tagEnd;
  if (--depth_ == 0)
    return;
  CheckEndTagName(tagName, name);
}

bool CStoreArchiveReader::BeginObject(StoreClass type, unsigned& version) {
  ClassInfo& info = classes_[static_cast<int>(type)];
  if (!info.initialized) {
    info.tracking = lastTracking_;
    info.version = lastVersion_;
    info.initialized = true;
  }
  version = info.version;
  if (!info.tracking)
    return true;
  if (lastObjectID_ < trackedObjects_)
    return false;
  ++trackedObjects_;
  return true;
}

// Stream extraction of an integer by the standard library (classic locale,
// no skipping of white space): an optional sign, then decimal digits, at
// least one; all digits are taken, overflow beyond the limit fails.
CStoreArchiveReader::Number CStoreArchiveReader::ExtractNumber(uint64_t limitPositive,
                                                               uint64_t limitNegative) {
  Number n;
  CChar c = p_ < end_ ? Decode(p_, end_) : CChar{kNone, p_};
  if (c.value == '-' || c.value == '+') {
    n.negative = c.value == '-';
    p_ = c.next;
    c = p_ < end_ ? Decode(p_, end_) : CChar{kNone, p_};
  }
  const uint64_t limit = n.negative ? limitNegative : limitPositive;
  bool digits = false;
  while (c.value >= '0' && c.value <= '9') {
    const uint64_t digit = c.value - '0';
    if (n.magnitude > limit / 10 || n.magnitude * 10 > limit - digit)
      n.overflow = true;
    else
      n.magnitude = n.magnitude * 10 + digit;
    digits = true;
    p_ = c.next;
    c = p_ < end_ ? Decode(p_, end_) : CChar{kNone, p_};
  }
  if (!digits || n.overflow)
    StreamError();
  return n;
}

int32_t CStoreArchiveReader::ReadInt(const char* name) {
  StartTag();
  const Number n = ExtractNumber(0x7FFFFFFF, 0x80000000u);
  EndTag(name);
  return n.negative ? static_cast<int32_t>(0u - static_cast<uint32_t>(n.magnitude))
                    : static_cast<int32_t>(n.magnitude);
}

bool CStoreArchiveReader::ReadBool(const char* name) {
  StartTag();
  const Number n = ExtractNumber(0x7FFFFFFFFFFFFFFFu, 0x8000000000000000u);
  if (n.magnitude > 1 || (n.negative && n.magnitude == 1))
    StreamError();
  EndTag(name);
  return n.magnitude == 1;
}

// Unsigned extraction takes a minus sign and negates, as strtoul does.
uint32_t CStoreArchiveReader::ReadUnsigned(const char* name) {
  StartTag();
  const Number n = ExtractNumber(0xFFFFFFFFu, 0xFFFFFFFFu);
  EndTag(name);
  const auto value = static_cast<uint32_t>(n.magnitude);
  return n.negative ? 0u - value : value;
}

uint64_t CStoreArchiveReader::ReadSize(const char* name) {
  StartTag();
  const Number n = ExtractNumber(~uint64_t{0}, ~uint64_t{0});
  EndTag(name);
  return n.negative ? 0u - n.magnitude : n.magnitude;
}

// Character data and references up to the "<" at lt; false for a "&" that
// starts no reference.
bool CStoreArchiveReader::ParseContent(const char* lt, std::wstring& out) const {
  out.clear();
  const char* q = p_;
  const char* run = q;
  bool ascii = true;
  const auto flush = [&](const char* to) {
    if (ascii)
      AppendAscii(out, run, to);
    else if (out.empty())
      out = AMX::Convert::UTF82Wide(run, static_cast<std::size_t>(to - run));
    else
      out += AMX::Convert::UTF82Wide(run, static_cast<std::size_t>(to - run));
    ascii = true;
  };
  while (q < lt) {
    const auto byte = static_cast<unsigned char>(*q);
    if (byte >= 0x80) {
      const CChar c = DecodeMultiByte(q, end_);
      if (c.value != '&') {
        ascii = false;
        q = c.next;
        continue;
      }
    } else if (byte != '&') {
      ++q;
      continue;
    }
    flush(q);
    CTagCursor t(q, lt, end_);
    t.Next();
    if (!AppendEntity(t, out))
      return false;
    q = t.Where();
    run = q;
  }
  flush(q);
  return true;
}

void CStoreArchiveReader::ReadString(const char* name, std::wstring& out) {
  StartTag();
  // The text runs to the first "<"; a text without one is a stream error.
  const char* lt = nullptr;
  TagEnd('<', &lt);
  if (!ParseContent(lt, out))
    SyntaxError();
  p_ = lt;
  EndTag(name);
}

} // namespace AMX_Sendora
