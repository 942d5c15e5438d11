#include "records/SMSMessage.h"

#include "StoreFields.h"
#include "amx/AMXException.h"
#include "amx/AMX_Convert.h"
#include "amx/AMX_FileUtilites.h"
#include "mlog/Log.h"
#include "platform/Paths.h"
#include "records/Settings.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <future>
#include <thread>

namespace {

const wchar_t* BoolText(bool value) {
  return value ? L"true" : L"false";
}

// An hour from now on the full minute: a new message's proposed delivery time.
std::wstring InitialDate() {
  std::time_t later = std::time(nullptr) + 3600;
  std::tm local{};
  localtime_r(&later, &local);
  local.tm_sec = 0;
  return AMX_Sendora::DateText(std::mktime(&local));
}

CSMSMessage MakeMessage() {
  return CSMSMessage(CSMSMessage::Draft, false, false, false);
}

// Roughly the archive's size, so its text is not copied while it grows.
std::size_t ArchiveSizeHint(const std::vector<const CSMSMessage*>& messages) {
  std::size_t size = 512;
  for (const CSMSMessage* m : messages) {
    size += 400 + m->id_.size() + m->text_.size() * 3 / 2 + m->deliveries_.size() * 400;
    for (const CContact& c : m->recipients_.data_)
      size += 200 + c.id_.size() + c.name_.size() + c.mobileNumber_.size() + c.email_.size();
  }
  return size;
}

// The record's class version a file needs: the first one without
// deliveries when no message has any, so a file of such messages stays
// readable by older programs, byte for byte as they wrote it.
unsigned MessageClassVersion(const std::vector<const CSMSMessage*>& messages) {
  const bool anyDeliveries =
      std::any_of(messages.begin(), messages.end(),
                  [](const CSMSMessage* m) { return !m->deliveries_.empty(); });
  return anyDeliveries ? AMX_Sendora::StoredForm<CSMSMessage>::kVersion : 0;
}

// The whole archive of the messages, in the given order.
void WriteMessagesArchive(const std::vector<const CSMSMessage*>& messages, std::string& out,
                          std::size_t sizeHint, AMX_Sendora::CStoreArchiveWriter::Flush flush) {
  using namespace AMX_Sendora;
  CStoreArchiveWriter writer(out, sizeHint, std::move(flush));
  writer.WriteEnvelope();
  writer.BeginObject("messages", StoreClass::MessageList, 0);
  const unsigned version = MessageClassVersion(messages);
  WriteSequence(writer, "data", StoreClass::MessageSequence, StoreClass::Message, version, messages,
                [&](const CSMSMessage* message) { WriteRecord(writer, *message, version); });
  writer.EndObject("messages");
  writer.WriteEnvelopeEnd();
}

std::wstring LoadErrorText(const std::exception& e) {
  return L"Error occured while loading messages: " + AMX::Convert::UTF82Wide(e.what());
}

// Thrown through the reader when a background load is called off; no
// std::exception, so no reader turns it into a load error.
struct LoadCalledOff {};

// The messages of an archive text, in file order. Throws CAMXException, or
// LoadCalledOff once calledOff is set.
std::vector<CSMSMessage> ParseMessages(const std::string& utf8,
                                       const std::atomic<bool>* calledOff = nullptr) {
  using namespace AMX_Sendora;
  std::vector<CSMSMessage> messages;
  try {
    CStoreArchiveReader in(utf8.data(), utf8.size());
    in.ReadEnvelope();
    in.StartTag();
    unsigned version = 0;
    if (in.BeginObject(StoreClass::MessageList, version)) {
      CheckClassVersion(version, 0, "CSMSMessageList");
      // Every member of a fresh item is overwritten before it is kept, so
      // it needs no date of its own (which costs a time zone look-up).
      CSMSMessage blank = MakeMessage();
      blank.date_.clear();
      ReadSequence(
          in, "data", StoreClass::MessageSequence, StoreClass::Message, messages,
          [&] { return blank; }, MakeMessage,
          [&](CSMSMessage& message, unsigned v) {
            if (calledOff && calledOff->load(std::memory_order_relaxed))
              throw LoadCalledOff();
            ReadRecord(in, message, v);
          });
    }
    in.EndTag("messages");
  } catch (const std::exception& e) {
    AMX_RAISE_LOGGED(LoadErrorText(e), -1);
  }
  return messages;
}

// The messages of a file, in file order. Throws CAMXException.
std::vector<CSMSMessage> ReadMessagesFile(const std::wstring& path,
                                          const std::atomic<bool>* calledOff = nullptr) {
  // The file's bytes are dropped before the records are filed, so the two
  // never peak together with a second copy of the records.
  const std::string bytes = AMX::Utilites::LoadFile2String(path, "<?xml version=");
  return ParseMessages(bytes, calledOff);
}

std::wstring SaveErrorText(const std::exception& e) {
  return L"Error occured while saving messages: " + AMX::Convert::UTF82Wide(e.what());
}

// What Get answers for an index or ID that names no record.
const CSMSMessage& EmptyRecord() {
  static const CSMSMessage empty(CSMSMessage::Draft, true, false, false);
  return empty;
}

} // namespace

