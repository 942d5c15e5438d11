// Localized texts, numbers and pictures by key and interface language.
//
// The holder keeps the content of the resource archive (Resources.dat) in
// memory and answers lookups in the current language with a fixed fallback
// order given by its get policy. With the program's policy
// LanguagesList<ReturnDefault, 1, 0, 13, 13, 13> a lookup tries the asked
// language, then English, then Neutral, then gives the caller's default:
//
//   strings: "Hello" = {1: "Hello", 2: "Hallo"}, current language 3
//   GetString(L"Hello")               => L"Hello"  (English fallback)
//   GetString(L"Hello", L"", 2)       => L"Hallo"
//   GetString(L"Missing", L"dflt")    => L"dflt"   (and an ERROR record when empty)
//
// The archive is a Boost XML archive whose root object "AMX_Resource"
// (class version 0) holds "languages", "long", "string" and "bitmap" in
// this order. Pictures are kept as the bytes of a complete image file; the
// GUI edge (ResourceBitmaps.h) turns them into toolkit bitmaps and icons.
//
// Loaded and read on the GUI thread; only the language name tables may be
// reached from several threads.
#pragma once

#include "amx/AMXException.h"
#include "amx/AMX_Convert.h"
#include "amx/AMX_FileUtilites.h"
#include "gateway/AMX_LanguageID.h"
#include "mlog/Log.h"

#include <cstdint>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace AMX {

// Not a language: as the language of a lookup it means "the current one",
// in a fallback list it marks an empty place.
const AMX_LanguageID kCurrentLanguage = 13;
const AMX_LanguageID kNeutralLanguage = 0;
const AMX_LanguageID kEnglishLanguage = 1;

template <class T> using ResourceTable = std::map<std::wstring, std::map<AMX_LanguageID, T>>;

// The archive content. Pictures are the raw bytes of an image file.
struct ResourceTables {
  std::set<AMX_LanguageID> languages;
  ResourceTable<int32_t> numbers;
  ResourceTable<std::wstring> strings;
  ResourceTable<std::string> bitmaps;
};

// Reads a plain archive text (UTF-8). Logs at ERROR and raises
// CAMXException "Error occured while loading resource: <reason>" when the
// text is not a complete, well-formed resource archive.
ResourceTables ParseResourceArchive(const std::string& utf8Xml);

// The plain archive text (UTF-8) of the tables.
std::string FormatResourceArchive(const ResourceTables& tables);

// Native and English language names; raise CAMXException
// "Incorrect language ID: lang<N> " outside 0..12.
const std::wstring& LanguageName(AMX_LanguageID lang);
const std::wstring& LanguageEnglishName(AMX_LanguageID lang);

namespace Policies {
namespace NotFound {

struct ReturnDefault {
  template <class T> static T OnNotFound(const std::wstring& /*key*/, const T& def) { return def; }
};

} // namespace NotFound

namespace Get {

// Tries the asked language, then L1..L5 in order (13 = empty place), then
// hands over to the not-found policy.
template <class NotFound, int L1, int L2, int L3, int L4, int L5> struct LanguagesList {
  template <class T>
  static T Get(const ResourceTable<T>& table, const std::wstring& key, AMX_LanguageID lang,
               const T& def) {
    auto entry = table.find(key);
    if (entry != table.end()) {
      for (AMX_LanguageID candidate : {lang, L1, L2, L3, L4, L5}) {
        if (candidate == kCurrentLanguage)
          continue;
        auto value = entry->second.find(candidate);
        if (value != entry->second.end())
          return value->second;
      }
    }
    return NotFound::OnNotFound(key, def);
  }
};

} // namespace Get
} // namespace Policies

