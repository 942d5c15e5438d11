/*
 * Translates country names by joining two files: the XML list maps each alpha-2 code to its
 * English names, and a gettext .mo catalogue maps English names to the language's names. The
 * constructor reads the catalogue first and skips the XML list when the catalogue is empty, so
 * Name then finds no code and returns the fallback. Name returns the first English name that has a
 * translation. SortedOrder sorts indices instead of the texts, using an ICU collator for the
 * language, or byte order when no collator can be made.
 */
#include "platform/CountryNames.h"

#include "text/Letters.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <numeric>
#include <sstream>

namespace AMX_Sendora {

namespace {

// A missing or unreadable file leaves the stream failed, which yields an empty string rather than
// an error.
std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string DecodeEntities(std::string text) {
  // "&amp;" is decoded last so that "&amp;lt;" ends as the text "&lt;" and not as "<".
  static const std::pair<const char*, const char*> kEntities[] = {
      {"&apos;", "'"}, {"&quot;", "\""}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}};
  for (const auto& [entity, plain] : kEntities)
    for (size_t at = text.find(entity); at != std::string::npos;
         at = text.find(entity, at + std::strlen(plain)))
      text.replace(at, std::strlen(entity), plain);
  return text;
}

// The value of name="..." inside one element's text; empty when absent.
std::string Attribute(const std::string& element, const std::string& name) {
  const std::string opening = name + "=\"";
  for (size_t at = element.find(opening); at != std::string::npos;
       at = element.find(opening, at + 1)) {
    // Not the tail of a longer name ("common_name" holds "name").
    if (at > 0 &&
        (std::isalnum(static_cast<unsigned char>(element[at - 1])) || element[at - 1] == '_'))
      continue;
    const size_t start = at + opening.size();
    // A missing closing quote means the element is cut off, and the attribute counts as absent.
    const size_t end = element.find('"', start);
    if (end == std::string::npos)
      return std::string();
    return DecodeEntities(element.substr(start, end - start));
  }
  return std::string();
}

// The caller keeps at + 4 within data. For the header words (offsets 0 to 16) the 20-byte check
// guarantees this, and the lambda checks it for table entries.
uint32_t Word(const std::string& data, size_t at, bool swap) {
  uint32_t value = 0;
  std::memcpy(&value, data.data() + at, 4);
  return swap ? __builtin_bswap32(value) : value;
}

} // namespace

std::map<std::string, std::string> ReadMoCatalog(const std::string& path) {
  std::map<std::string, std::string> catalog;
  const std::string data = ReadWhole(path);
  // The magic, revision, count and two table offsets take five 4-byte words, ending at byte 20.
  if (data.size() < 20)
    return catalog;
  const uint32_t magic = Word(data, 0, false);
  // A magic that reads byte-reversed means the file was written in the other byte order, so every
  // word must be swapped.
  const bool swap = magic == 0xde120495u;
  if (magic != 0x950412deu && !swap)
    return catalog;
  const uint32_t count = Word(data, 8, swap);
  const uint32_t originals = Word(data, 12, swap);
  const uint32_t translations = Word(data, 16, swap);
  // One string of the table at table + 8 * index, checked against the file.
  auto text = [&](uint32_t table, uint32_t index, std::string& out) {
    // 64-bit arithmetic keeps a huge table offset or index from wrapping around below the size
    // check.
    const uint64_t entry = uint64_t{table} + 8 * uint64_t{index};
    if (entry + 8 > data.size())
      return false;
    const uint32_t length = Word(data, entry, swap);
    const uint32_t offset = Word(data, entry + 4, swap);
    if (uint64_t{offset} + length > data.size())
      return false;
    // strnlen stops at the first NUL within length, so for plural entries such as "apple\0apples"
    // only the first text is kept.
    out.assign(data.c_str() + offset, strnlen(data.data() + offset, length));
    return true;
  };
  for (uint32_t i = 0; i < count; ++i) {
    std::string original;
    std::string translation;
    // An entry pointing outside the file ends reading; the pairs read so far are kept.
    if (!text(originals, i, original) || !text(translations, i, translation))
      break;
    // The empty original is the header entry; an empty translation means the string is
    // untranslated.
    if (!original.empty() && !translation.empty())
      catalog.emplace(std::move(original), std::move(translation));
  }
  return catalog;
}

CCountryNames::CCountryNames(const std::string& language, const std::string& isoList,
                             const std::string& localeRoot) {
  // Both maps stay empty, so Name always returns the fallback.
  if (language.empty() || language == "en")
    return;
  catalog_ = ReadMoCatalog(localeRoot + "/" + language + "/LC_MESSAGES/iso_3166-1.mo");
  if (catalog_.empty())
    return;
  const std::string list = ReadWhole(isoList);
  const std::string opening = "<iso_3166_entry";
  // Each entry is taken as a self-closing element up to its "/>", and its attributes are read from
  // that slice.
  for (size_t at = list.find(opening); at != std::string::npos; at = list.find(opening, at + 1)) {
    const size_t end = list.find("/>", at);
    if (end == std::string::npos)
      break;
    const std::string element = list.substr(at, end - at);
    std::vector<std::string>& names =
        englishNames_[Text::LowerAZ(Attribute(element, "alpha_2_code"))];
    // The common name is tried before the official name. Attribute's guard keeps "name" from
    // matching inside "common_name".
    for (const char* field : {"common_name", "name"})
      if (std::string name = Attribute(element, field); !name.empty())
        names.push_back(std::move(name));
  }
}

std::string CCountryNames::Name(const std::string& domain, const std::string& fallback) const {
  const auto names = englishNames_.find(Text::LowerAZ(domain));
  if (names == englishNames_.end())
    return fallback;
  for (const std::string& english : names->second)
    if (const auto translated = catalog_.find(english); translated != catalog_.end())
      return translated->second;
  return fallback;
}

std::vector<std::size_t> SortedOrder(const std::vector<std::string>& texts,
                                     const std::string& language) {
  std::vector<std::size_t> order(texts.size());
  std::iota(order.begin(), order.end(), 0);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> collator(
      icu::Collator::createInstance(icu::Locale(language.c_str()), status));
  // Falls back to UTF-8 byte order: {"Zypern", "Ägypten", "Albanien"} gives {2, 0, 1}, because the
  // lead byte 0xC3 of "Ä" sorts after "Z".
  if (U_FAILURE(status) || !collator) {
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return texts[a] < texts[b]; });
    return order;
  }
  std::vector<icu::UnicodeString> keys;
  keys.reserve(texts.size());
  // The texts are converted once here rather than on each comparison.
  for (const std::string& text : texts)
    keys.push_back(icu::UnicodeString::fromUTF8(text));
  // stable_sort keeps texts the collator calls equal in their input order.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    UErrorCode compared = U_ZERO_ERROR;
    return collator->compare(keys[a], keys[b], compared) == UCOL_LESS;
  });
  return order;
}

} // namespace AMX_Sendora
