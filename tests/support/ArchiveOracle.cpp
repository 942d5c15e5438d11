#include "ArchiveOracle.h"

#include "amx/AMXException.h"
#include "amx/AMX_Convert.h"

#include <boost/archive/archive_exception.hpp>
#include <boost/archive/basic_archive.hpp>
#include <boost/archive/xml_wiarchive.hpp>
#include <boost/archive/xml_woarchive.hpp>
#include <boost/serialization/collection_size_type.hpp>
#include <boost/serialization/item_version_type.hpp>
#include <boost/serialization/nvp.hpp>
#include <boost/serialization/split_member.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/version.hpp>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <istream>
#include <locale>
#include <ostream>
#include <streambuf>
#include <vector>

using AMX::Convert::UTF82Wide;

namespace {

// Decodes UTF-8 for the archive in chunks that end right after an ASCII byte,
// so no multi-byte sequence and no surrogate pair written as two sequences is
// ever split between chunks.
class CUTF8InBuf : public std::wstreambuf {
public:
  CUTF8InBuf(const char* data, std::size_t size) : next_(data), end_(data + size) {}

protected:
  int_type underflow() override {
    if (gptr() < egptr())
      return traits_type::to_int_type(*gptr());
    if (next_ == end_)
      return traits_type::eof();
    const char* cut = ChunkEnd();
    chunk_ = UTF82Wide(next_, static_cast<std::size_t>(cut - next_));
    next_ = cut;
    setg(&chunk_[0], &chunk_[0], &chunk_[0] + chunk_.size());
    return traits_type::to_int_type(*gptr());
  }

private:
  static bool IsASCII(char c) { return static_cast<unsigned char>(c) < 0x80; }

  const char* ChunkEnd() const {
    const std::size_t kChunk = 64 * 1024;
    if (static_cast<std::size_t>(end_ - next_) <= kChunk)
      return end_;
    const char* cut = next_ + kChunk;
    for (const char* p = cut; p > next_; --p)
      if (IsASCII(p[-1]))
        return p;
    const char* p = std::find_if(cut, end_, IsASCII);
    return p == end_ ? end_ : p + 1;
  }

  const char* next_;
  const char* end_;
  std::wstring chunk_;
};

// Encodes what the archive writes to UTF-8 as it goes, so a large store never
// exists as one wide text.
class CUTF8OutBuf : public std::wstreambuf {
public:
  CUTF8OutBuf() : chunk_(16 * 1024, L'\0') { setp(&chunk_[0], &chunk_[0] + chunk_.size()); }

  std::string Take() {
    Flush();
    return std::move(bytes_);
  }

protected:
  int_type overflow(int_type c) override {
    Flush();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }

  int sync() override {
    Flush();
    return 0;
  }

private:
  void Flush() {
    if (pptr() == pbase())
      return;
    bytes_ += AMX::Convert::Wide2UTF8(std::wstring(pbase(), pptr()));
    setp(&chunk_[0], &chunk_[0] + chunk_.size());
  }

  std::wstring chunk_;
  std::string bytes_;
};

// The name of the element after the envelope's start tag, e.g. "messages".
std::string RootElementName(const std::string& utf8) {
  const std::size_t envelope = utf8.find("<boost_serialization");
  const std::size_t open = envelope == std::string::npos ? envelope : utf8.find('<', envelope + 1);
  if (open == std::string::npos)
    return "boost_serialization";
  const std::size_t end = utf8.find_first_of(" \t\r\n/>", open + 1);
  return utf8.substr(open + 1, end == std::string::npos ? std::string::npos : end - open - 1);
}

using boost::serialization::make_nvp;

// Reads an archive from UTF-8 bytes, decoded chunk by chunk as the archive
// asks for them. The root element's name is taken from the text, so a file
// written under another root name loads as well.
void ReadArchive(const std::string& utf8,
                 const std::function<void(boost::archive::xml_wiarchive&, const char*)>& read) {
  const std::string root = RootElementName(utf8);
  CUTF8InBuf bytes(utf8.data(), utf8.size());
  std::wistream is(&bytes);
  is.imbue(std::locale::classic());
  boost::archive::xml_wiarchive ar(is, boost::archive::no_codecvt);
  // The archive's destructor reads the closing envelope tag and throws when
  // the text ends early; a failed stream makes it read nothing. The guard is
  // destroyed before the archive.
  struct FailStreamOnExit {
    std::wistream& is;
    ~FailStreamOnExit() { is.setstate(std::ios::failbit); }
  } guard{is};
  read(ar, root.c_str());
}

// Writes an archive and returns it as UTF-8, encoded as it is written.
std::string WriteArchive(const std::function<void(boost::archive::xml_woarchive&)>& write) {
  CUTF8OutBuf bytes;
  {
    std::wostream os(&bytes);
    // A user locale with digit grouping would write "8,080".
    os.imbue(std::locale::classic());
    {
      boost::archive::xml_woarchive ar(os, boost::archive::no_codecvt);
      write(ar);
    }
    os.flush();
  }
  return bytes.Take();
}

// The archive library takes any class version; the program refused a newer
// one than its own.
void CheckClassVersion(unsigned version, unsigned highest, const char* what) {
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
    ar << make_nvp("count", count);
    const boost::serialization::item_version_type itemVersion(0);
    ar << make_nvp("item_version", itemVersion);
    for (const Item* item : source)
      ar << make_nvp("item", *item);
  }

