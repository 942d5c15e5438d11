#include "mlog/module_logger.h"
#include "text/Utf8.h"

#include <cstring>
#include <string_view>

namespace mlog {
namespace {

bool IsIdentifierChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Index just past the bracket that closes text[open] ('(' or '<').
std::size_t SkipBalanced(std::string_view text, std::size_t open) {
  const char opening = text[open];
  const char closing = opening == '(' ? ')' : '>';
  int depth = 0;
  for (std::size_t i = open; i < text.size(); ++i) {
    if (text[i] == opening)
      ++depth;
    else if (text[i] == closing && --depth == 0)
      return i + 1;
  }
  return text.size();
}

bool StartsWith(std::string_view text, std::size_t pos, std::string_view prefix) {
  return text.substr(pos, prefix.size()) == prefix;
}

bool AtOperatorKeyword(std::string_view text, std::size_t pos) {
  const std::size_t end = pos + 8;
  return StartsWith(text, pos, "operator") && (pos == 0 || !IsIdentifierChar(text[pos - 1])) &&
         (end >= text.size() || !IsIdentifierChar(text[end]));
}

// "operator<", "operator()", "operator bool", "operator new[]": everything up
// to the parameter list. Returns the index of that list.
std::size_t ReadOperator(std::string_view text, std::size_t pos, std::string& name) {
  std::size_t end = pos + 8;
  if (StartsWith(text, end, "()"))
    end += 2;
  while (end < text.size() && text[end] != '(')
    ++end;
  name.append(text.substr(pos, end - pos));
  return end;
}

// A name in brackets: gcc's "<lambda(int)>", clang's "(lambda at f.cpp:3:9)"
// or "(anonymous class)" for a lambda, and "(anonymous namespace)".
std::size_t ReadBracketedName(std::string_view text, std::size_t pos, std::string& name) {
  const std::size_t end = SkipBalanced(text, pos);
  if (StartsWith(text, pos + 1, "lambda") || StartsWith(text, pos, "(anonymous class)"))
    name += "<lambda>";
  else
    name.append(text.substr(pos, end - pos));
  return end;
}

// clang names the lambda's call operator, gcc the lambda alone.
std::wstring Finish(std::string name) {
  const std::string_view callOperator = "<lambda>::operator()";
  if (name.size() >= callOperator.size() &&
      name.compare(name.size() - callOperator.size(), callOperator.size(), callOperator) == 0)
    name.resize(name.size() - callOperator.size() + 8);
  return Text::Utf8ToWide(name, Text::Utf8Mode::Lenient);
}

} // namespace

// Walks the declaration: words before the name (return type, "virtual",
// "static") end at a blank outside brackets; the name ends at its parameter
// list. A list followed by "::" belongs to an enclosing function of a local
// entity (a lambda, a local class), so the walk goes on after it.
std::wstring QualifiedName(const char* prettyFunction) {
  std::string_view text(prettyFunction ? prettyFunction : "");
  text = text.substr(0, text.find(" [with "));
  std::string enclosing;
  std::string name;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    const bool atNameStart = name.empty() || name.back() == ':';
    if (AtOperatorKeyword(text, i)) {
      i = ReadOperator(text, i, name);
    } else if ((c == '<' || c == '(') && atNameStart) {
      i = ReadBracketedName(text, i, name);
    } else if (c == '<') {
      const std::size_t end = SkipBalanced(text, i);
      name.append(text.substr(i, end - i));
      i = end;
    } else if (c == '(') {
      i = SkipBalanced(text, i);
      enclosing += name;
      name.clear();
      if (!StartsWith(text, i, "::"))
        return Finish(enclosing);
      enclosing += "::";
      i += 2;
    } else if (c == ' ') {
      name.clear();
      ++i;
    } else if ((c == '*' || c == '&') && name.empty()) {
      ++i; // clang writes "const char *Foo::Name()"
    } else {
      name.push_back(c);
      ++i;
    }
  }
  return Finish(enclosing + name);
}

} // namespace mlog
