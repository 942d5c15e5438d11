// Our archive writer against the archive library's writer: the same records
// must give the same bytes, for every awkward kind of text and record.
#include "ArchiveOracle.h"
#include "NamedCases.h"
#include "StoreTestEnv.h"
#include "TestContacts.h"

#include "amx/AMXException.h"
#include "amx/AMX_FileUtilites.h"
#include "records/AddressBook.h"
#include "records/SMSMessage.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using sendora_test::operator<<;

// Current time handed to Load and LoadXml.
const wchar_t kNow[] = L"2024-05-10 12:00:00";

// Where the two texts part, with a little of what comes before, so a failure
// shows the spot instead of two texts of megabytes.
std::string FirstDifference(const std::string& boost, const std::string& own) {
  // Stops at the first unequal byte or at the end of the shorter text; equal lengths with no
  // unequal byte give an empty result, which the tests compare with "".
  std::size_t at = 0;
  while (at < boost.size() && at < own.size() && boost[at] == own[at])
    ++at;
  if (at == boost.size() && at == own.size())
    return "";
  // Shows up to 80 bytes before the difference and 160 bytes from that start; e.g. a difference at
  // byte 200 shows bytes 120 to 279 of each text, while one at byte 30 shows from byte 0.
  const std::size_t from = at < 80 ? 0 : at - 80;
  return "differ at byte " + std::to_string(at) + "\nboost: " + boost.substr(from, 160) +
         "\nown:   " + own.substr(from, 160);
}

// Message with all flags false and a fixed date, so each case sets only what it varies.
CSMSMessage Message(CSMSMessage::Type type, const std::wstring& text) {
  CSMSMessage message(type, false, false, false);
  message.date_ = L"2024-01-01 10:00:00";
  message.text_ = text;
  return message;
}

// The id is "id-" plus the name, so two contacts get different ids exactly when their names
// differ.
CContact Person(const std::wstring& name, const std::wstring& mobile, const std::wstring& email) {
  return sendora_test::Contact(L"id-" + name, name, mobile, email);
}

// One text with every kind of character the writers treat differently.
const std::wstring kAwkward[] = {
    L"",
    L"<tag attr=\"v\" other='w'> & &amp; ]]> >",
    L"Gr\u00fc\u00dfe \u20ac \u4e2d\u6587 \u0416 \uffff \ufeff \u2028",
    L"\U0001F600 \U00010000 \U0010FFFF a\U0001F468\u200D\U0001F469",
    std::wstring(L"\t\n\r\x01\x1f\x7f\x80\x9f end") + std::wstring(1, L'\0') + L"with nul",
    std::wstring(1, static_cast<wchar_t>(0xD83D)) + L"lone" + std::wstring(1, wchar_t(0xDC00)),
    // Beyond Unicode; (wchar_t)-1 is left out: it is the wide stream's end
    // of file, on which the archive library's writer fails.
    std::wstring(1, static_cast<wchar_t>(0x110000)) + L"|" +
        std::wstring(1, static_cast<wchar_t>(0x7FFFFFFF)),
    L"  leading and trailing spaces  ",
};

struct StoreCase {
  const char* name;
  // Builds the case's records afresh on each call; each test calls it once.
  std::function<std::vector<CSMSMessage>()> messages;
};