template <class GetPolicy> class ResourceHolderT {
public:
  ResourceHolderT() = default;
  explicit ResourceHolderT(const std::wstring& fileName) { Load(fileName); }

  // Plain or enciphered archive. The content is replaced only when the
  // whole file loaded; on failure the holder keeps what it had.
  void Load(const std::wstring& fileName) {
    MLOG_SCOPE(L"AMX::ResourceHolderT::Load");
    LOG_DEBUG(LV(fileName));
    LoadXml(Utilites::LoadFile2String(fileName, "<?xml version="));
  }

  void LoadXml(const std::string& utf8Xml) {
    MLOG_SCOPE(L"AMX::ResourceHolderT::LoadXml");
    tables_ = ParseResourceArchive(utf8Xml);
  }

  std::string ToXml() const { return FormatResourceArchive(tables_); }

  // Written enciphered, replacing the file atomically.
  void Save(const std::wstring& fileName) const {
    MLOG_SCOPE(L"AMX::ResourceHolderT::Save");
    Utilites::SaveString2File(ToXml(), fileName);
  }

  void SetLanguage(AMX_LanguageID lang) {
    MLOG_SCOPE(L"AMX::ResourceHolderT::SetLanguage");
    currentLanguage_ = lang;
    LOG_INFO(LV(currentLanguage_));
  }
  AMX_LanguageID GetLanguage() const { return currentLanguage_; }

  std::wstring GetString(const std::wstring& key, const std::wstring& def = L"",
                         AMX_LanguageID lang = kCurrentLanguage) const {
    MLOG_SCOPE(L"AMX::ResourceHolderT::GetString");
    std::wstring retVal = GetPolicy::Get(tables_.strings, key, Resolve(lang), def);
    if (retVal.empty()) {
      const std::wstring& id = key;
      LOG_ERROR(L"Empty resource string: " << LV(id) << LV(retVal));
    }
    return retVal;
  }

  int32_t GetNumber(const std::wstring& key, int32_t def = 0,
                    AMX_LanguageID lang = kCurrentLanguage) const {
    return GetPolicy::Get(tables_.numbers, key, Resolve(lang), def);
  }

  // The bytes of the image file; empty when the key has no picture.
  std::string GetBitmapData(const std::wstring& key, AMX_LanguageID lang = kCurrentLanguage) const {
    return GetPolicy::Get(tables_.bitmaps, key, Resolve(lang), std::string());
  }

  std::vector<AMX_LanguageID> GetSupportedLanguages() const {
    MLOG_SCOPE(L"AMX::ResourceHolderT::GetSupportedLanguages");
    std::vector<AMX_LanguageID> retVal(tables_.languages.begin(), tables_.languages.end());
    LOG_DEBUG(LVN(L"retVal", JoinLanguages(retVal)));
    return retVal;
  }

  static const std::wstring& GetLanguageName(AMX_LanguageID lang) { return LanguageName(lang); }
  static const std::wstring& GetLanguageEnglishName(AMX_LanguageID lang) {
    return LanguageEnglishName(lang);
  }

  // Builder operations of the resource compiler.
  void AddLanguage(AMX_LanguageID lang) { tables_.languages.insert(lang); }
  void SetString(const std::wstring& key, AMX_LanguageID lang, const std::wstring& text) {
    tables_.strings[key][lang] = text;
  }
  void SetNumber(const std::wstring& key, AMX_LanguageID lang, int32_t value) {
    tables_.numbers[key][lang] = value;
  }
  void SetBitmap(const std::wstring& key, AMX_LanguageID lang, const std::string& imageBytes) {
    tables_.bitmaps[key][lang] = imageBytes;
  }

  const ResourceTables& GetTables() const { return tables_; }

private:
  AMX_LanguageID Resolve(AMX_LanguageID lang) const {
    return lang == kCurrentLanguage ? currentLanguage_ : lang;
  }

  static std::wstring JoinLanguages(const std::vector<AMX_LanguageID>& langs) {
    std::wostringstream out;
    for (size_t i = 0; i < langs.size(); ++i)
      out << (i ? L"," : L"") << langs[i];
    return out.str();
  }

  AMX_LanguageID currentLanguage_ = kNeutralLanguage;
  ResourceTables tables_;
};

typedef ResourceHolderT<
    Policies::Get::LanguagesList<Policies::NotFound::ReturnDefault, 1, 0, 13, 13, 13>>
    ResourceHolder;

} // namespace AMX
