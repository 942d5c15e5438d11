/*
 * Reads vCard address books into CVCardEntry records handed to a caller's visitor. A location is
 * one file or a folder searched a few levels deep for .vcf files, which are read in path order.
 * Each file is loaded whole, ForEachLogicalLine joins folded and soft-broken lines, and
 * CCardReader cuts the logical lines into cards between BEGIN and END, skipping broken cards with
 * a warning and ignoring nested ones. CEntryBuilder takes UID, name, mobile, e-mail and group data
 * from each card's properties as ParseProperty splits them. VCardLocationStamp sums up the files'
 * paths, sizes and write times so a change can be noticed without parsing them.
 */
#include "platform/VCard.h"

#include "amx/AMX_Convert.h"
#include "mlog/Log.h"
#include "platform/Paths.h"
#include "text/Hex.h"
#include "text/Letters.h"
#include "text/Trim.h"
#include "text/Utf8.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>

namespace fs = std::filesystem;

namespace {

// An address book file larger than this is no address book we can use.
constexpr std::uintmax_t kMaxFileSize = 256u << 20;
// Contact tools keep cards one or two folders down; deeper is not ours.
constexpr int kMaxFolderDepth = 4;
// Upper bound on parameters per property: ParseProperty rejects the line when a 65th would be
// added.
constexpr std::size_t kMaxParams = 64;

using Text::Trim;

// Foreign bytes: only well-formed UTF-8 is read as characters.
std::wstring DecodeUTF8(std::string_view bytes) {
  return Text::Utf8ToWide(bytes, Text::Utf8Mode::Strict);
}

// Each byte becomes the code point of the same value, which is the ISO-8859-1 mapping and also
// covers US-ASCII; for example 0xE9 gives U+00E9.
std::wstring DecodeLatin1(std::string_view bytes) {
  std::wstring out;
  out.reserve(bytes.size());
  for (char c : bytes)
    out += static_cast<wchar_t>(static_cast<unsigned char>(c));
  return out;
}

// "=C3=A9" => "\xC3\xA9"; a final "=" is a soft line break with nothing
// after it and goes; any other "=" without two hex digits stays.
std::string DecodeQuotedPrintable(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    // high is read only for a '=' followed by at least two more characters, and low only when high
    // is a hex digit, so an escape needs both digits; "=4" at the end gives high -1 and is kept as
    // "=4".
    const int high = value[i] == '=' && i + 2 < value.size() ? Text::HexValue(value[i + 1]) : -1;
    const int low = high >= 0 ? Text::HexValue(value[i + 2]) : -1;
    if (low >= 0) {
      // The two digits form one byte: 'C' and '3' give 12 * 16 + 3 = 0xC3.
      out += static_cast<char>(high << 4 | low);
      i += 2;
    } else if (value[i] == '=' && i + 1 == value.size()) {
      break;
    } else {
      out += value[i];
    }
  }
  return out;
}

// "Smith\, Ann\nJr" => "Smith, Ann" newline "Jr"
std::wstring Unescape(const std::wstring& text) {
  std::wstring out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A backslash that is the last character has nothing to escape and is kept.
    if (text[i] != L'\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    // Escapes other than n, N, ',', ';', '\' and ':' keep both characters, so "\t" stays a
    // backslash followed by t.
    const wchar_t next = text[++i];
    if (next == L'n' || next == L'N')
      out += L'\n';
    else if (next == L',' || next == L';' || next == L'\\' || next == L':')
      out += next;
    else
      out += L'\\', out += next;
  }
  return out;
}

struct CParam {
  std::string name; // upper case; empty for the bare parameters of vCard 2.1
  std::string value;
};

// value is a view into the line the property was parsed from, so a CProperty is usable only while
// that line exists.
struct CProperty {
  std::string name; // upper case, group prefix dropped
  std::vector<CParam> params;
  std::string_view value;

  // TYPE=cell,voice / TYPE="cell" / TYPE=cell;TYPE=voice / 2.1's bare CELL
  bool HasType(std::string_view type) const {
    // Only TYPE parameters and nameless ones (2.1's bare types) are searched; each comma-separated
    // item is trimmed and compared without regard to A-Z case.
    for (const CParam& param : params) {
      if (!param.name.empty() && param.name != "TYPE")
        continue;
      std::string_view list(param.value);
      // comma is clamped to the size so the last item runs to the end and start then passes the
      // size; "cell,voice" yields "cell" (0..4) and "voice" (5..10).
      for (std::size_t start = 0; start <= list.size();) {
        const std::size_t comma = std::min(list.find(',', start), list.size());
        if (Text::EqualIgnoringCase(Trim(list.substr(start, comma - start)), type))
          return true;
        start = comma + 1;
      }
    }
    return false;
  }

