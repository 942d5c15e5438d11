/*
 * Reads the text of a PO translation file into a list of entries, each with an optional context, a
 * msgid, a msgstr and a fuzzy flag. Parser::Run cuts the text into lines and passes each trimmed
 * line to ParseLine, which sends it on as a comment, a keyword or a quoted continuation. field_
 * points at the string that a continuation line extends. Finish closes an entry on a blank line,
 * at the end of the text, or when a comment or a new msgctxt or msgid follows a msgstr. Every
 * quoted value is decoded by UnescapePoString.
 */
#include "PoFile.h"

#include "text/Hex.h"
#include "text/Trim.h"

namespace AMX_Sendora {
namespace {

[[noreturn]] void SyntaxError(int line, const std::string& reason) {
  throw PoSyntaxError("line " + std::to_string(line) + ": " + reason);
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// Decodes one escape starting after the backslash at body[pos]; returns
// the index of the first character after it.
size_t DecodeEscape(const std::string& body, size_t pos, std::string& out) {
  char c = body[pos];
  switch (c) {
  case 'n': out += '\n'; return pos + 1;
  case 't': out += '\t'; return pos + 1;
  case 'r': out += '\r'; return pos + 1;
  case 'a': out += '\a'; return pos + 1;
  case 'b': out += '\b'; return pos + 1;
  case 'f': out += '\f'; return pos + 1;
  case 'v': out += '\v'; return pos + 1;
  case '"':
  case '\\':
  case '\'':
  case '?': out += c; return pos + 1;
  case 'x': {
    int value = 0;
    size_t end = pos + 1;
    // At most two hex digits are taken, so "\x41z" gives 'A' and decoding resumes at 'z'.
    while (end < body.size() && end < pos + 3 && Text::HexValue(body[end]) >= 0)
      value = value * 16 + Text::HexValue(body[end++]);
    if (end == pos + 1)
      throw PoSyntaxError("\\x without hexadecimal digits");
    out += static_cast<char>(value);
    return end;
  }
  default:
    // An octal escape starts at pos itself and takes up to three digits, so "\101" gives 'A'.
    if (c >= '0' && c <= '7') {
      int value = 0;
      size_t end = pos;
      while (end < body.size() && end < pos + 3 && body[end] >= '0' && body[end] <= '7')
        value = value * 8 + (body[end++] - '0');
      out += static_cast<char>(value);
      return end;
    }
    throw PoSyntaxError(std::string("unknown escape \\") + c);
  }
}

// The content of a line of the form "..." (after the keyword).
std::string QuotedValue(const std::string& text, int line) {
  std::string t(Text::Trim(text, kLineBlanks));
  if (t.size() < 2 || t.front() != '"' || t.back() != '"')
    SyntaxError(line, "expected a quoted string: " + t);
  std::string body = t.substr(1, t.size() - 2);
  try {
    // An escape error from here is thrown again by SyntaxError with the line number in front;
    // SyntaxError never returns.
    return UnescapePoString(body);
  } catch (const PoSyntaxError& e) {
    SyntaxError(line, e.what());
  }
}

class Parser {
public:
  std::vector<PoEntry> Run(const std::string& text) {
    size_t start = 0;
    int line = 0;
    while (start <= text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos)
        end = text.size();
      // Line numbers count from 1.
      ParseLine(text.substr(start, end - start), ++line);
      start = end + 1;
    }
    Finish(line);
    return entries_;
  }

private:
  void ParseLine(const std::string& raw, int line) {
    std::string text(Text::Trim(raw, kLineBlanks));
    if (text.empty())
      return Finish(line);
    if (text[0] == '#')
      return Comment(text, line);
    if (text[0] == '"') {
      if (!field_)
        SyntaxError(line, "string continuation without a keyword");
      *field_ += QuotedValue(text, line);
      return;
    }
    Keyword(text, line);
  }

  void Comment(const std::string& text, int line) {
    // A comment after a msgstr starts the next entry, so a "#, fuzzy" line marks the entry that
    // follows it.
    if (haveMsgstr_)
      Finish(line);
    if (StartsWith(text, "#,") && text.find("fuzzy") != std::string::npos)
      current_.fuzzy = true;
    field_ = nullptr;
  }

  void Keyword(const std::string& text, int line) {
    size_t space = text.find_first_of(" \t");
    std::string keyword = text.substr(0, space);
    std::string rest = space == std::string::npos ? std::string() : text.substr(space);
    // A msgctxt or msgid after a msgstr begins a new entry; a msgstr after a msgstr only
    // overwrites it.
    if ((keyword == "msgctxt" || keyword == "msgid") && haveMsgstr_)
      Finish(line);
    if (!started_) {
      started_ = true;
      // The entry's line is the line of its first keyword.
      current_.line = line;
    }
    field_ = Field(keyword, line);
    if (field_ == &ignored_)
      ignored_.clear();
    *field_ = QuotedValue(rest, line);
  }

  std::string* Field(const std::string& keyword, int line) {
    if (keyword == "msgctxt") {
      current_.hasContext = true;
      return &current_.context;
    }
    if (keyword == "msgid") {
      haveMsgid_ = true;
      return &current_.msgid;
    }
    if (keyword == "msgstr" || keyword == "msgstr[0]") {
      haveMsgstr_ = true;
      return &current_.msgstr;
    }
    if (keyword == "msgid_plural" || StartsWith(keyword, "msgstr["))
      return &ignored_;
    SyntaxError(line, "unknown keyword " + keyword);
  }

  void Finish(int line) {
    // Runs of blank lines are harmless, because started_ stays false and nothing is pushed.
    if (started_ && (!haveMsgid_ || !haveMsgstr_))
      SyntaxError(line, "entry without msgid or msgstr");
    if (started_)
      entries_.push_back(current_);
    current_ = PoEntry();
    started_ = haveMsgid_ = haveMsgstr_ = false;
    field_ = nullptr;
  }

  std::vector<PoEntry> entries_;
  PoEntry current_;
  std::string ignored_;
  std::string* field_ = nullptr;
  bool started_ = false;
  bool haveMsgid_ = false;
  bool haveMsgstr_ = false;
};

} // namespace

std::string UnescapePoString(const std::string& body) {
  std::string out;
  size_t pos = 0;
  while (pos < body.size()) {
    char c = body[pos];
    // A bare quote in the body, as in "a"b", is refused.
    if (c == '"')
      throw PoSyntaxError("unescaped quote inside a string");
    if (c != '\\') {
      out += c;
      ++pos;
      continue;
    }
    if (pos + 1 >= body.size())
      throw PoSyntaxError("string ends with a backslash");
    pos = DecodeEscape(body, pos + 1, out);
  }
  return out;
}

std::vector<PoEntry> ParsePo(const std::string& text) {
  // Obsolete entries ("#~ msgid ...") are comments to this parser.
  return Parser().Run(text);
}

} // namespace AMX_Sendora