namespace AMX_Sendora {

std::wstring DateText(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char text[32];
  const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return std::wstring(text, text + n);
}

std::wstring NowDateText() {
  return DateText(std::time(nullptr));
}

} // namespace AMX_Sendora

// --- CSMSMessage ----------------------------------------------------------

CSMSMessage::CSMSMessage(Type type, const CSettings& settings)
    : CSMSMessage(type, settings.defReplyToPhone_, settings.defCCtoEmail_,
                  settings.defReqDeliveryReceipt_) {}

CSMSMessage::CSMSMessage(Type type, bool isReplyToPhone, bool isCCtoEmail,
                         bool isRequestDeliveryReceipt)
    : type_(type), date_(InitialDate()), isReplyToPhone_(isReplyToPhone), isCCtoEmail_(isCCtoEmail),
      isRequestDeliveryReceipt_(isRequestDeliveryReceipt) {}

std::wostream& operator<<(std::wostream& os, const CSMSMessage& message) {
  return os << L"type<" << static_cast<int32_t>(message.type_) << L"> date<" << message.date_
            << L"> isReplyToPhone<" << BoolText(message.isReplyToPhone_) << L"> isCCtoEmail<"
            << BoolText(message.isCCtoEmail_) << L"> isRequestDeliveryReceipt<"
            << BoolText(message.isRequestDeliveryReceipt_) << L"> isSendLater<"
            << BoolText(message.isSendLater_) << L"> text<" << message.text_ << L"> recipients<"
            << message.recipients_ << L"> ";
}

// --- CSMSMessageList ------------------------------------------------------

// A file being read on a worker thread; the worker shares nothing with the
// store but this.
struct CSMSMessageList::PendingLoad {
  std::wstring now;
  std::atomic<bool> calledOff{false};
  std::future<std::vector<CSMSMessage>> messages;
  std::thread worker;
};

CSMSMessageList::CSMSMessageList() {
  Clear();
}

CSMSMessageList::CSMSMessageList(const CSMSMessageList& other) {
  *this = other;
}

CSMSMessageList::CSMSMessageList(CSMSMessageList&& other) {
  *this = std::move(other);
}

CSMSMessageList& CSMSMessageList::operator=(const CSMSMessageList& other) {
  if (this == &other)
    return *this;
  FinishLoading();
  other.FinishLoading();
  records_ = other.records_;
  for (unsigned type = 0; type <= All; ++type)
    subsets_[type] = other.subsets_[type];
  filePath_ = other.filePath_;
  nextID_ = other.nextID_;
  return *this;
}

CSMSMessageList& CSMSMessageList::operator=(CSMSMessageList&& other) {
  if (this == &other)
    return *this;
  FinishLoading();
  other.FinishLoading();
  records_ = std::move(other.records_);
  for (unsigned type = 0; type <= All; ++type)
    subsets_[type] = std::move(other.subsets_[type]);
  filePath_ = std::move(other.filePath_);
  nextID_ = other.nextID_;
  return *this;
}

CSMSMessageList::~CSMSMessageList() {
  StopLoading();
}

void CSMSMessageList::StopLoading() {
  if (!pending_)
    return;
  pending_->calledOff = true;
  pending_->worker.join();
  pending_.reset();
}

void CSMSMessageList::LoadInBackground(const std::wstring& fileName, std::function<void()> loaded) {
  LoadInBackground(fileName, AMX_Sendora::NowDateText(), std::move(loaded));
}