  // Exact match on the upper-cased name; the first such parameter wins.
  const CParam* Find(std::string_view name) const {
    for (const CParam& param : params)
      if (param.name == name)
        return &param;
    return nullptr;
  }

  // vCard 2.1 allows a bare QUOTED-PRINTABLE parameter, hence the nameless case.
  bool IsQuotedPrintable() const {
    for (const CParam& param : params)
      if ((param.name == "ENCODING" || param.name.empty()) &&
          Text::EqualIgnoringCase(param.value, "QUOTED-PRINTABLE"))
        return true;
    return false;
  }

  // Bytes are decoded first, then read as characters, then unescaped, so a backslash written as
  // "=5C" still starts an escape.
  std::wstring Text() const {
    const std::string bytes =
        IsQuotedPrintable() ? DecodeQuotedPrintable(value) : std::string(value);
    const CParam* charset = Find("CHARSET");
    // A missing or any other CHARSET is read as UTF-8.
    const bool latin1 = charset && (Text::EqualIgnoringCase(charset->value, "ISO-8859-1") ||
                                    Text::EqualIgnoringCase(charset->value, "LATIN1") ||
                                    Text::EqualIgnoringCase(charset->value, "US-ASCII"));
    return Unescape(latin1 ? DecodeLatin1(bytes) : DecodeUTF8(bytes));
  }
};

// name *(";" param) ":" value, with an optional "group." before the name and
// ";" or ":" allowed inside quoted parameter values.
bool ParseProperty(std::string_view line, CProperty& property) {
  // The first ';' or ':' ends the name; a line with neither is no property.
  std::size_t i = line.find_first_of(";:");
  if (i == std::string_view::npos)
    return false;
  std::string_view name = line.substr(0, i);
  // Everything up to the last '.' is a group prefix: "item1.TEL" becomes "TEL".
  const std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos)
    name.remove_prefix(dot + 1);
  name = Trim(name);
  if (name.empty())
    return false;
  property.name.clear();
  for (char c : name)
    property.name += Text::UpperAZ(c);
  property.params.clear();
  // i always indexes a ';' or ':' here: the first comes from find_first_of, later ones because the
  // inner loop returns at the line's end.
  while (line[i] == ';') {
    // No real property has this many; a hostile one must not cost memory.
    if (property.params.size() == kMaxParams)
      return false;
    const std::size_t start = ++i;
    bool quoted = false;
    // A '"' toggles quoting, so ';' and ':' inside quotes do not end the parameter: in
    // TYPE="a;b":x the parameter text is TYPE="a;b".
    while (i < line.size() && (quoted || (line[i] != ';' && line[i] != ':'))) {
      quoted ^= line[i] == '"';
      ++i;
    }
    // A parameter list that runs to the line's end without ':' leaves no value, and the whole line
    // is refused.
    if (i == line.size())
      return false;
    std::string_view text = line.substr(start, i - start);
    // Without '=' the parameter is nameless and all of its text is the value: 2.1's ";CELL" gives
    // name "" and value "CELL".
    const std::size_t equals = text.find('=');
    CParam param;
    std::string_view key =
        equals == std::string_view::npos ? std::string_view() : text.substr(0, equals);
    for (char c : Trim(key))
      param.name += Text::UpperAZ(c);
    // Quote characters are dropped wherever they stand, so "cell" reads as cell.
    for (char c : text.substr(equals == std::string_view::npos ? 0 : equals + 1))
      if (c != '"')
        param.value += c;
    property.params.push_back(std::move(param));
  }
  // The value is everything after that ':', untrimmed and including any later ':'.
  property.value = line.substr(i + 1);
  return true;
}

// Collects one card's properties into an entry.
class CEntryBuilder {
public:
  // UID, FN and EMAIL keep their first occurrence, TEL only the first one typed CELL, KIND sets
  // isGroup once any says GROUP, and members accumulate.
  void Add(const CProperty& p, std::string_view line) {
    // REV is left out of the hash, so a card that changes only its revision keeps its derived
    // identifier.
    if (p.name != "REV")
      Hash(line);
    // Dropping "urn:uuid:" makes "urn:uuid:X" and "X" the same key.
    if (p.name == "UID" && entry_.uid.empty())
      entry_.uid = StripUrn(p.Text());
    else if (p.name == "FN" && !hasName_)
      entry_.name = p.Text(), hasName_ = true;
    else if (p.name == "TEL" && entry_.mobile.empty() && p.HasType("CELL"))
      entry_.mobile = Strip(p.Text(), L"tel:");
    else if (p.name == "EMAIL" && !hasEmail_)
      entry_.email = p.Text(), hasEmail_ = true;
    else if (p.name == "KIND" || p.name == "X-ADDRESSBOOKSERVER-KIND")
      entry_.isGroup = entry_.isGroup || Text::EqualIgnoringCase(Trim(p.value), "GROUP");
    else if (p.name == "MEMBER" || p.name == "X-ADDRESSBOOKSERVER-MEMBER")
      AddMember(StripUrn(p.Text()));
  }

