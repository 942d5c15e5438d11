/*
 * Turns the resource tables into a Boost XML archive text and back, and holds the two language
 * name tables. ParseResourceArchive decodes the UTF-8 text to wide characters, checks the library
 * version and the root element, and reads an ArchivedResource into fresh tables. It then checks
 * that the closing tag follows, gathers any failure into one reason and raises it only after the
 * archive is gone. Pictures travel through ImageEntry and ArchivedImage as a size and a binary
 * data element, bounded by the per-thread byte limit the parser sets. FormatResourceArchive writes
 * the same layout in the same element order.
 */
#include "Common/AMX_ResourceHolder.h"

#include <boost/archive/archive_exception.hpp>
#include <boost/archive/xml_wiarchive.hpp>
#include <boost/archive/xml_woarchive.hpp>
#include <boost/serialization/binary_object.hpp>
#include <boost/serialization/map.hpp>
#include <boost/serialization/nvp.hpp>
#include <boost/serialization/set.hpp>
#include <boost/serialization/split_member.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/utility.hpp>

#include <array>
#include <locale>
#include <memory>
#include <stdexcept>

namespace AMX {
namespace {

// Archive views of the tables. The class versions are those the archive
// records; a file from a newer program is refused instead of misread.
const unsigned kResourceClassVersion = 0;
const unsigned kImageClassVersion = 0;

// Only versions above the known one are refused: with known 0, an archive class version 1 raises
// and 0 passes.
void CheckClassVersion(unsigned version, unsigned known, const char* what) {
  if (version > known)
    throw std::runtime_error(std::string("unsupported class version of ") + what + ": " +
                             std::to_string(version));
}

// Bytes of a picture cannot outnumber the characters of the text that
// carries them (base64 is longer still); the bound keeps a corrupt size
// from allocating without end.
thread_local size_t tl_maxImageBytes = 0;

struct ArchivedImage {
  std::string* bytes;

  // An empty picture writes only "size" and no "data" element; load reads "data" only when size is
  // not zero, so the two must stay in step.
  template <class Archive> void save(Archive& ar, unsigned /*version*/) const {
    unsigned size = static_cast<unsigned>(bytes->size());
    ar << boost::serialization::make_nvp("size", size);
    if (size != 0) {
      auto data = boost::serialization::make_binary_object(&(*bytes)[0], size);
      ar << boost::serialization::make_nvp("data", data);
    }
  }

  template <class Archive> void load(Archive& ar, unsigned version) {
    CheckClassVersion(version, kImageClassVersion, "image");
    unsigned size = 0;
    ar >> boost::serialization::make_nvp("size", size);
    // Checked before any allocation: with a 1000-character archive text, a recorded size of 5000
    // raises instead of reserving 5000 bytes.
    if (size > tl_maxImageBytes)
      throw std::length_error("image size out of range: " + std::to_string(size));
    // Zero-filled to full length first so the binary object reads straight into the string's own
    // storage.
    bytes->assign(size, '\0');
    if (size != 0) {
      auto data = boost::serialization::make_binary_object(&(*bytes)[0], size);
      ar >> boost::serialization::make_nvp("data", data);
    }
  }
  BOOST_SERIALIZATION_SPLIT_MEMBER()
};

// The image map in archive form: key -> language -> image, the image
// written through ArchivedImage.
struct ImageEntry {
  std::string bytes;

  template <class Archive> void serialize(Archive& ar, unsigned version) {
    // Points at this entry's own string, so loading fills the map's value in place.
    ArchivedImage image{&bytes};
    // The image is written inline (no wrapper element): its "size" and
    // "data" sit directly inside the map's "second".
    boost::serialization::split_member(ar, image, version);
  }
};

typedef ResourceTable<ImageEntry> ImageTable;

struct ArchivedResource {
  ResourceTables* tables;

  template <class Archive> void save(Archive& ar, unsigned /*version*/) const {
    // The bitmaps are copied into ImageEntry form first, because that is the type the image map is
    // written through.
    ImageTable images = ToImageTable(tables->bitmaps);
    ar << boost::serialization::make_nvp("languages", tables->languages);
    ar << boost::serialization::make_nvp("long", tables->numbers);
    ar << boost::serialization::make_nvp("string", tables->strings);
    ar << boost::serialization::make_nvp("bitmap", images);
  }

