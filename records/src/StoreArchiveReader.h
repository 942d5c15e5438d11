// Our own reader of the stores' archive files (Messages.dat, Contacts.dat),
// straight from the UTF-8 bytes into the records.
//
// The files are written by the archive library's XML writer, and for years
// they were read by its XML reader; this reader accepts and refuses exactly
// what that reader did, with the same reason texts, only many times faster:
//   - the bytes are decoded as AMX::Convert::UTF82Wide decodes them (three
//     byte surrogate pairs, four byte forms, stray and cut sequences), and
//     markup is recognised on the decoded characters;
//   - a start tag's name is not compared, an end tag's name is (except the
//     root's); attributes class_id, object_id, class_name, tracking_level and
//     version are understood, any other attribute is refused;
//   - class_id / tracking_level / version of a class are taken at its first
//     object and remembered, and the attribute values last seen stand in for
//     missing ones; an object marked as tracked whose object_id was already
//     handed out is a reference, whose members are not in the file;
//   - numbers follow the stream extraction of the standard library, texts the
//     five named entities and numeric character references;
//   - nothing after the root object's end tag is read (cipher padding).
// A failure throws what the archive library threw (archive_exception and
// kin), so the stores turn it into the same error texts.
//
// Not thread-safe; one reader per load.
#pragma once

#include "records/AddressBook.h"

#include <boost/archive/archive_exception.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace AMX_Sendora {

// The archive library takes any class version; a newer one than ours means a
// file from a later program that we must not misread.
inline void CheckClassVersion(unsigned version, unsigned highest, const char* what) {
  if (version > highest)
    throw boost::archive::archive_exception(
        boost::archive::archive_exception::unsupported_class_version, what);
}

// The classes of the stores' archives; each has its class information
// (tracking, version) read at its first object.
enum class StoreClass {
  MessageList,
  MessageSequence,
  Message,
  ContactsList,
  ContactSequence,
  Contact,
  DeliverySequence,
  Delivery,
  Count
};

class CStoreArchiveReader {
public:
  CStoreArchiveReader(const char* data, std::size_t size);

  // The XML declaration, the document type and the envelope's start tag.
  void ReadEnvelope();
  // The envelope's version attribute, as the archive library keeps it.
  unsigned LibraryVersion() const { return libraryVersion_; }

  // The start tag of the next member (its name is not checked).
  void StartTag();
  // Its end tag; the name must be name, except at the root.
  void EndTag(const char* name);
  // After a start tag: false when the object is a reference to one read
  // before, whose members are not in the file. version: the class version.
  bool BeginObject(StoreClass type, unsigned& version);

  // Members of a primitive type, start tag to end tag.
  int32_t ReadInt(const char* name);
  bool ReadBool(const char* name);
  uint32_t ReadUnsigned(const char* name);
  uint64_t ReadSize(const char* name);
  void ReadString(const char* name, std::wstring& out);

private:
  struct ClassInfo {
    bool initialized = false;
    bool tracking = false;
    unsigned version = 0;
  };
  struct Number {
    bool negative = false;
    bool overflow = false;
    uint64_t magnitude = 0;
  };

  bool FastStartTag();
  bool FastEndTag(const char* name);
  const char* TagEnd(uint32_t delimiter, const char** start = nullptr) const;
  bool ParseStartTag(const char* tagEnd);
  bool ParseEndTag(const char* tagEnd, std::u32string& tagName) const;
  bool ParseAttribute(const char*& q, const char* tagEnd);
  void CheckEndTagName(const std::u32string& tagName, const char* name) const;
  Number ExtractNumber(uint64_t limitPositive, uint64_t limitNegative);
  bool ParseContent(const char* lt, std::wstring& out) const;

  const char* p_;
  const char* end_;
  unsigned libraryVersion_ = 0;
  int depth_ = 0;
  // The attribute values last read; the archive library keeps them from tag
  // to tag.
  unsigned lastVersion_ = 0;
  bool lastTracking_ = false;
  uint32_t lastObjectID_ = 0;
  uint32_t trackedObjects_ = 0;
  ClassInfo classes_[static_cast<int>(StoreClass::Count)];
};

// The CContactsList members, shared by the contacts file and the recipients
// of a message.
void ReadContactsListBody(CStoreArchiveReader& in, CContactsList& list, unsigned version);

// The archive form of a std::vector<Item> stored as the member name: the
// sequence object with "count", "item_version" (library versions above 3)
// and one "item" each. Items are
// appended as they are completed, so a forged count allocates nothing beyond
// the items really there, and items read before an error stay. fresh() makes
// an item whose members the file overwrites; unread() the item that stands
// for a reference to an object read before.
template <class Item, class Fresh, class Unread, class ReadBody>
void ReadSequence(CStoreArchiveReader& in, const char* name, StoreClass sequence,
                  StoreClass itemClass, std::vector<Item>& target, Fresh fresh, Unread unread,
                  ReadBody readBody) {
  in.StartTag();
  unsigned version = 0;
  if (in.BeginObject(sequence, version)) {
    CheckClassVersion(version, 0, name);
    const uint64_t count = in.ReadSize("count");
    if (in.LibraryVersion() > 3)
      in.ReadUnsigned("item_version");
    const uint64_t kMaxReserve = 1 << 16;
    target.reserve(target.size() + static_cast<std::size_t>(std::min(count, kMaxReserve)));
    for (uint64_t i = 0; i < count; ++i) {
      in.StartTag();
      unsigned itemVersion = 0;
      if (in.BeginObject(itemClass, itemVersion)) {
        Item item = fresh();
        readBody(item, itemVersion);
        in.EndTag("item");
        target.push_back(std::move(item));
      } else {
        Item item = unread();
        in.EndTag("item");
        target.push_back(std::move(item));
      }
    }
  }
  in.EndTag(name);
}

} // namespace AMX_Sendora