  // Without a UID the identifier is "nouid-" followed by the hash's eight bytes, most significant
  // first (shift 56 down to 0), each through AppendHex.
  AMX_Sendora::CVCardEntry Finish() {
    if (entry_.uid.empty()) {
      entry_.uid = L"nouid-";
      for (int shift = 56; shift >= 0; shift -= 8)
        Text::AppendHex(entry_.uid, static_cast<unsigned char>(hash_ >> shift));
      entry_.uidDerived = true;
    }
    // The entry is moved out; Begin installs a fresh builder before the next card.
    return std::move(entry_);
  }

private:
  // The prefix is matched without regard to case; text without it comes back unchanged.
  static std::wstring Strip(const std::wstring& text, const std::wstring& prefix) {
    return Text::StartsWithIgnoringCase(text, prefix) ? text.substr(prefix.size()) : text;
  }

  static std::wstring StripUrn(const std::wstring& text) { return Strip(text, L"urn:uuid:"); }

  // An empty member, such as a bare "urn:uuid:", is not kept.
  void AddMember(std::wstring member) {
    if (!member.empty())
      entry_.members.push_back(std::move(member));
  }

  // FNV-1a over the card's unfolded lines: the identifier of a card without
  // UID stays the same as long as the card does.
  void Hash(std::string_view line) {
    for (char c : line)
      hash_ = (hash_ ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
    // Hashing a '\n' after each line keeps line boundaries, so lines "AB","C" and "A","BC" hash
    // differently.
    hash_ = (hash_ ^ '\n') * 0x100000001b3ull;
  }

  AMX_Sendora::CVCardEntry entry_;
  // Set on the first FN even when its text is empty, so a later FN does not replace it; hasEmail_
  // works the same for EMAIL.
  bool hasName_ = false;
  bool hasEmail_ = false;
  uint64_t hash_ = 0xcbf29ce484222325ull;
};

// Walks the unfolded lines of a file and cuts them into cards.
class CCardReader {
public:
  // Only a reference to source is kept: the string must outlive the reader, as it does in
  // ParseVCards.
  explicit CCardReader(const std::wstring& source) : source_(source) {}

  void Line(std::string_view line, std::size_t lineNumber) {
    // BEGIN and END are checked before anything else, so depth is tracked even inside ignored or
    // broken cards.
    const std::string_view trimmed = Trim(line);
    if (Text::EqualIgnoringCase(trimmed, "BEGIN:VCARD"))
      return Begin(lineNumber);
    if (Text::EqualIgnoringCase(trimmed, "END:VCARD"))
      return End(lineNumber);
    // Ignored: lines outside a card, inside a nested card, in a card already marked broken, and
    // blank lines.
    if (!inCard_ || depth_ > 1 || !reason_.empty() || trimmed.empty())
      return;
    CProperty property;
    // A bad line marks the card broken; later lines are ignored until END, where Skip logs the
    // card.
    if (!ParseProperty(line, property)) {
      Break(L"a line without a property", lineNumber);
      return;
    }
    // vCard 2.1 nests the card of an AGENT right after an empty AGENT value.
    lastWasAgent_ = property.name == "AGENT" && Trim(property.value).empty();
    // The whole logical line goes into the hash, not only the value.
    builder_.Add(property, line);
  }

  std::vector<AMX_Sendora::CVCardEntry> Finish(std::size_t lineNumber) {
    if (inCard_) {
      Break(L"the card does not end", lineNumber);
      // An unterminated last card is logged and dropped; the cards before it stay.
      Skip();
    }
    return std::move(entries_);
  }

private:
  void Begin(std::size_t lineNumber) {
    // Inside a card, BEGIN nests only when already nested or right after an empty AGENT; the
    // nested card only raises the depth.
    if (inCard_ && (depth_ > 1 || lastWasAgent_)) {
      ++depth_;
      return;
    }
    // Otherwise the open card is logged and dropped, and this BEGIN starts a new card.
    if (inCard_) {
      Break(L"a card begins inside another", lineNumber);
      Skip();
    }
    inCard_ = true;
    depth_ = 1;
    lastWasAgent_ = false;
    reason_.clear();
    // A fresh builder resets the flags and the hash, so a derived UID depends only on this card's
    // lines.
    builder_ = CEntryBuilder();
    startLine_ = lineNumber;
  }

