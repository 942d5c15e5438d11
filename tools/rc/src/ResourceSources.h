// The sources of the resource archive and how they enter the holder.
//
// Texts: one gettext catalogue per language, <prefix>.po, with the key as
// msgctxt (the msgid itself when there is no context), the English text as
// msgid and the translation as msgstr. In en.po an empty msgstr means the
// English text is the msgid. Untranslated and fuzzy entries are left out,
// so lookups fall back to English.
//
// Neutral values and the bitmap table are "key = value" lines; "#" starts
// a comment line. In the neutral file a "[long]" line switches to number
// resources and "[string]" back to texts:
//
//   IDS_ServerAddress1 = 127.0.0.1:8088:0   => string, language 0
//   [long]
//   MaxParts = 10                            => number, language 0
//
// Bitmap paths are absolute or relative to the search folders, tried in
// order; pictures are language-neutral.
#pragma once

#include "Common/AMX_ResourceHolder.h"
#include "PoFile.h"

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace AMX_Sendora {

// A fault in a source file, with the file and line in its text.
class SourceError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// "en" => 1, "de" => 2, ..., "zh_CN" => 12; -1 for an unknown prefix.
AMX_LanguageID LanguageOfPrefix(const std::string& prefix);

// Adds the texts of one catalogue; raises SourceError on a key given twice.
void AddCatalogue(AMX::ResourceHolder& holder, AMX_LanguageID lang,
                  const std::vector<PoEntry>& entries, const std::string& fileName);

struct KeyValue {
  std::string key;
  std::string value;
  std::string section; // "" outside any [section]
  int line = 0;
};

// "key = value" lines; raises SourceError on a line without "=" or an
// empty key.
std::vector<KeyValue> ParseKeyValues(const std::string& text, const std::string& fileName);

void AddNeutral(AMX::ResourceHolder& holder, const std::vector<KeyValue>& values,
                const std::string& fileName);

// Reads every picture of the table; raises SourceError for a file that is
// missing or not a PNG, ICO or BMP image.
void AddBitmaps(AMX::ResourceHolder& holder, const std::vector<KeyValue>& table,
                const std::vector<std::string>& searchDirs, const std::string& fileName);

// Reads all the sources and fills a fresh holder.
struct BuildInputs {
  std::string textsDir;
  std::string neutralFile;
  std::string bitmapsFile;
  std::vector<std::string> bitmapDirs; // searched after the bitmap file's folder
};
AMX::ResourceHolder BuildResources(const BuildInputs& inputs);

std::string ReadWholeFile(const std::string& path);

} // namespace AMX_Sendora
