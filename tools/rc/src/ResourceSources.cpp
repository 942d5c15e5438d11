/*
 * Turns the resource sources into one AMX::ResourceHolder. BuildResources reads every .po
 * catalogue in the texts folder, maps its file stem to a language and passes the parsed entries to
 * AddCatalogue. It then reads the neutral key-value file into AddNeutral and the bitmap table into
 * AddBitmaps. ParseKeyValues serves both key-value files, and every source is read in binary by
 * ReadWholeFile. Faults in the sources are raised as SourceError with the file name, and with the
 * line where one is known.
 */
#include "ResourceSources.h"

#include "amx/AMX_Convert.h"
#include "text/Trim.h"

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace AMX_Sendora {
namespace {

using AMX::Convert::UTF82Wide;

// Builds messages such as "texts.txt:12: empty key"; marked noreturn so callers like ToNumber need
// no return after it.
[[noreturn]] void Fail(const std::string& fileName, int line, const std::string& reason) {
  throw SourceError(fileName + ":" + std::to_string(line) + ": " + reason);
}

// Uses kLineBlanks, so the CR left on a line of a CR LF file is removed along with spaces and
// tabs.
std::string Trim(std::string_view text) {
  return std::string(Text::Trim(text, kLineBlanks));
}

// The text a catalogue entry gives its language, or "" for none.
std::string TextOf(const PoEntry& entry, AMX_LanguageID lang) {
  // A fuzzy entry gives no text in any language, even in en.po with a filled msgstr.
  if (entry.fuzzy)
    return std::string();
  // Only English falls back to msgid; in any other catalogue an empty msgstr yields "", which
  // AddCatalogue skips.
  if (lang == AMX::kEnglishLanguage && entry.msgstr.empty())
    return entry.msgid;
  return entry.msgstr;
}

// Checks only the leading bytes, against the PNG and ICO signatures and "BM". Input shorter than a
// signature compares unequal, so an empty file is refused.
bool IsImage(const std::string& bytes) {
  static const std::string png("\x89PNG\r\n\x1a\n", 8);
  static const std::string ico("\0\0\1\0", 4);
  return bytes.compare(0, png.size(), png) == 0 || bytes.compare(0, ico.size(), ico) == 0 ||
         bytes.compare(0, 2, "BM") == 0;
}

std::string FindFile(const std::string& path, const std::vector<std::string>& dirs) {
  // An absolute path is not searched for; it is returned only if it exists.
  if (fs::path(path).is_absolute())
    return fs::exists(path) ? path : std::string();
  // The first folder that holds the file wins, so the order of dirs decides between files of the
  // same name.
  for (const std::string& dir : dirs) {
    fs::path candidate = fs::path(dir) / path;
    if (fs::exists(candidate))
      return candidate.string();
  }
  return std::string();
}

int32_t ToNumber(const KeyValue& kv, const std::string& fileName) {
  try {
    size_t used = 0;
    // stoll throws on text without digits and on values beyond long long; both land in the catch
    // and then in Fail.
    long long value = std::stoll(kv.value, &used, 10);
    // used must cover the whole value, so "10x" is refused. The range check refuses "3000000000",
    // which stoll accepts but exceeds INT32_MAX.
    if (used == kv.value.size() && value >= INT32_MIN && value <= INT32_MAX)
      return static_cast<int32_t>(value);
  } catch (const std::exception&) {
  }
  Fail(fileName, kv.line, "not a 32-bit number: " + kv.value);
}

} // namespace

AMX_LanguageID LanguageOfPrefix(const std::string& prefix) {
  // Index 0 is never tried, since the loop starts at 1, so an empty stem gives -1 rather than 0.
  static const char* const prefixes[] = {"",   "en", "de", "fr", "it", "es",   "nl",
                                         "sv", "da", "pt", "lt", "ru", "zh_CN"};
  for (AMX_LanguageID lang = 1; lang < 13; ++lang)
    if (prefix == prefixes[lang])
      return lang;
  return -1;
}

void AddCatalogue(AMX::ResourceHolder& holder, AMX_LanguageID lang,
                  const std::vector<PoEntry>& entries, const std::string& fileName) {
  std::set<std::string> seen;
  for (const PoEntry& entry : entries) {
    // With no context, the msgid is the key, so an entry with an empty msgid and no context has no
    // usable key and is passed over.
    if (!entry.hasContext && entry.msgid.empty())
      continue; // the catalogue header
    const std::string& key = entry.hasContext ? entry.context : entry.msgid;
    // The duplicate check runs before TextOf, so a key repeated in a fuzzy or untranslated entry
    // still fails the build.
    if (!seen.insert(key).second)
      Fail(fileName, entry.line, "key given twice: " + key);
    std::string text = TextOf(entry, lang);
    if (!text.empty())
      holder.SetString(UTF82Wide(key), lang, UTF82Wide(text));
  }
}

std::vector<KeyValue> ParseKeyValues(const std::string& text, const std::string& fileName) {
  std::vector<KeyValue> result;
  std::istringstream in(text);
  std::string raw;
  std::string section;
  for (int line = 1; std::getline(in, raw); ++line) {
    // A line of only blanks trims to "" and is skipped like a comment; "#" starts a comment only
    // as the first non-blank character.
    std::string t = Trim(raw);
    if (t.empty() || t[0] == '#')
      continue;
    if (t.front() == '[' && t.back() == ']') {
      // "[long]" gives section "long"; the section holds for all following lines until the next
      // header.
      section = t.substr(1, t.size() - 2);
      continue;
    }
    // The split is at the first "=", so "a = b=c" gives key "a" and value "b=c". An empty value is
    // allowed.
    size_t eq = t.find('=');
    if (eq == std::string::npos)
      Fail(fileName, line, "expected key = value");
    KeyValue kv{Trim(t.substr(0, eq)), Trim(t.substr(eq + 1)), section, line};
    if (kv.key.empty())
      Fail(fileName, line, "empty key");
    result.push_back(kv);
  }
  return result;
}

void AddNeutral(AMX::ResourceHolder& holder, const std::vector<KeyValue>& values,
                const std::string& fileName) {
  std::set<std::string> seen;
  for (const KeyValue& kv : values) {
    // Keys are unique per section string: "MaxParts" under "[long]" and under "[string]" are both
    // kept.
    if (!seen.insert(kv.section + "/" + kv.key).second)
      Fail(fileName, kv.line, "key given twice: " + kv.key);
    if (kv.section == "long")
      holder.SetNumber(UTF82Wide(kv.key), AMX::kNeutralLanguage, ToNumber(kv, fileName));
    else if (kv.section.empty() || kv.section == "string")
      holder.SetString(UTF82Wide(kv.key), AMX::kNeutralLanguage, UTF82Wide(kv.value));
    else
      Fail(fileName, kv.line, "unknown section [" + kv.section + "]");
  }
}

void AddBitmaps(AMX::ResourceHolder& holder, const std::vector<KeyValue>& table,
                const std::vector<std::string>& searchDirs, const std::string& fileName) {
  std::set<std::string> seen;
  // Sections are ignored here; only the key must be unique within the table.
  for (const KeyValue& kv : table) {
    if (!seen.insert(kv.key).second)
      Fail(fileName, kv.line, "key given twice: " + kv.key);
    std::string path = FindFile(kv.value, searchDirs);
    if (path.empty())
      Fail(fileName, kv.line, "picture not found: " + kv.value);
    std::string bytes = ReadWholeFile(path);
    if (!IsImage(bytes))
      Fail(fileName, kv.line, "not a PNG, ICO or BMP file: " + path);
    holder.SetBitmap(UTF82Wide(kv.key), AMX::kNeutralLanguage, bytes);
  }
}

std::string ReadWholeFile(const std::string& path) {
  // Binary mode keeps the bytes as they are, CR LF included, which the picture check and the line
  // readers rely on.
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw SourceError("can't open " + path);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

AMX::ResourceHolder BuildResources(const BuildInputs& inputs) {
  AMX::ResourceHolder holder;
  std::vector<fs::path> catalogues;
  // directory_iterator throws a filesystem error if textsDir cannot be read; only files with the
  // ".po" extension are taken, in the order the iterator yields.
  for (const auto& item : fs::directory_iterator(inputs.textsDir))
    if (item.path().extension() == ".po")
      catalogues.push_back(item.path());
  if (catalogues.empty())
    throw SourceError("no .po files in " + inputs.textsDir);
  for (const fs::path& po : catalogues) {
    AMX_LanguageID lang = LanguageOfPrefix(po.stem().string());
    if (lang < 0)
      throw SourceError(po.string() + ": no interface language has the prefix " +
                        po.stem().string());
    // PoSyntaxError carries only "line N: reason", so it is re-raised with the catalogue path in
    // front.
    try {
      AddCatalogue(holder, lang, ParsePo(ReadWholeFile(po.string())), po.string());
    } catch (const PoSyntaxError& e) {
      throw SourceError(po.string() + ": " + e.what());
    }
    // The language is registered only after its catalogue was read without a fault.
    holder.AddLanguage(lang);
  }
  AddNeutral(holder, ParseKeyValues(ReadWholeFile(inputs.neutralFile), inputs.neutralFile),
             inputs.neutralFile);
  // The bitmap file's own folder is searched first. For "bitmaps.txt" given without a folder,
  // parent_path is empty and a picture path resolves against the working folder.
  std::vector<std::string> dirs{fs::path(inputs.bitmapsFile).parent_path().string()};
  dirs.insert(dirs.end(), inputs.bitmapDirs.begin(), inputs.bitmapDirs.end());
  AddBitmaps(holder, ParseKeyValues(ReadWholeFile(inputs.bitmapsFile), inputs.bitmapsFile), dirs,
             inputs.bitmapsFile);
  return holder;
}

} // namespace AMX_Sendora