  void End(std::size_t lineNumber) {
    // END without an open card is ignored.
    if (!inCard_)
      return;
    if (depth_ > 1) {
      --depth_;
      return;
    }
    inCard_ = false;
    // A broken card yields no entry.
    if (!reason_.empty())
      return Skip();
    entries_.push_back(builder_.Finish());
    if (entries_.back().uidDerived)
      LOG_DEBUG(L"No UID, identifier derived from the card: " << LVN(L"file", source_)
                                                              << LVN(L"line", startLine_)
                                                              << LVN(L"uid", entries_.back().uid));
  }

  void Break(const wchar_t* reason, std::size_t lineNumber) {
    // Only the first reason and its line are kept for a card.
    if (reason_.empty()) {
      reason_ = reason;
      badLine_ = lineNumber;
    }
  }

  void Skip() {
    LOG_WARN(L"Broken vCard entry skipped: " << LVN(L"file", source_) << LVN(L"line", startLine_)
                                             << LVN(L"reason", reason_) << LVN(L"at", badLine_));
    inCard_ = false;
  }

  const std::wstring& source_;
  std::vector<AMX_Sendora::CVCardEntry> entries_;
  CEntryBuilder builder_;
  bool inCard_ = false;
  bool lastWasAgent_ = false;
  int depth_ = 0;
  std::wstring reason_;
  std::size_t startLine_ = 0;
  std::size_t badLine_ = 0;
};

// Joins folded lines (a line starting with a space or tab continues the one
// before) and quoted-printable soft line breaks (a value ending in "=" goes
// on in the next line), and hands each logical line on with the number of
// its first physical line.
template <class Sink> std::size_t ForEachLogicalLine(const std::string& bytes, Sink&& sink) {
  // have marks a pending logical line, start is its first physical line number and number counts
  // the physical lines read.
  std::string logical;
  bool have = false;
  bool quotedPrintable = false;
  std::size_t start = 0;
  std::size_t number = 0;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t end = bytes.find_first_of("\r\n", pos);
    if (end == std::string::npos)
      end = bytes.size();
    const std::string_view physical(bytes.data() + pos, end - pos);
    pos = end + (end < bytes.size() && bytes[end] == '\r' && end + 1 < bytes.size() &&
                         bytes[end + 1] == '\n'
                     ? 2
                     : 1);
    ++number;
    if (have && !physical.empty() && (physical[0] == ' ' || physical[0] == '\t')) {
      // Only the first space or tab of a folded line is dropped.
      logical.append(physical.substr(1));
      continue;
    }
    // Soft breaks join only quoted-printable properties and never swallow an END:VCARD line, so a
    // value ending in '=' before END still leaves the card closed.
    if (have && quotedPrintable && !logical.empty() && logical.back() == '=' &&
        !Text::EqualIgnoringCase(Trim(physical), "END:VCARD")) {
      // The '=' goes and the next physical line is appended whole, its leading blanks included.
      logical.pop_back();
      logical.append(physical);
      continue;
    }
    if (have)
      sink(std::string_view(logical), start);
    logical.assign(physical);
    have = true;
    start = number;
    // Judged on the first physical line: looking again at a growing line
    // would make a hostile file quadratic.
    CProperty header;
    quotedPrintable = ParseProperty(physical, header) && header.IsQuotedPrintable();
  }
  if (have)
    sink(std::string_view(logical), start);
  // The physical line count; "A\n" gives 1 and an empty file 0.
  return number;
}

bool HasVCardExtension(const fs::path& path) {
  // The extension is matched without regard to case, so ".VCF" counts too.
  return Text::EqualIgnoringCase(path.extension().string(), ".vcf");
}

} // namespace

namespace AMX_Sendora {

std::vector<CVCardEntry> ParseVCards(const std::string& bytes, const std::wstring& source) {
  CCardReader reader(source);
  const std::size_t lines = ForEachLogicalLine(
      bytes, [&](std::string_view line, std::size_t number) { reader.Line(line, number); });
  // The physical line count tells Finish where an unterminated card stopped.
  return reader.Finish(lines);
}

} // namespace AMX_Sendora