// Each case stresses one part of the archive: empty stores and fields, recipients or deliveries
// appearing only from the second message on, every awkward text in every field, all types and flag
// patterns, ties in date, long texts, and many recipients.
const StoreCase kStores[] = {
    {"NoMessages", [] { return std::vector<CSMSMessage>{}; }},
    {"EmptyFieldsAndNoRecipients",
     [] {
       CSMSMessage m = Message(CSMSMessage::Draft, L"");
       // Empty date alongside empty text and no recipients.
       m.date_.clear();
       return std::vector<CSMSMessage>{m};
     }},
    {"RecipientsOnlyFromTheSecondMessageOn",
     [] {
       CSMSMessage first = Message(CSMSMessage::Sent, L"first");
       CSMSMessage second = Message(CSMSMessage::Sent, L"second");
       second.date_ = L"2024-01-02 10:00:00";
       second.recipients_.data_.push_back(Person(L"Ann", L"+61 412 000 111", L"a@example.com"));
       return std::vector<CSMSMessage>{first, second};
     }},
    {"AwkwardTextsInEveryField",
     [] {
       std::vector<CSMSMessage> messages;
       for (std::size_t i = 0; i < std::size(kAwkward); ++i) {
         CSMSMessage m = Message(CSMSMessage::Sent, kAwkward[i]);
         m.id_ = kAwkward[(i + 1) % std::size(kAwkward)];
         m.date_ = kAwkward[(i + 2) % std::size(kAwkward)];
         // Message i gets one recipient per awkward text, with the mobile and id rotated through
         // the table and the message's own text as email, so every text meets every field; the 8
         // texts give 64 recipients per message.
         for (std::size_t r = 0; r < std::size(kAwkward); ++r) {
           CContact c(kAwkward[r], kAwkward[(r + i) % std::size(kAwkward)], kAwkward[i]);
           c.id_ = kAwkward[(r + 3) % std::size(kAwkward)];
           m.recipients_.data_.push_back(c);
         }
         messages.push_back(m);
       }
       return messages;
     }},
    {"EveryTypeAndFlag",
     [] {
       std::vector<CSMSMessage> messages;
       // Every type from Sent to Draft with all 16 patterns of four flags: bits 0 to 2 go to the
       // constructor and bit 3 to isSendLater_. The date uses month type + 1 and day 10 + flags %
       // 10; e.g. type 0 with flags 13 gives "2024-01-13 00:00:00", the same date as flags 3.
       for (int type = CSMSMessage::Sent; type <= CSMSMessage::Draft; ++type)
         for (int flags = 0; flags < 16; ++flags) {
           CSMSMessage m(static_cast<CSMSMessage::Type>(type), flags & 1, flags & 2, flags & 4);
           m.isSendLater_ = flags & 8;
           m.date_ = L"2024-0" + std::to_wstring(type + 1) + L"-1" + std::to_wstring(flags % 10) +
                     L" 00:00:00";
           messages.push_back(m);
         }
       return messages;
     }},
    {"EqualDatesKeepTheirOrder",
     [] {
       std::vector<CSMSMessage> messages;
       // Twenty messages share the fixed date from Message, and one earlier message is added last,
       // so both writers must place it the same way and keep the twenty in their order.
       for (int i = 0; i < 20; ++i)
         messages.push_back(Message(CSMSMessage::Sent, L"same date " + std::to_wstring(i)));
       messages.push_back(Message(CSMSMessage::Sent, L"earlier"));
       messages.back().date_ = L"2023-12-31 23:59:59";
       return messages;
     }},
    {"LongTexts",
     [] {
       // Longer than any buffer of the archive library's path, with
       // multi-byte characters and entities across every boundary.
       std::wstring text;
       // Every seventh step adds a euro sign and "<", any other fifth step adds an emoji and "&",
       // and the rest add "abc"; step 0 takes the first branch. The 40000 steps give a text of
       // tens of thousands of characters.
       for (int i = 0; i < 40000; ++i)
         text += (i % 7 == 0) ? L"\u20ac<" : (i % 5 == 0 ? L"\U0001F600&" : L"abc");
       CSMSMessage m = Message(CSMSMessage::Draft, text);
       m.recipients_.data_.push_back(Person(text, text, text));
       // The second message has 70000 plain characters and no recipients.
       return std::vector<CSMSMessage>{m, Message(CSMSMessage::Sent, std::wstring(70000, L'x'))};
     }},
    {"DeliveriesOnlyFromTheSecondMessageOn",
     [] {
       std::vector<CSMSMessage> messages{Message(CSMSMessage::Sent, L"first"),
                                         Message(CSMSMessage::Reminder, L"second")};
       // Deliveries go only on the second message, one per awkward text, with state i and the
       // reason taken from the opposite end of the table, so name and reason differ in each
       // delivery.
       for (std::size_t i = 0; i < std::size(kAwkward); ++i) {
         CDelivery d;
         d.name_ = kAwkward[i];
         d.number_ = L"+61 412 000 " + std::to_wstring(i);
         d.key_ = std::to_wstring(i) + L"abc";
         d.state_ = static_cast<CDelivery::State>(i);
         d.changed_ = L"2024-01-01 10:00:00";
         d.reason_ = kAwkward[std::size(kAwkward) - 1 - i];
         messages[1].deliveries_.push_back(d);
       }
       return messages;
     }},
    {"ManyRecipientsAndGroups",
     [] {
       CSMSMessage m = Message(CSMSMessage::Sent, L"to everyone");
       // 2000 recipients: those with i divisible by 3 have an email and one in fifty is a group.
       // The message is added twice.
       for (int i = 0; i < 2000; ++i) {
         CContact c = Person(L"Person " + std::to_wstring(i), L"+61 412 " + std::to_wstring(i),
                             i % 3 ? L"" : L"p" + std::to_wstring(i) + L"@example.com");
         c.isGroup_ = i % 50 == 0;
         m.recipients_.data_.push_back(c);
       }
       return std::vector<CSMSMessage>{m, m};
     }},
};