void CSMSMessageList::LoadInBackground(const std::wstring& fileName, const std::wstring& now,
                                       std::function<void()> loaded) {
  MLOG_SCOPE(L"CSMSMessageList::LoadInBackground");
  Clear();
  filePath_ = AMX_Sendora::DataFilePath(fileName);
  LOG_DEBUG(LV(filePath_));
  auto pending = std::make_unique<PendingLoad>();
  pending->now = now;
  std::promise<std::vector<CSMSMessage>> messages;
  pending->messages = messages.get_future();
  pending->worker =
      std::thread([path = filePath_, calledOff = &pending->calledOff,
                   messages = std::move(messages), loaded = std::move(loaded)]() mutable {
        try {
          messages.set_value(ReadMessagesFile(path, calledOff));
        } catch (const LoadCalledOff&) {
          messages.set_value({});
          return;
        } catch (...) {
          messages.set_exception(std::current_exception());
        }
        if (loaded)
          loaded();
      });
  pending_ = std::move(pending);
}

void CSMSMessageList::FinishLoading() const {
  if (!pending_)
    return;
  // Only a store that LoadInBackground changed has a load to file, so it
  // is no const object: filing its messages changes nothing a reader could
  // have seen before.
  const_cast<CSMSMessageList*>(this)->FileLoaded(*pending_);
}

void CSMSMessageList::FileLoaded(PendingLoad& pending) {
  MLOG_SCOPE(L"CSMSMessageList::FinishLoading");
  const std::unique_ptr<PendingLoad> done = std::move(pending_);
  std::vector<CSMSMessage> loaded;
  try {
    loaded = pending.messages.get();
  } catch (const CAMXException&) {
    // Logged by the reader; the store stays empty, as after a failed Load.
  }
  pending.worker.join();
  AddLoaded(std::move(loaded), pending.now);
}

int64_t CSMSMessageList::AddMessage(const CSMSMessage& message) {
  return AddMessage(CSMSMessage(message));
}

int64_t CSMSMessageList::AddMessage(CSMSMessage&& message) {
  FinishLoading();
  MLOG_SCOPE(L"CSMSMessageList::AddMessage");
  const int32_t type = message.type_;
  if (type < CSMSMessage::Sent || type > CSMSMessage::Draft) {
    LOG_ERROR(L"Incorrect " << LVN(L"msg.type_", type));
    return -1;
  }
  const MessageID id = nextID_++;
  records_.emplace_hint(records_.end(), id, std::move(message));
  subsets_[type].push_back(id);
  subsets_[All].push_back(id);
  return id;
}

void CSMSMessageList::Load(const std::wstring& fileName) {
  Load(fileName, AMX_Sendora::NowDateText());
}

void CSMSMessageList::Load(const std::wstring& fileName, const std::wstring& now) {
  MLOG_SCOPE(L"CSMSMessageList::Load");
  Clear();
  filePath_ = AMX_Sendora::DataFilePath(fileName);
  LOG_DEBUG(LV(filePath_));
  AddLoaded(ReadMessagesFile(filePath_), now);
}

void CSMSMessageList::LoadXml(const std::string& utf8, const std::wstring& now) {
  MLOG_SCOPE(L"CSMSMessageList::LoadXml");
  Clear();
  AddLoaded(ParseMessages(utf8), now);
}

void CSMSMessageList::AddLoaded(std::vector<CSMSMessage> loaded, const std::wstring& now) {
  FinishLoading();
  for (CSMSMessage& message : loaded) {
    if (message.type_ == CSMSMessage::Reminder && message.date_ <= now) {
      LOG_DEBUG(L"Reminder sent: " << LV(now) << LVN(L"msg", message));
      message.type_ = CSMSMessage::Sent;
    }
    AddMessage(std::move(message));
  }
  LOG_DEBUG(L"Loaded " << LVN(L"count", GetCount(All)));
}

std::string CSMSMessageList::ToXml() const {
  try {
    const std::vector<const CSMSMessage*> messages = InFileOrder();
    std::string text;
    WriteMessagesArchive(messages, text, ArchiveSizeHint(messages), nullptr);
    return text;
  } catch (const std::exception& e) {
    AMX_RAISE_LOGGED(SaveErrorText(e), -1);
  }
}

std::vector<const CSMSMessage*> CSMSMessageList::InFileOrder() const {
  FinishLoading();
  // The file is ordered by date; records of equal date keep their ID order.
  std::vector<const CSMSMessage*> messages;
  messages.reserve(records_.size());
  for (const auto& record : records_)
    messages.push_back(&record.second);
  std::stable_sort(messages.begin(), messages.end(),
                   [](const CSMSMessage* a, const CSMSMessage* b) { return a->date_ < b->date_; });
  return messages;
}