namespace {

// Reads the cards of one file; false when the file cannot be read.
bool ReadVCardFile(const std::wstring& path, const AMX_Sendora::VCardVisitor& onEntry) {
  MLOG_SCOPE(L"ReadVCardFile");
  const std::string name = AMX::Convert::Wide2FileName(path);
  std::error_code error;
  // A FIFO or device under a .vcf name would block or never end.
  if (!fs::is_regular_file(name, error)) {
    LOG_ERROR(L"Not a regular file: " << LVN(L"fileName", path));
    return false;
  }
  // kMaxFileSize is 256 << 20 bytes; larger files are refused before any read.
  const std::uintmax_t size = fs::file_size(name, error);
  if (error || size > kMaxFileSize) {
    LOG_ERROR(L"Address book file too large or unreadable: " << LVN(L"fileName", path) << LV(size));
    return false;
  }
  std::ifstream in(name, std::ios::binary);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  // A file that shrinks after its size was taken makes the read fall short and counts as
  // unreadable.
  if (!in || !in.read(&bytes[0], static_cast<std::streamsize>(bytes.size()))) {
    LOG_ERROR(L"Can't open file " << LVN(L"fileName", path));
    return false;
  }
  // The visitor sees a file's entries only after the whole file is parsed.
  for (const AMX_Sendora::CVCardEntry& entry : AMX_Sendora::ParseVCards(bytes, path))
    onEntry(entry);
  return true;
}

} // namespace

namespace AMX_Sendora {

namespace {

// The card files of a folder, a few levels down, in path order.
std::vector<fs::path> VCardFiles(const fs::path& root, std::error_code& error) {
  std::vector<fs::path> files;
  // skip_permission_denied leaves unreadable folders out; any other error ends the walk and stays
  // in error for the caller.
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error);
  for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    // At kMaxFolderDepth the iterator stops descending; files at that depth are still taken.
    if (it.depth() >= kMaxFolderDepth)
      it.disable_recursion_pending();
    // A separate error code, so one entry that cannot be examined does not end the walk.
    std::error_code fileError;
    if (HasVCardExtension(it->path()) && it->is_regular_file(fileError))
      files.push_back(it->path());
  }
  // Sorting fixes the order in which files are read and stamped.
  std::sort(files.begin(), files.end());
  return files;
}

} // namespace

// Per file: path, unit separator (U+001F), size, unit separator, write time, record separator
// (U+001E); a missing location gives an empty stamp, and adding, removing, resizing or rewriting a
// file changes it.
std::wstring VCardLocationStamp(const std::wstring& location) {
  const fs::path root(AMX::Convert::Wide2FileName(location));
  std::error_code error;
  std::vector<fs::path> files;
  if (fs::is_directory(root, error))
    files = VCardFiles(root, error);
  else if (fs::exists(root, error))
    files.push_back(root);
  std::wstring stamp;
  for (const fs::path& file : files) {
    std::error_code fileError;
    const auto size = fs::file_size(file, fileError);
    const auto time = fs::last_write_time(file, fileError).time_since_epoch().count();
    stamp += DecodeUTF8(file.string()) + L'\x1f' + std::to_wstring(size) + L'\x1f' +
             std::to_wstring(time) + L'\x1e';
  }
  return stamp;
}

std::wstring DefaultVCardLocation() {
  // A non-empty SENDORA_ADDRESSBOOK wins; otherwise "addressbook" under the data folder.
  const char* configured = std::getenv("SENDORA_ADDRESSBOOK");
  if (configured && *configured)
    return DecodeUTF8(configured);
  return GetDataFolder() + L"/addressbook";
}

bool ReadVCardLocation(const std::wstring& location, const VCardVisitor& onEntry) {
  MLOG_SCOPE(L"ReadVCardLocation");
  const fs::path root(AMX::Convert::Wide2FileName(location));
  std::error_code error;
  const fs::file_status status = fs::status(root, error);
  // A missing location is no error: there is simply no address book.
  if (!fs::exists(status)) {
    LOG_DEBUG(L"No address book: " << LV(location));
    return true;
  }
  if (!fs::is_directory(status))
    return ReadVCardFile(location, onEntry);

  const std::vector<fs::path> files = VCardFiles(root, error);
  bool ok = true;
  // A walk error makes the result false, yet the files found before it are still read.
  if (error) {
    LOG_ERROR(L"Can't read the address book folder " << LV(location)
                                                     << LVN(L"error", DecodeUTF8(error.message())));
    ok = false;
  }
  for (const fs::path& file : files)
    ok = ReadVCardFile(DecodeUTF8(file.string()), onEntry) && ok;
  LOG_DEBUG(L"Read " << LVN(L"files", files.size()));
  return ok;
}

} // namespace AMX_Sendora
