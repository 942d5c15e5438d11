#include "PhoneNumbers.h"

#include "text/Letters.h"
#include "text/Trim.h"

#include <nlohmann/json.hpp>
#include <phonenumbers/phonenumberutil.h>
#include <unicode/coll.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>
#include <utility>

namespace AMX_Gateway {

namespace {

using i18n::phonenumbers::PhoneNumber;
using i18n::phonenumbers::PhoneNumberUtil;

const char* const isoCountriesFile = "/usr/share/iso-codes/json/iso_3166-1.json";
const char* const noRegion = "ZZ";

// "00" is the international prefix of most of the world; the user means
// it as "+" whatever country the calling code names.
std::string WithPlusForDoubleZero(const std::string& number) {
  const std::string trimmed(Text::Trim(number));
  if (trimmed.compare(0, 2, "00") == 0)
    return "+" + trimmed.substr(2);
  return trimmed;
}

std::string RegionOf(const std::string& callingCode) {
  if (callingCode.empty() || callingCode.size() > 3 ||
      callingCode.find_first_not_of("0123456789") != std::string::npos)
    return noRegion;
  std::string region;
  PhoneNumberUtil::GetInstance()->GetRegionCodeForCountryCode(std::stoi(callingCode), &region);
  return region;
}

struct Country {
  std::string name;
  std::string domain;
  int code = 0;
};

struct CountryTable {
  std::vector<Country> countries;
  std::vector<AMX_CountryCode> entries; // point into countries
  std::string error;
};

// alpha-2 => the name people use: the common name where ISO gives one
// ("Taiwan" rather than "Taiwan, Province of China"), else the ISO name.
bool ReadIsoNames(std::map<std::string, std::string>& names, std::string& why) {
  std::ifstream file(isoCountriesFile);
  const nlohmann::json document = nlohmann::json::parse(file, nullptr, false);
  if (!file || document.is_discarded() || !document.contains("3166-1") ||
      !document["3166-1"].is_array()) {
    why = std::string("The list of country names cannot be read from ") + isoCountriesFile;
    return false;
  }
  for (const auto& entry : document["3166-1"]) {
    if (!entry.is_object() || !entry.contains("alpha_2"))
      continue;
    const char* field = entry.contains("common_name") ? "common_name" : "name";
    if (entry.contains(field) && entry[field].is_string() && entry["alpha_2"].is_string())
      names[entry["alpha_2"].get<std::string>()] = entry[field].get<std::string>();
  }
  return true;
}

// "Åland Islands" belongs under A, not after "Zimbabwe": compare as a
// reader of English would.
void SortByName(std::vector<Country>& countries) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> collator(
      icu::Collator::createInstance(icu::Locale::getEnglish(), status));
  if (U_FAILURE(status) || !collator) {
    std::sort(countries.begin(), countries.end(),
              [](const Country& a, const Country& b) { return a.name < b.name; });
    return;
  }
  std::sort(countries.begin(), countries.end(), [&](const Country& a, const Country& b) {
    UErrorCode compareStatus = U_ZERO_ERROR;
    return collator->compareUTF8(a.name, b.name, compareStatus) == UCOL_LESS;
  });
}

void BuildTable(CountryTable& table) {
  std::map<std::string, std::string> names;
  if (!ReadIsoNames(names, table.error))
    return;
  std::set<std::string> regions;
  PhoneNumberUtil* util = PhoneNumberUtil::GetInstance();
  util->GetSupportedRegions(&regions);
  for (const std::string& region : regions) {
    auto name = names.find(region);
    if (name != names.end())
      table.countries.push_back(
          {name->second, Text::LowerAZ(region), util->GetCountryCodeForRegion(region)});
  }
  SortByName(table.countries);
  for (const Country& country : table.countries)
    table.entries.push_back({country.name.c_str(), country.code, country.domain.c_str()});
}

std::string CallingCodeOf(const std::string& ownNumber) {
  const std::string own = WithPlusForDoubleZero(ownNumber);
  PhoneNumber parsed;
  if (own.empty() || own[0] != '+' ||
      PhoneNumberUtil::GetInstance()->Parse(own, noRegion, &parsed) !=
          PhoneNumberUtil::NO_PARSING_ERROR)
    return std::string();
  return std::to_string(parsed.country_code());
}

struct ParsedNumber {
  NumberParse verdict = NumberParse::Empty;
  std::string e164;
  std::string why;
};

ParsedNumber Parse(const std::string& number, const std::string& callingCode) {
  ParsedNumber out;
  const std::string text = WithPlusForDoubleZero(number);
  if (text.empty()) {
    out.why = "The mobile number is empty";
    return out;
  }
  const std::string region = text[0] == '+' ? noRegion : RegionOf(callingCode);
  if (text[0] != '+' && region == noRegion) {
    out.verdict = NumberParse::NoCountry;
    out.why = "The mobile number " + text +
              " has no country code, and no known country calling code is set";
    return out;
  }
  PhoneNumberUtil* util = PhoneNumberUtil::GetInstance();
  PhoneNumber parsed;
  if (util->Parse(text, region, &parsed) != PhoneNumberUtil::NO_PARSING_ERROR) {
    out.verdict = NumberParse::NotANumber;
    out.why = "The mobile number " + text + " is not a phone number";
    return out;
  }
  out.verdict = NumberParse::Ok;
  util->Format(parsed, PhoneNumberUtil::E164, &out.e164);
  return out;
}

// One parse costs more than all the rest of a message, and the same texts
// come back: every transaction of a send carries the user's own number, a
// failed send is sent again, a program mails the same list every week.
// A result depends on nothing but the number text and the calling code, so
// it is kept; when the cache is full it starts afresh rather than keeping
// books on which entry is oldest.
class NumberCache {
public:
  using Key = std::pair<std::string, std::string>; // number text, calling code