void CSMSMessageList::Save() const {
  MLOG_SCOPE(L"CSMSMessageList::Save");
  LOG_DEBUG(LV(filePath_) << LVN(L"count", GetCount(All)));
  // The archive goes to the file as it is written, so a large store never
  // exists as one text next to its records.
  try {
    const std::vector<const CSMSMessage*> messages = InFileOrder();
    AMX::Utilites::SaveContent2File(
        [&](std::string& out, const AMX::Utilites::ContentFlush& flush) {
          WriteMessagesArchive(messages, out, 2 * AMX_Sendora::CStoreArchiveWriter::kFlushSize,
                               flush);
        },
        filePath_);
  } catch (const std::exception& e) {
    AMX_RAISE_LOGGED(SaveErrorText(e), -1);
  }
}

std::size_t CSMSMessageList::GetCount(unsigned type) const {
  FinishLoading();
  if (type > All) {
    LOG_CRITICAL(L"Incorrect " << LV(type));
    return 0;
  }
  return subsets_[type].size();
}

bool CSMSMessageList::IsIndexInSubset(unsigned type, std::size_t index) const {
  return index < GetCount(type);
}

const CSMSMessage& CSMSMessageList::Get(unsigned type, std::size_t index) const {
  MLOG_SCOPE(L"CSMSMessageList::Get");
  if (!IsIndexInSubset(type, index)) {
    LOG_CRITICAL(LV(index) << L" out of range");
    return EmptyRecord();
  }
  return Get(subsets_[type][index]);
}

const CSMSMessage& CSMSMessageList::Get(MessageID messageID) const {
  FinishLoading();
  const auto found = records_.find(messageID);
  if (found == records_.end()) {
    MLOG_SCOPE(L"CSMSMessageList::Get");
    LOG_CRITICAL(L"Internal error: message not found " << LVN(L"index", messageID));
    return EmptyRecord();
  }
  return found->second;
}

CSMSMessageList::MessageID CSMSMessageList::GetRealIndex(unsigned type, std::size_t index) const {
  if (!IsIndexInSubset(type, index)) {
    MLOG_SCOPE(L"CSMSMessageList::GetRealIndex");
    LOG_CRITICAL(LV(index) << L"is out of range");
    return static_cast<MessageID>(index);
  }
  return subsets_[type][index];
}

bool CSMSMessageList::UpdateDelivery(MessageID messageID, std::size_t index,
                                     const CDelivery& delivery) {
  FinishLoading();
  const auto found = records_.find(messageID);
  if (found == records_.end() || index >= found->second.deliveries_.size())
    return false;
  found->second.deliveries_[index] = delivery;
  return true;
}

void CSMSMessageList::Delete(MessageID messageID) {
  FinishLoading();
  MLOG_SCOPE(L"CSMSMessageList::Delete");
  const auto found = records_.find(messageID);
  if (found == records_.end()) {
    LOG_CRITICAL(L"Internal error: index of of range " << LVN(L"index", messageID));
    return;
  }
  DeleteFromSubset(static_cast<unsigned>(found->second.type_), messageID);
  DeleteFromSubset(All, messageID);
  records_.erase(found);
}

void CSMSMessageList::Delete(unsigned type, std::size_t index) {
  MLOG_SCOPE(L"CSMSMessageList::Delete");
  if (!IsIndexInSubset(type, index)) {
    LOG_CRITICAL(LV(index) << L"out of range");
    return;
  }
  Delete(GetRealIndex(type, index));
}

void CSMSMessageList::DeleteFromSubset(unsigned type, MessageID messageID) {
  FinishLoading();
  MLOG_SCOPE(L"CSMSMessageList::DeleteFromSubset");
  if (type > All) {
    LOG_CRITICAL(L"Internal error: " << LV(type) << L"is out of range");
    return;
  }
  std::vector<MessageID>& subset = subsets_[type];
  const auto it = std::lower_bound(subset.begin(), subset.end(), messageID);
  if (it != subset.end() && *it == messageID) {
    subset.erase(it);
  } else if (it != subset.end()) {
    LOG_CRITICAL(L"Internal error: index not found " << LV(type) << LVN(L"index", messageID)
                                                     << LV(*it));
  } else {
    LOG_CRITICAL(L"Internal error: index not found " << LV(type) << LVN(L"index", messageID));
  }
}

void CSMSMessageList::Clear() {
  MLOG_SCOPE(L"CSMSMessageList::Clear");
  LOG_DEBUG(L"Clearing...");
  // What a load still reading would add goes too.
  StopLoading();
  // Records outside every subset could never be reached again, and a new
  // run of IDs from 0 would collide with them: they go too.
  records_.clear();
  for (std::vector<MessageID>& subset : subsets_)
    subset.clear();
  nextID_ = 0;
}
