// Holds the store's own archive reader against the archive library's reader
// on the same bytes: both fail, or both give the same records. Shared by the
// differential test and the differential fuzz target.
#pragma once

#include "ArchiveOracle.h"
#include "amx/AMXException.h"
#include "records/AddressBook.h"
#include "records/SMSMessage.h"

#include <sstream>
#include <string>

namespace readers_agree {

const wchar_t kNow[] = L"2024-05-10 12:00:00";

inline std::wstring ContactText(const CContact& c) {
  return c.id_ + L"|" + c.name_ + L"|" + c.mobileNumber_ + L"|" + c.email_ + L"|" +
         (c.isGroup_ ? L"group" : L"person");
}

inline std::wstring ListText(const CContactsList& list) {
  std::wstring text = std::to_wstring(list.data_.size()) + L"[";
  for (const CContact& c : list.data_)
    text += ContactText(c) + L";";
  return text + L"]";
}

// Every field of every message, in the order of the All subset, with the
// subsets' sizes.
inline std::wstring StoreText(const CSMSMessageList& store) {
  std::wostringstream os;
  for (unsigned type = 0; type <= CSMSMessageList::All; ++type)
    os << store.GetCount(type) << L",";
  for (std::size_t i = 0; i < store.GetCount(CSMSMessageList::All); ++i) {
    const CSMSMessage& m = store.Get(CSMSMessageList::All, i);
    os << L"\n"
       << static_cast<int32_t>(m.type_) << L"|" << m.id_ << L"|" << m.text_ << L"|" << m.date_
       << L"|" << m.isReplyToPhone_ << m.isCCtoEmail_ << m.isRequestDeliveryReceipt_
       << m.isSendLater_ << L"|" << ListText(m.recipients_);
    for (const CDelivery& d : m.deliveries_)
      os << L"\n  " << d.name_ << L"|" << d.number_ << L"|" << d.key_ << L"|"
         << static_cast<int32_t>(d.state_) << L"|" << d.changed_ << L"|" << d.reason_;
  }
  return os.str();
}

// The archive library adds strerror(errno) to its stream errors, whatever
// errno happens to hold: only the part before it is compared.
inline std::wstring ComparableError(const std::wstring& text) {
  const std::wstring kStream = L"input stream error";
  const std::size_t at = text.find(kStream);
  return at == std::wstring::npos ? text : text.substr(0, at + kStream.size());
}

struct Outcome {
  bool failed = false;
  std::wstring error;
  std::wstring records;
};

template <class Load, class Text> Outcome Run(Load load, Text text) {
  Outcome outcome;
  try {
    load();
  } catch (const CAMXException& e) {
    outcome.failed = true;
    outcome.error = ComparableError(e.text());
  }
  outcome.records = text();
  return outcome;
}

// Empty when the two readers agree, else what differs.
inline std::wstring Difference(const Outcome& boost, const Outcome& own) {
  if (boost.failed != own.failed)
    return boost.failed ? L"only the archive library failed: " + boost.error
                        : L"only our reader failed: " + own.error;
  if (boost.error != own.error)
    return L"error texts differ: " + boost.error + L" / " + own.error;
  if (boost.records != own.records)
    return L"records differ:\n" + boost.records + L"\n----\n" + own.records;
  return L"";
}

inline std::wstring CompareMessages(const std::string& bytes) {
  CSMSMessageList boost;
  CSMSMessageList own;
  return Difference(
      Run([&] { archive_oracle::LoadXml(boost, bytes, kNow); }, [&] { return StoreText(boost); }),
      Run([&] { own.LoadXml(bytes, kNow); }, [&] { return StoreText(own); }));
}

inline std::wstring CompareContacts(const std::string& bytes) {
  CContactsList boost;
  CContactsList own;
  return Difference(
      Run([&] { archive_oracle::LoadXml(boost, bytes); }, [&] { return ListText(boost); }),
      Run([&] { own.LoadXml(bytes); }, [&] { return ListText(own); }));
}

// True when some tracking_level attribute holds a value other than 0. The
// archive library then compares object ids against one it never initialised
// when the file gives none, and an unread item gets a fresh random
// identifier: its answer is not a fixed one to compare with.
inline bool ClaimsTracking(const std::string& bytes) {
  for (std::size_t at = bytes.find("tracking_level"); at != std::string::npos;
       at = bytes.find("tracking_level", at + 1)) {
    std::size_t q = bytes.find('"', at);
    if (q == std::string::npos)
      return false;
    for (++q; q < bytes.size() && bytes[q] >= '0' && bytes[q] <= '9'; ++q)
      if (bytes[q] != '0')
        return true;
  }
  return false;
}

} // namespace readers_agree
