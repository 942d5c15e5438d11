// Our own writer of the stores' archive files (Messages.dat, Contacts.dat),
// straight from the records into UTF-8 bytes.
//
// The files were written by the archive library's wide XML writer, encoded
// by AMX::Convert::Wide2UTF8; this writer gives the very same bytes, only
// many times faster:
//   - the declaration, the document type and the envelope with the archive
//     library's version, one element per line, indented by tabs;
//   - a class's class_id (in the order of first use), tracking_level and
//     version at its first object only;
//   - numbers in decimal, booleans as 0 or 1, texts with the five characters
//     < > & " ' as named entities and everything else as it is (control
//     characters included), each character encoded as Wide2UTF8 does.
// Where the archive library fails, on the wide character (wchar_t)-1 that
// its stream takes for the end of file, this writer writes U+FFFD.
//
//   BeginObject("messages", MessageList, 0)
//     => <messages class_id="0" tracking_level="0" version="0">
//   WriteString("text", L"a<b \u20AC") => \n\t\t\t<text>a&lt;b \xE2\x82\xAC</text>
//
// Not thread-safe; one writer per save.
#pragma once

#include "StoreArchiveReader.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace AMX_Sendora {

class CStoreArchiveWriter {
public:
  // Hands the text written so far to a file writer, which takes what it
  // can from the front of out.
  using Flush = std::function<void(std::string& out)>;
  static const std::size_t kFlushSize = 256 * 1024;

  // Appends to out, which should hold room for about sizeHint bytes. With a
  // flush, out is handed over whenever an item of a sequence ends and out
  // holds kFlushSize bytes or more, so out stays small.
  CStoreArchiveWriter(std::string& out, std::size_t sizeHint, Flush flush = nullptr);

  // The XML declaration, the document type and the envelope's start tag.
  void WriteEnvelope();
  // The envelope's end tag, after the root object.
  void WriteEnvelopeEnd();

  // The start tag of an object of a class, with the class's information at
  // its first object; then its members; then EndObject.
  void BeginObject(const char* name, StoreClass type, unsigned version);
  void EndObject(const char* name);

  // Members of a primitive type, start tag to end tag.
  void WriteInt(const char* name, int64_t value);
  void WriteUnsigned(const char* name, uint64_t value);
  void WriteBool(const char* name, bool value) { WriteUnsigned(name, value ? 1 : 0); }
  void WriteString(const char* name, const std::wstring& text);

  // After each item of a sequence: flushes when enough text is waiting.
  void ItemDone() {
    if (flush_ && out_.size() >= kFlushSize)
      flush_(out_);
  }

private:
  void StartTag(const char* name);
  void EndTag(const char* name);
  void NewLine();
  void AppendEscaped(const std::wstring& text);

  std::string& out_;
  Flush flush_;
  int depth_ = 0;
  // A closing tag goes on a line of its own unless it closes a primitive.
  bool indentNext_ = false;
  unsigned nextClassID_ = 0;
  bool classWritten_[static_cast<int>(StoreClass::Count)] = {};
};

// The CContactsList members, shared by the contacts file and the recipients
// of a message.
void WriteContactsListBody(CStoreArchiveWriter& out, const CContactsList& list);

// The archive form of a sequence of items stored as the member name (see
// ReadSequence): count, item_version and one "item" object each, of class
// version itemVersion, written by writeBody.
template <class Items, class WriteBody>
void WriteSequence(CStoreArchiveWriter& out, const char* name, StoreClass sequence,
                   StoreClass itemClass, unsigned itemVersion, const Items& items,
                   WriteBody writeBody) {
  out.BeginObject(name, sequence, 0);
  out.WriteUnsigned("count", items.size());
  out.WriteUnsigned("item_version", 0);
  for (const auto& item : items) {
    out.BeginObject("item", itemClass, itemVersion);
    writeBody(item);
    out.EndObject("item");
    out.ItemDone();
  }
  out.EndObject(name);
}

} // namespace AMX_Sendora