  template <class Archive> void load(Archive& ar, unsigned version) {
    CheckClassVersion(version, kResourceClassVersion, "AMX_Resource");
    ImageTable images;
    // Elements are read in the order save writes them; Boost checks each name, so a reordered or
    // renamed element fails the load.
    ar >> boost::serialization::make_nvp("languages", tables->languages);
    ar >> boost::serialization::make_nvp("long", tables->numbers);
    ar >> boost::serialization::make_nvp("string", tables->strings);
    ar >> boost::serialization::make_nvp("bitmap", images);
    tables->bitmaps = FromImageTable(images);
  }
  BOOST_SERIALIZATION_SPLIT_MEMBER()

  static ImageTable ToImageTable(const ResourceTable<std::string>& bitmaps) {
    ImageTable images;
    for (const auto& key : bitmaps)
      for (const auto& lang : key.second)
        images[key.first][lang.first].bytes = lang.second;
    return images;
  }

  // Takes the image map by non-const reference and swaps each byte string out, leaving it emptied,
  // so large pictures are moved rather than copied.
  static ResourceTable<std::string> FromImageTable(ImageTable& images) {
    ResourceTable<std::string> bitmaps;
    for (auto& key : images)
      for (auto& lang : key.second)
        bitmaps[key.first][lang.first].swap(lang.second.bytes);
    return bitmaps;
  }
};

const wchar_t kEndOfArchive[] = L"</boost_serialization>";

// The archive's destructor reads the closing root tag and cannot report a
// failure there; make sure it is present before letting it run.
bool HasEndOfArchive(std::wistream& in) {
  in >> std::ws;
  // One less than the array length, to drop the terminating null: 22 characters for the closing
  // tag.
  std::wstring rest(sizeof(kEndOfArchive) / sizeof(wchar_t) - 1, L'\0');
  in.read(&rest[0], static_cast<std::streamsize>(rest.size()));
  // good() is false when fewer characters were left, so a text cut off inside the tag fails too;
  // clear() then readies the stream for the seek back.
  bool found = in.good() && rest == kEndOfArchive;
  in.clear();
  return found;
}

// Boost checks the name of every element but the outermost one.
void ExpectRootElement(std::wistream& in) {
  const std::wstring tag = L"<AMX_Resource";
  std::streampos at = in.tellg();
  in >> std::ws;
  // One character more than the tag, so "<AMX_ResourceX" is told apart from "<AMX_Resource>": the
  // 14th character must be a space, tab, line end or ">".
  std::wstring found(tag.size() + 1, L'\0');
  in.read(&found[0], static_cast<std::streamsize>(found.size()));
  wchar_t after = found.back();
  bool ok = in.good() && found.compare(0, tag.size(), tag) == 0 &&
            (after == L' ' || after == L'>' || after == L'\t' || after == L'\n' || after == L'\r');
  in.clear();
  // The stream is put back where it stood so the archive reads the element itself.
  in.seekg(at);
  if (!ok)
    throw std::runtime_error("the root element is not AMX_Resource");
}

// A newer archive library may change the layout; only known ones are read.
void ExpectKnownLibrary(const boost::archive::xml_wiarchive& archive) {
  if (archive.get_library_version() > boost::archive::BOOST_ARCHIVE_VERSION())
    throw std::runtime_error("unsupported archive library version " +
                             std::to_string(archive.get_library_version()));
}

std::wstring ReasonOf(const std::exception& e) {
  return Convert::Narrow2Wide(e.what());
}

} // namespace

ResourceTables ParseResourceArchive(const std::string& utf8Xml) {
  ResourceTables tables;
  std::wistringstream in(Convert::UTF82Wide(utf8Xml));
  in.imbue(std::locale::classic());
  // Sets the bound ArchivedImage::load checks; being thread_local, parses on other threads keep
  // their own.
  tl_maxImageBytes = utf8Xml.size();
  std::wstring reason;
  {
    std::unique_ptr<boost::archive::xml_wiarchive> archive;
    try {
      // no_codecvt because the stream already holds decoded code points; the classic locale imbued
      // above keeps number parsing free of local separators.
      archive.reset(new boost::archive::xml_wiarchive(in, boost::archive::no_codecvt));
      ExpectKnownLibrary(*archive);
      // Runs after construction, so the stream stands at the root object's element, whose name
      // Boost does not check.
      ExpectRootElement(in);
      ArchivedResource root{&tables};
      *archive >> boost::serialization::make_nvp("AMX_Resource", root);
      std::streampos payloadEnd = in.tellg();
      // The closing tag is only peeked at; the seek back leaves it for the archive's destructor to
      // read.
      if (!HasEndOfArchive(in))
        reason = L"the archive is truncated (no closing root element)";
      in.seekg(payloadEnd);
    } catch (const std::exception& e) {
      // Every failure, including the checks above, becomes one reason text; an exception whose
      // what() is empty is reported as "unknown error".
      reason = ReasonOf(e);
      if (reason.empty())
        reason = L"unknown error";
    }
    // With the fail state set, the archive's destructor at the end of this block reads nothing
    // more from a stream already known to be bad.
    if (!reason.empty())
      in.setstate(std::ios::failbit);
  }
  // Raised only once the archive is destroyed; the local tables are dropped, so a holder's Load
  // keeps its old content.
  if (!reason.empty()) {
    MLOG_SCOPE(L"AMX::ParseResourceArchive");
    AMX_RAISE_LOGGED(L"Error occured while loading resource: " + reason, -1);
  }
  return tables;
}

std::string FormatResourceArchive(const ResourceTables& tables) {
  std::wostringstream out;
  out.imbue(std::locale::classic());
  {
    // Scoped so the archive's destructor writes the closing tags into out before its text is
    // taken.
    boost::archive::xml_woarchive archive(out, boost::archive::no_codecvt);
    // save reads through this pointer and writes nothing back; the const_cast only fits the
    // struct's non-const member.
    const ArchivedResource root{const_cast<ResourceTables*>(&tables)};
    archive << boost::serialization::make_nvp("AMX_Resource", root);
  }
  // The wide text goes back to UTF-8, the form ParseResourceArchive expects.
  return Convert::Wide2UTF8(out.str());
}

namespace {

const size_t kLanguageCount = 13;

const std::wstring& LookUpName(const std::array<std::wstring, kLanguageCount>& names,
                               AMX_LanguageID lang) {
  MLOG_SCOPE(L"AMX::ResourceHolderT::GetLanguageName");
  // Valid IDs are 0 to 12; 13, the current-language marker, is refused like any other out-of-range
  // value.
  if (lang < 0 || lang >= static_cast<AMX_LanguageID>(kLanguageCount)) {
    std::wostringstream text;
    text << L"Incorrect language ID: " << LV(lang);
    AMX_RAISE_LOGGED(text.str(), -1);
  }
  // A reference into a function-local static array, so it stays valid for the rest of the program.
  return names[static_cast<size_t>(lang)];
}

} // namespace

// Function-local statics: built once, safely for concurrent first callers.
const std::wstring& LanguageName(AMX_LanguageID lang) {
  // Indexed by language ID: 0 is Neutral and 1 English, matching the constants in the header.
  static const std::array<std::wstring, kLanguageCount> names = {
      L"Neutral",
      L"English",
      L"German",
      L"French",
      L"Italian",
      L"Espa\u00F1ol",
      L"Dutch",
      L"Swedish",
      L"Danish",
      L"Portuguese",
      L"Lithuanian",
      L"\u0420\u0443\u0441\u0441\u043A\u0438\u0439",
      L"Simplified Chinese"};
  return LookUpName(names, lang);
}

const std::wstring& LanguageEnglishName(AMX_LanguageID lang) {
  static const std::array<std::wstring, kLanguageCount> names = {L"Neutral",
                                                                 L"English",
                                                                 L"German",
                                                                 L"French",
                                                                 L"Italian",
                                                                 L"Spanish",
                                                                 L"Dutch",
                                                                 L"Swedish",
                                                                 L"Danish",
                                                                 L"Portuguese",
                                                                 L"Lithuanian",
                                                                 L"Russian",
                                                                 L"Simplified Chinese"};
  return LookUpName(names, lang);
}

} // namespace AMX