  template <class Archive> void load(Archive& ar, unsigned version) {
    CheckClassVersion(version, 0, "data");
    boost::serialization::collection_size_type count;
    ar >> make_nvp("count", count);
    boost::serialization::item_version_type itemVersion(0);
    if (boost::archive::library_version_type(3) < ar.get_library_version())
      ar >> make_nvp("item_version", itemVersion);
    const std::size_t kMaxReserve = 1 << 16;
    target->reserve(target->size() + std::min<std::size_t>(count, kMaxReserve));
    for (std::size_t i = 0; i < count; ++i) {
      Item item = make();
      ar >> make_nvp("item", item);
      target->push_back(std::move(item));
    }
  }

  BOOST_SERIALIZATION_SPLIT_MEMBER()
};

CContact MakeContact() {
  return CContact();
}

CSMSMessage MakeMessage() {
  return CSMSMessage(CSMSMessage::Draft, false, false, false);
}

// A CContactsList as the archive library stored it: its data_ as a sequence.
struct CContactsListForm {
  CContactsList* list;

  template <class Archive> void serialize(Archive& ar, unsigned version) {
    CheckClassVersion(version, 0, "CContactsList");
    CArchivedSequence<CContact> data;
    if constexpr (Archive::is_saving::value) {
      for (const CContact& contact : list->data_)
        data.source.push_back(&contact);
      const auto& saved = data;
      ar& make_nvp("data", saved);
    } else {
      data.target = &list->data_;
      data.make = MakeContact;
      ar& make_nvp("data", data);
    }
  }
};

CDelivery MakeDelivery() {
  return CDelivery();
}

// A message saved under class version 1, with its deliveries. The archive
// library gives a class one version for every file; this second class is
// how the oracle writes the newer form while CSMSMessage keeps writing 0.
struct CMessageWithDeliveries {
  const CSMSMessage* message;
};

// A CSMSMessageList as the archive library stored it: its messages in file
// order as a sequence; class version 1 for the messages when any has
// deliveries.
struct CMessageListForm {
  std::vector<const CSMSMessage*> source;
  std::vector<CSMSMessage>* target = nullptr;

  template <class Archive> void serialize(Archive& ar, unsigned version) {
    CheckClassVersion(version, 0, "CSMSMessageList");
    CArchivedSequence<CSMSMessage> data;
    const bool anyDeliveries = std::any_of(
        source.begin(), source.end(), [](const CSMSMessage* m) { return !m->deliveries_.empty(); });
    if constexpr (Archive::is_saving::value) {
      if (anyDeliveries) {
        std::vector<CMessageWithDeliveries> forms;
        for (const CSMSMessage* message : source)
          forms.push_back({message});
        CArchivedSequence<CMessageWithDeliveries> newer;
        for (const CMessageWithDeliveries& form : forms)
          newer.source.push_back(&form);
        const auto& saved = newer;
        ar& make_nvp("data", saved);
        return;
      }
      data.source = source;
      const auto& saved = data;
      ar& make_nvp("data", saved);
    } else {
      data.target = target;
      data.make = MakeMessage;
      ar& make_nvp("data", data);
    }
  }
};

} // namespace

