/*
 * Turns the program's argument words into a CCommandLine of flags and values, and compares two
 * such results field by field. Each keyword is matched without regard to case. Unknown words are
 * skipped, and a keyword that takes a value uses up the word after it.
 */
#include "app/CommandLine.h"

#include "text/Letters.h"

#include <tuple>

namespace AMX_Sendora {

namespace {

// Ties the fields into one tuple so that equality compares them all in one step; a field of
// CCommandLine left out of this list is not compared by operator==.
auto Fields(const CCommandLine& c) {
  return std::tie(c.debug, c.debugFile, c.serverGiven, c.serverAddr, c.serverPort, c.langGiven,
                  c.lang, c.exit, c.newSMS, c.newReminder);
}

} // namespace

bool CCommandLine::operator==(const CCommandLine& other) const {
  return Fields(*this) == Fields(other);
}

CCommandLine ParseCommandLineWords(const std::vector<std::wstring>& args) {
  CCommandLine asked;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::wstring& word = args[i];
    // Takes the next word as the value and moves i past it, so that value is never read again as a
    // keyword. At the last word it returns false and leaves target as it was: "lang" given last
    // sets nothing, and langGiven keeps its earlier state.
    auto value = [&](std::wstring& target) {
      if (i + 1 >= args.size())
        return false;
      target = args[++i];
      return true;
    };
    if (Text::EqualIgnoringCase(word, L"debug"))
      asked.debug = true;
    else if (Text::EqualIgnoringCase(word, L"debug_file"))
      value(asked.debugFile);
    else if (Text::EqualIgnoringCase(word, L"server_addr"))
      asked.serverGiven = value(asked.serverAddr) || asked.serverGiven;
    else if (Text::EqualIgnoringCase(word, L"server_port"))
      value(asked.serverPort);
    else if (Text::EqualIgnoringCase(word, L"lang"))
      asked.langGiven = value(asked.lang) || asked.langGiven;
    else if (Text::EqualIgnoringCase(word, L"exit"))
      asked.exit = true;
    else if (Text::EqualIgnoringCase(word, L"new_sms"))
      asked.newSMS = true;
    else if (Text::EqualIgnoringCase(word, L"new_reminder"))
      asked.newReminder = true;
  }
  return asked;
}

} // namespace AMX_Sendora