class WritersAgreeOnMessages : public StoreTestEnv,
                               public testing::WithParamInterface<StoreCase> {};

// Fails at once if AddMessage returns a negative value, then compares the archive library's bytes
// with ours.
TEST_P(WritersAgreeOnMessages, ByteForByte) {
  CSMSMessageList store;
  for (const CSMSMessage& message : GetParam().messages())
    ASSERT_GE(store.AddMessage(message), 0);
  EXPECT_EQ(FirstDifference(archive_oracle::ToXml(store), store.ToXml()), "");
}

// Gathers every recipient of every message, in order, into one contacts list and compares both
// writers on it.
TEST_P(WritersAgreeOnMessages, ByteForByteOnTheirRecipientsAsAContactsFile) {
  CContactsList list;
  for (const CSMSMessage& message : GetParam().messages())
    list.data_.insert(list.data_.end(), message.recipients_.data_.begin(),
                      message.recipients_.data_.end());
  EXPECT_EQ(FirstDifference(archive_oracle::ToXml(list), list.ToXml()), "");
}

INSTANTIATE_TEST_SUITE_P(Table, WritersAgreeOnMessages, testing::ValuesIn(kStores),
                         sendora_test::CaseName());

class SaveStreams : public StoreTestEnv {};

// Save hands the archive to the file while writing it; the file must hold
// what ToXml gives, across many hand-overs.
TEST_F(SaveStreams, FileHoldsWhatToXmlGives) {
  // Loading a missing file throws, so the exception is swallowed here.
  CSMSMessageList store;
  try {
    store.Load(Wide(root_ / "Messages.dat"), kNow); // sets the path
  } catch (const CAMXException&) {
  }
  // 3000 messages with awkward texts make the archive larger than the 1 MiB checked below.
  for (int i = 0; i < 3000; ++i) {
    CSMSMessage m =
        Message(CSMSMessage::Sent, kAwkward[i % std::size(kAwkward)] + L" " + std::to_wstring(i));
    m.date_ = L"2024-01-01 10:00:" + std::to_wstring(10 + i % 50);
    m.recipients_.data_.push_back(Person(L"P" + std::to_wstring(i), L"+61 412", L""));
    store.AddMessage(m);
  }
  store.Save();
  const std::string xml = store.ToXml();
  ASSERT_GT(xml.size(), 1u << 20); // several of the writer's hand-overs
  const std::string saved =
      AMX::Utilites::LoadFile2String(Wide(root_ / "Messages.dat"), "<?xml version=");
  // The saved file can be longer than the XML, so only its first xml.size() bytes are compared.
  EXPECT_EQ(FirstDifference(xml, saved.substr(0, xml.size())), "");
  // The saved length is the XML length rounded up to a multiple of 8; e.g. 1048577 bytes give
  // 1048584.
  EXPECT_EQ(saved.size(), (xml.size() + 7) / 8 * 8);
}

class WritersAgreeOnFixtures : public StoreTestEnv {};

// Each fixture as the program loads it, written again by both writers.
TEST_F(WritersAgreeOnFixtures, EveryFixtureThatLoads) {
  // Names starting with "messages-" are loaded into a message store, the rest into a contacts
  // list.
  for (const char* name :
       {"messages-three-v7.xml", "messages-three-v18.xml", "messages-reminders.xml",
        "messages-deliveries-v18.xml", "contacts-two-v7.xml", "contacts-two-v18.xml"}) {
    SCOPED_TRACE(name);
    const std::string bytes = ReadBytes(Fixture(name));
    if (std::string(name).rfind("messages-", 0) == 0) {
      CSMSMessageList store;
      // Loading first means both writers start from what our reader made of the file, not from its
      // raw bytes.
      store.LoadXml(bytes, kNow);
      EXPECT_EQ(FirstDifference(archive_oracle::ToXml(store), store.ToXml()), "");
    } else {
      CContactsList list;
      list.LoadXml(bytes);
      EXPECT_EQ(FirstDifference(archive_oracle::ToXml(list), list.ToXml()), "");
    }
  }
}

} // namespace
