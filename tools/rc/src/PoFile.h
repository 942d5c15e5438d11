// A reader for gettext PO catalogues, as far as the resource compiler
// needs them: msgctxt, msgid and msgstr (msgstr[0] for plural entries),
// strings continued over several lines, C escapes, and the fuzzy flag.
// Obsolete entries ("#~") are dropped.
//
//   msgctxt "IDS_Hello"
//   msgid "Hello\n"
//   "world"
//   msgstr "Hallo\nWelt"     => {context "IDS_Hello", msgid "Hello\nworld", msgstr "Hallo\nWelt"}
//
//   UnescapePoString(R"(a\tb\"c\\d\101\x42)") => "a\tb\"c\\dAB"
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace AMX_Sendora {

// Blanks around a value on a source line read without its line end: the
// line of a CR LF file still carries the CR.
inline constexpr char kLineBlanks[] = " \t\r";

struct PoEntry {
  bool hasContext = false;
  std::string context;
  std::string msgid;
  std::string msgstr;
  bool fuzzy = false;
  int line = 0; // line of the entry's first keyword
};

// Raised with "line N: reason" for text that is not a PO catalogue.
class PoSyntaxError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

std::vector<PoEntry> ParsePo(const std::string& text);

// The value of a quoted PO string without its quotes.
std::string UnescapePoString(const std::string& body);

} // namespace AMX_Sendora