namespace boost {
namespace serialization {

template <class Archive> void serialize(Archive& ar, CContact& contact, unsigned version) {
  CheckClassVersion(version, 0, "CContact");
  if constexpr (Archive::is_loading::value)
    contact.isGroup_ = false;
  ar& make_nvp("id", contact.id_);
  ar& make_nvp("name", contact.name_);
  ar& make_nvp("mobile", contact.mobileNumber_);
  ar& make_nvp("email", contact.email_);
}

template <class Archive> void serialize(Archive& ar, CDelivery& delivery, unsigned version) {
  CheckClassVersion(version, 0, "CDelivery");
  ar& make_nvp("name", delivery.name_);
  ar& make_nvp("number", delivery.number_);
  ar& make_nvp("key", delivery.key_);
  int32_t state = delivery.state_;
  ar& make_nvp("state", state);
  delivery.state_ = static_cast<CDelivery::State>(state);
  ar& make_nvp("at", delivery.changed_);
  ar& make_nvp("reason", delivery.reason_);
}

template <class Archive> void serialize(Archive& ar, CSMSMessage& message, unsigned version) {
  CheckClassVersion(version, 1, "CSMSMessage");
  int32_t type = message.type_;
  ar& make_nvp("type", type);
  message.type_ = static_cast<CSMSMessage::Type>(type);
  ar& make_nvp("id", message.id_);
  CContactsListForm recipients{&message.recipients_};
  ar& make_nvp("recipients", recipients);
  ar& make_nvp("text", message.text_);
  ar& make_nvp("date", message.date_);
  ar& make_nvp("reply", message.isReplyToPhone_);
  ar& make_nvp("cc", message.isCCtoEmail_);
  ar& make_nvp("delivery", message.isRequestDeliveryReceipt_);
  ar& make_nvp("later", message.isSendLater_);
  if (version < 1)
    return;
  CArchivedSequence<CDelivery> deliveries;
  if constexpr (Archive::is_saving::value) {
    for (const CDelivery& delivery : message.deliveries_)
      deliveries.source.push_back(&delivery);
    const auto& saved = deliveries;
    ar& make_nvp("deliveries", saved);
  } else {
    deliveries.target = &message.deliveries_;
    deliveries.make = MakeDelivery;
    ar& make_nvp("deliveries", deliveries);
  }
}

template <class Archive>
void serialize(Archive& ar, CMessageWithDeliveries& form, unsigned version) {
  serialize(ar, const_cast<CSMSMessage&>(*form.message), version);
}

} // namespace serialization
} // namespace boost

BOOST_CLASS_VERSION(CMessageWithDeliveries, 1)

namespace archive_oracle {

namespace {

[[noreturn]] void Fail(const wchar_t* what, const std::exception& e) {
  throw CAMXException(std::wstring(L"Error occured while ") + what + L": " +
                      AMX::Convert::UTF82Wide(e.what()));
}

} // namespace

std::string ToXml(const CSMSMessageList& store) {
  try {
    return WriteArchive([&](boost::archive::xml_woarchive& ar) {
      const CMessageListForm form{store.InFileOrder()};
      ar << make_nvp("messages", form);
    });
  } catch (const std::exception& e) {
    Fail(L"saving messages", e);
  }
}

std::string ToXml(const CContactsList& list) {
  try {
    return WriteArchive([&](boost::archive::xml_woarchive& ar) {
      const CContactsListForm form{const_cast<CContactsList*>(&list)};
      ar << make_nvp("recipients", form);
    });
  } catch (const std::exception& e) {
    Fail(L"saving recipients", e);
  }
}

void LoadXml(CSMSMessageList& store, const std::string& utf8, const std::wstring& now) {
  store.Clear();
  std::vector<CSMSMessage> loaded;
  try {
    ReadArchive(utf8, [&](boost::archive::xml_wiarchive& ar, const char* root) {
      CMessageListForm form;
      form.target = &loaded;
      ar >> make_nvp(root, form);
    });
  } catch (const std::exception& e) {
    Fail(L"loading messages", e);
  }
  store.AddLoaded(std::move(loaded), now);
}

void LoadXml(CContactsList& list, const std::string& utf8) {
  list.data_.clear();
  try {
    ReadArchive(utf8, [&](boost::archive::xml_wiarchive& ar, const char* root) {
      CContactsListForm form{&list};
      ar >> make_nvp(root, form);
    });
  } catch (const std::exception& e) {
    Fail(L"loading recipients", e);
  }
}

} // namespace archive_oracle
