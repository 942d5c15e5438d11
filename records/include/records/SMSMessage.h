// The message record and the message store.
//
// CSMSMessageList keeps every saved, sent or scheduled message under an ID
// it hands out itself (0, 1, 2, ... in each run, never reused), four
// ascending subsets of IDs (Sent, Reminder, Draft, All) for the virtual
// message list, and the file Messages.dat. Access by subset index is checked:
// an index outside its subset is logged at CRITICAL and answered with a
// neutral value, never with memory outside the subset.
//
// Date texts ("%Y-%m-%d %H:%M:%S", local time) are compared as plain strings;
// their fixed width makes that order chronological.
//
// GUI thread only; no locks. The busy cursor around Load and Save is the
// caller's. LoadInBackground reads the file on a worker thread of its own;
// until its messages are filed, every operation that reads or changes the
// store waits for them first, so nothing sees or saves a half-loaded store.
#pragma once

#include "records/AddressBook.h"

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

class CSettings;

// One SMS of a sent message or reminder: to whom it went, the gateway's
// key for it, and what became of it as the service last told. The state
// numbers are those of the gateway library's message states.
struct CDelivery {
  enum State : int32_t {
    Unknown = 0,
    Scheduled = 1,
    Accepted = 2,
    Sending = 3,
    Delivered = 4,
    Failed = 5,
    Refused = 6,
    Expired = 7,
    Cancelled = 8,
  };

  std::wstring name_;
  std::wstring number_; // as handed to the gateway
  std::wstring key_;    // the gateway's message key; empty: not known
  State state_ = Accepted;
  std::wstring changed_; // date text (local) of the last change heard; empty: none
  std::wstring reason_;  // the service's words for a failure

  // Nothing more will happen to it.
  bool IsFinal() const {
    return state_ == Unknown || state_ == Delivered || state_ == Failed || state_ == Refused ||
           state_ == Expired || state_ == Cancelled;
  }
  bool operator==(const CDelivery& other) const {
    return name_ == other.name_ && number_ == other.number_ && key_ == other.key_ &&
           state_ == other.state_ && changed_ == other.changed_ && reason_ == other.reason_;
  }
};

class CSMSMessage {
public:
  // A fixed underlying type: a file may hold any number here, and AddMessage
  // refuses what is not one of these.
  enum Type : int32_t { Sent = 0, Reminder = 1, Draft = 2 };

  // The option flags start from the settings' defaults; the date is an hour
  // from now with the seconds set to 0; id_, text_ and recipients_ are empty.
  CSMSMessage(Type type, const CSettings& settings);
  CSMSMessage(Type type, bool isReplyToPhone, bool isCCtoEmail, bool isRequestDeliveryReceipt);

  Type type_;
  std::wstring id_;
  CContactsList recipients_;
  std::wstring text_;
  std::wstring date_;
  bool isReplyToPhone_;
  bool isCCtoEmail_;
  bool isRequestDeliveryReceipt_;
  bool isSendLater_ = false;
  // Per recipient the SMS went to (Sent and Reminder records sent by this
  // version); empty for drafts and for messages stored before.
  std::vector<CDelivery> deliveries_;
};

// "type<0> date<2009-03-01 14:05:00> isReplyToPhone<true> ... text<Hi> recipients<[1](...)> "
std::wostream& operator<<(std::wostream& os, const CSMSMessage& message);

namespace AMX_Sendora {

// 2009-03-01 14:05:09 local time => L"2009-03-01 14:05:09"
std::wstring DateText(std::time_t when);
std::wstring NowDateText();

} // namespace AMX_Sendora

class CSMSMessageList {
public:
  using MessageID = uint32_t;
  // Subset index of every message, after the three types.
  static const unsigned All = 3;

  CSMSMessageList();
  // A copy or a move of a store being loaded waits for its messages; an
  // assignment to one settles its own load first.
  CSMSMessageList(const CSMSMessageList& other);
  CSMSMessageList(CSMSMessageList&& other);
  CSMSMessageList& operator=(const CSMSMessageList& other);
  CSMSMessageList& operator=(CSMSMessageList&& other);
  // Stops a background load that is still reading.
  ~CSMSMessageList();

  // Stores a copy under the next ID and lists it in its type's subset and in
  // All; -1 (nothing stored) for a type outside Sent..Draft.
  int64_t AddMessage(const CSMSMessage& message);
  int64_t AddMessage(CSMSMessage&& message);

  // Forgets the subsets, resolves fileName in the data folder (absolute
  // names stay), remembers the path even when reading fails, then adds the
  // file's messages in file order; a reminder dated at or before now becomes
  // Sent. On failure nothing is added. Throws CAMXException.
  void Load(const std::wstring& fileName);
  // The same with the moment of "now" given, as date text.
  void Load(const std::wstring& fileName, const std::wstring& now);
  // Load, with the reading done on a worker thread: returns at once, with
  // the path remembered. The first operation that needs the messages waits
  // for them (FinishLoading). loaded, when given, is called on the worker
  // thread once the reading is over, failed or not; it must only post.
  void LoadInBackground(const std::wstring& fileName, std::function<void()> loaded = nullptr);
  void LoadInBackground(const std::wstring& fileName, const std::wstring& now,
                        std::function<void()> loaded);
  // A background load not filed yet; never waits.
  bool IsLoading() const { return pending_ != nullptr; }
  // Waits for a background load and files its messages. A file that could
  // not be read leaves the store empty: the reason was logged, as Load's.
  void FinishLoading() const;
  // Writes every record, ascending by date, replacing the file as a whole.
  // A failure leaves the records and the old file as they were. Throws
  // CAMXException.
  void Save() const;

  // The archive text as Save writes it (plain UTF-8), and its reverse
  // (Clear, then add the text's messages with the due-reminder rule).
  std::string ToXml() const;
  void LoadXml(const std::string& utf8, const std::wstring& now);
  // Adds messages read from a file, in file order, with the due-reminder
  // rule of Load: a reminder dated at or before now becomes Sent.
  void AddLoaded(std::vector<CSMSMessage> loaded, const std::wstring& now);
  // Every record, ascending by date text; equal dates in ID order: the
  // order of the file.
  std::vector<const CSMSMessage*> InFileOrder() const;

  // IDs in a subset; 0 (and a CRITICAL log) for a type above All.
  std::size_t GetCount(unsigned type) const;
  // The record at position index of subset type, or a shared empty Draft.
  const CSMSMessage& Get(unsigned type, std::size_t index) const;
  // The record with that ID, or the shared empty Draft.
  const CSMSMessage& Get(MessageID messageID) const;
  // The ID at position index of subset type; index itself when out of range.
  MessageID GetRealIndex(unsigned type, std::size_t index) const;

  // Replaces delivery index of a record; false (nothing changed) when there
  // is no such record or delivery.
  bool UpdateDelivery(MessageID messageID, std::size_t index, const CDelivery& delivery);

  void Delete(MessageID messageID);
  void Delete(unsigned type, std::size_t index);
  void DeleteFromSubset(unsigned type, MessageID messageID);
  // Empties the store and restarts IDs at 0.
  void Clear();

  const std::wstring& GetFilePath() const { return filePath_; }

private:
  struct PendingLoad;

  bool IsIndexInSubset(unsigned type, std::size_t index) const;
  void FileLoaded(PendingLoad& pending);
  void StopLoading();

  std::map<MessageID, CSMSMessage> records_;
  std::vector<MessageID> subsets_[All + 1];
  std::wstring filePath_;
  MessageID nextID_ = 0;
  std::unique_ptr<PendingLoad> pending_;
};
