// Country names in the user's language, from Debian's iso-codes: the
// English names of ISO 3166-1 in an XML list and their translations in
// gettext catalogues, plus the order in which a language sorts names.
//
//   CCountryNames de("de");
//   de.Name("at", "Austria")  => "Österreich"
//   de.Name("zz", "Nowhere")  => "Nowhere"   (no such country: the fallback)
//   CCountryNames("en").Name("at", "Austria") => "Austria"
//
//   SortedOrder({"Zypern", "Ägypten", "Albanien"}, "de") => {1, 2, 0}
//
// Missing files give no translations, never an error. Safe on any thread
// for different objects.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace AMX_Sendora {

// msgid => msgstr of a gettext .mo file (UTF-8); the header entry, empty
// translations and plural forms' second texts are left out. Empty when the
// file cannot be read or is no catalogue.
std::map<std::string, std::string> ReadMoCatalog(const std::string& path);

class CCountryNames {
public:
  static constexpr const char* kIsoList = "/usr/share/xml/iso-codes/iso_3166-1.xml";
  static constexpr const char* kLocaleRoot = "/usr/share/locale";

  // language: a gettext language folder name ("de", "zh_CN"); "" and "en"
  // translate nothing.
  explicit CCountryNames(const std::string& language, const std::string& isoList = kIsoList,
                         const std::string& localeRoot = kLocaleRoot);

  // The name of the country with that alpha-2 code (any case) in the
  // language; fallback when there is none.
  std::string Name(const std::string& domain, const std::string& fallback) const;

private:
  // alpha-2 in lower case => the English names to translate, common name first.
  std::map<std::string, std::vector<std::string>> englishNames_;
  std::map<std::string, std::string> catalog_;
};

// The indices of texts (UTF-8) in the order the language sorts them
// ("de", "lt", "ru", "zh_CN"; "" for the root rules); equal texts keep their
// order.
std::vector<std::size_t> SortedOrder(const std::vector<std::string>& texts,
                                     const std::string& language);

} // namespace AMX_Sendora
