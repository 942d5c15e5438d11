// Writes a Messages.dat and a Contacts.dat of the given sizes into the data
// folder (XDG_DATA_HOME/sendora) through the stores themselves, for timing
// the program's start with a long history.
//
//   startup_store [messages] [contacts]      defaults: 100000 10000
//
// The messages are a user's mix: mostly sent ones with one to three
// recipients and their delivery states, some reminders (half of them due)
// and drafts.
#include "amx/AMXException.h"
#include "records/AddressBook.h"
#include "records/SMSMessage.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {

const std::time_t kFirst = 1700000000;

CContact Person(std::size_t i) {
  return CContact(L"Person " + std::to_wstring(i) + L" M\u00fcller",
                  L"+4917" + std::to_wstring(10000000 + i * 7919 % 90000000),
                  i % 3 == 0 ? L"person" + std::to_wstring(i) + L"@example.com" : L"");
}

CSMSMessage::Type TypeOf(std::size_t i) {
  if (i % 10 == 0)
    return CSMSMessage::Reminder;
  return i % 5 == 1 ? CSMSMessage::Draft : CSMSMessage::Sent;
}

CSMSMessage Message(std::size_t i, std::size_t count, std::size_t contacts) {
  CSMSMessage message(TypeOf(i), true, false, i % 4 == 0);
  // Spread over the years before now; every other reminder lies ahead.
  const std::time_t now = std::time(nullptr);
  std::time_t when = kFirst + static_cast<std::time_t>((now - kFirst) * (i + 1.0) / (count + 1));
  if (message.type_ == CSMSMessage::Reminder && i % 20 == 0)
    when = now + 86400 * static_cast<std::time_t>(1 + i % 30);
  message.date_ = AMX_Sendora::DateText(when);
  message.isSendLater_ = message.type_ == CSMSMessage::Reminder;
  message.text_ = L"Hi, the meeting moves to " + std::to_wstring(8 + i % 10) +
                  L":30 on Thursday. Please bring the figures for " + std::to_wstring(i % 97) +
                  L". Gr\u00fc\u00dfe";
  const std::size_t recipients = 1 + i % 3;
  for (std::size_t r = 0; r < recipients; ++r) {
    const CContact person = Person((i * 31 + r) % contacts);
    message.recipients_.data_.push_back(person);
    if (message.type_ == CSMSMessage::Draft)
      continue;
    CDelivery delivery;
    delivery.name_ = person.name_;
    delivery.number_ = person.mobileNumber_;
    delivery.key_ = L"K" + std::to_wstring(i * 4 + r);
    delivery.state_ =
        message.type_ == CSMSMessage::Reminder ? CDelivery::Scheduled : CDelivery::Delivered;
    delivery.changed_ = message.date_;
    message.deliveries_.push_back(delivery);
  }
  return message;
}

} // namespace

int main(int argc, char** argv) {
  const std::size_t messages = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100000;
  const std::size_t contacts = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 10000;
  try {
    CContactsList book;
    try {
      book.Load(L"Contacts.dat");
    } catch (const CAMXException&) {
      // None yet: the path is remembered for the save.
    }
    book.data_.clear();
    for (std::size_t i = 0; i < contacts; ++i)
      book.data_.push_back(Person(i));
    book.Save();

    CSMSMessageList store;
    try {
      store.Load(L"Messages.dat");
    } catch (const CAMXException&) {
    }
    store.Clear();
    for (std::size_t i = 0; i < messages; ++i)
      store.AddMessage(Message(i, messages, contacts == 0 ? 1 : contacts));
    store.Save();
    std::printf("%ls\n", store.GetFilePath().c_str());
  } catch (const CAMXException& e) {
    std::fprintf(stderr, "%ls\n", e.what());
    return 1;
  }
  return 0;
}