  ParsedNumber Get(const std::string& number, const std::string& callingCode) {
    Key key(number, callingCode);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const auto found = numbers_.find(key);
      if (found != numbers_.end())
        return found->second;
    }
    ParsedNumber parsed = Parse(number, callingCode);
    std::lock_guard<std::mutex> lock(mutex_);
    if (numbers_.size() >= capacity)
      numbers_.clear();
    numbers_.emplace(std::move(key), parsed);
    return parsed;
  }

  // The user's own number changes seldom: the last answer is enough.
  std::string CallingCode(const std::string& ownNumber) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (hasOwn_ && ownNumber == ownNumber_)
        return ownCallingCode_;
    }
    std::string code = CallingCodeOf(ownNumber);
    std::lock_guard<std::mutex> lock(mutex_);
    hasOwn_ = true;
    ownNumber_ = ownNumber;
    ownCallingCode_ = code;
    return code;
  }

  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    numbers_.clear();
    hasOwn_ = false;
  }

private:
  // Enough for the recipient lists people send to; a few MB at most.
  static const size_t capacity = 16384;

  struct KeyHash {
    size_t operator()(const Key& key) const {
      const size_t first = std::hash<std::string>()(key.first);
      return first ^
             (std::hash<std::string>()(key.second) + 0x9E3779B9u + (first << 6) + (first >> 2));
    }
  };

  std::mutex mutex_;
  std::unordered_map<Key, ParsedNumber, KeyHash> numbers_;
  bool hasOwn_ = false;
  std::string ownNumber_;
  std::string ownCallingCode_;
};

NumberCache& TheNumberCache() {
  static NumberCache cache;
  return cache;
}

} // namespace

std::string EffectiveCallingCode(const std::string& callingCode, const std::string& ownNumber) {
  if (!callingCode.empty())
    return callingCode;
  return TheNumberCache().CallingCode(ownNumber);
}

NumberParse ToE164(const std::string& number, const std::string& callingCode, std::string& e164,
                   std::string& why) {
  const ParsedNumber parsed = TheNumberCache().Get(number, callingCode);
  if (parsed.verdict == NumberParse::Ok)
    e164 = parsed.e164;
  else
    why = parsed.why;
  return parsed.verdict;
}

void ForgetNumbers() {
  TheNumberCache().Clear();
}

const std::vector<AMX_CountryCode>& CountryCodes(std::string& why) {
  static CountryTable table;
  static std::once_flag built;
  std::call_once(built, [] { BuildTable(table); });
  why = table.error;
  return table.entries;
}

} // namespace AMX_Gateway
