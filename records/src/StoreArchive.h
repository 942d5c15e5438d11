// Archive plumbing shared by the stores of this folder (messages, contacts):
// the archive library's own XML reader and writer over UTF-8 bytes, the
// class version check, and the archived form of a sequence. Private to
// records_store; nothing outside the stores needs the archive library.
#pragma once

#include "records/AddressBook.h"

#include <boost/archive/archive_exception.hpp>
#include <boost/archive/basic_archive.hpp>
#include <boost/serialization/collection_size_type.hpp>
#include <boost/serialization/item_version_type.hpp>
#include <boost/serialization/nvp.hpp>
#include <boost/serialization/split_member.hpp>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace boost {
namespace archive {
class xml_wiarchive;
class xml_woarchive;
} // namespace archive
} // namespace boost

namespace AMX_Sendora {

// Reads an archive from UTF-8 bytes without a wide copy of the whole text:
// the bytes are decoded chunk by chunk as the archive asks for them. The
// root element's name is taken from the text and handed to read, so a file
// written under another root name loads as well. Throws what the archive
// throws (std::exception and its kin).
using ArchiveReader = std::function<void(boost::archive::xml_wiarchive& ar, const char* rootName)>;
void ReadArchive(const std::string& utf8, const ArchiveReader& read);

// Writes an archive and returns it as UTF-8, encoded as it is written.
using ArchiveWriter = std::function<void(boost::archive::xml_woarchive& ar)>;
std::string WriteArchive(const ArchiveWriter& write);

// The archive library takes any class version; a newer one than ours means a
// file from a later program that we must not misread.
inline void CheckClassVersion(unsigned version, unsigned highest, const char* what) {
  if (version > highest)
    throw boost::archive::archive_exception(
        boost::archive::archive_exception::unsupported_class_version, what);
}

// The form the archive library gives a std::vector<Item>: "count",
// "item_version" (for library versions above 3), then one "item" each.
// Loading appends item by item, so a forged count allocates nothing until
// its items are really there, and items read before an error stay.
template <class Item> struct CArchivedSequence {
  std::vector<Item>* target = nullptr;
  std::vector<const Item*> source;
  Item (*make)() = nullptr;

  template <class Archive> void save(Archive& ar, unsigned /*version*/) const {
    const boost::serialization::collection_size_type count(source.size());
    ar << boost::serialization::make_nvp("count", count);
    const boost::serialization::item_version_type itemVersion(0);
    ar << boost::serialization::make_nvp("item_version", itemVersion);
    for (const Item* item : source)
      ar << boost::serialization::make_nvp("item", *item);
  }

  template <class Archive> void load(Archive& ar, unsigned version) {
    CheckClassVersion(version, 0, "data");
    boost::serialization::collection_size_type count;
    ar >> boost::serialization::make_nvp("count", count);
    boost::serialization::item_version_type itemVersion(0);
    if (boost::archive::library_version_type(3) < ar.get_library_version())
      ar >> boost::serialization::make_nvp("item_version", itemVersion);
    const std::size_t kMaxReserve = 1 << 16;
    target->reserve(target->size() + std::min<std::size_t>(count, kMaxReserve));
    for (std::size_t i = 0; i < count; ++i) {
      Item item = make();
      ar >> boost::serialization::make_nvp("item", item);
      target->push_back(std::move(item));
    }
  }

  BOOST_SERIALIZATION_SPLIT_MEMBER()
};

} // namespace AMX_Sendora
