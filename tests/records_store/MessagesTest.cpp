/*
 * Tests the message store in memory and on disk. Added messages get IDs in add order and are
 * indexed both in their type's subset and in the All subset. Bad indexes, IDs and types get a
 * shared empty message and a logged error instead of failing. Load turns due reminders into sent
 * messages, reads fixtures of two archive library versions and refuses damaged input with one
 * error prefix. Save writes in date order, not as plain XML, and keeps the records when the write
 * fails. Each test gets a fresh data folder and log from StoreTestEnv, and log checks match
 * substrings of that log.
 */
#include "Failure.h"
#include "StoreTestEnv.h"

#include "amx/AMXException.h"
#include "records/SMSMessage.h"
#include "records/Settings.h"

#include <gtest/gtest.h>

namespace {

// The present passed to every Load: a reminder dated at or before this text is due.
const wchar_t kNow[] = L"2024-05-10 12:00:00";

// Reply to phone comes out on and the other flags off, as the log text in TextFormForLogs shows.
CSMSMessage Message(CSMSMessage::Type type, const std::wstring& date, const std::wstring& text) {
  CSMSMessage message(type, true, false, false);
  message.date_ = date;
  message.text_ = text;
  return message;
}

// The streaming operator's text, the form the store uses when it logs a message.
std::wstring TextOf(const CSMSMessage& message) {
  std::wostringstream os;
  os << message;
  return os.str();
}

// Gives each text followed by ';' in subset order, so "A;C;" proves both which messages are in the
// subset and their order; an empty subset gives "".
std::wstring Texts(const CSMSMessageList& store, unsigned type) {
  std::wstring texts;
  for (std::size_t i = 0; i < store.GetCount(type); ++i)
    texts += store.Get(type, i).text_ + L";";
  return texts;
}

class MessagesTest : public StoreTestEnv {
protected:
  // Sent A, draft B, sent C, reminder D: IDs 0..3.
  void Fill() {
    store_.AddMessage(Message(CSMSMessage::Sent, L"2024-01-01 10:00:00", L"A"));
    store_.AddMessage(Message(CSMSMessage::Draft, L"2024-01-02 10:00:00", L"B"));
    store_.AddMessage(Message(CSMSMessage::Sent, L"2024-01-03 10:00:00", L"C"));
    store_.AddMessage(Message(CSMSMessage::Reminder, L"2024-01-04 10:00:00", L"D"));
  }

  // Empty at the start of each test, since every test gets its own fixture object.
  CSMSMessageList store_;
};

TEST(MessageRecord, NewMessagesTakeTheSettingsDefaults) {
  CSettings settings;
  settings.defReplyToPhone_ = false;
  settings.defCCtoEmail_ = true;
  settings.defReqDeliveryReceipt_ = true;
  // The date is expected about an hour ahead with zero seconds. With the clock at 12:00:30, before
  // is 12:59:30 and after is 13:00:30, and 13:00:00 lies between them. Comparing as text works
  // because the format has a fixed width.
  const std::wstring before = AMX_Sendora::DateText(std::time(nullptr) + 3600 - 60);
  const CSMSMessage message(CSMSMessage::Reminder, settings);
  const std::wstring after = AMX_Sendora::DateText(std::time(nullptr) + 3600);

  EXPECT_EQ(message.type_, CSMSMessage::Reminder);
  EXPECT_FALSE(message.isReplyToPhone_);
  EXPECT_TRUE(message.isCCtoEmail_);
  EXPECT_TRUE(message.isRequestDeliveryReceipt_);
  EXPECT_FALSE(message.isSendLater_);
  EXPECT_TRUE(message.id_.empty() && message.text_.empty() && message.recipients_.data_.empty());
  ASSERT_EQ(message.date_.size(), 19u);
  EXPECT_EQ(message.date_.substr(16), L":00");
  EXPECT_LE(before, message.date_);
  EXPECT_LE(message.date_, after);

  // Default settings give reply to phone on and both other flags off.
  const CSMSMessage plain(CSMSMessage::Draft, CSettings());
  EXPECT_TRUE(plain.isReplyToPhone_);
  EXPECT_FALSE(plain.isCCtoEmail_ || plain.isRequestDeliveryReceipt_);
}

TEST(MessageRecord, TextFormForLogs) {
  CSMSMessage message = Message(CSMSMessage::Reminder, L"2009-03-01 14:05:00", L"Hi");
  message.id_ = L"hidden";
  message.isSendLater_ = true;
  CContact ann(L"Ann", L"0412", L"");
  ann.id_ = L"a";
  message.recipients_.data_.push_back(ann);
  // The type prints as its number, and Reminder is 1. The message's id_ ("hidden") is not printed,
  // while recipients print as a count in brackets followed by each contact's fields, including the
  // contact's id.
  EXPECT_EQ(TextOf(message),
            L"type<1> date<2009-03-01 14:05:00> isReplyToPhone<true> isCCtoEmail<false> "
            L"isRequestDeliveryReceipt<false> isSendLater<true> text<Hi> "
            L"recipients<[1](id<a> isGroup<false> name<Ann> mobileNumber<0412> email<> )> ");
}

TEST_F(MessagesTest, AddMessageHandsOutIDsAndFillsSubsets) {
  Fill();
  EXPECT_EQ(store_.GetCount(CSMSMessage::Sent), 2u);
  EXPECT_EQ(store_.GetCount(CSMSMessage::Reminder), 1u);
  EXPECT_EQ(store_.GetCount(CSMSMessage::Draft), 1u);
  EXPECT_EQ(store_.GetCount(CSMSMessageList::All), 4u);
  EXPECT_EQ(Texts(store_, CSMSMessage::Sent), L"A;C;");
  EXPECT_EQ(Texts(store_, CSMSMessageList::All), L"A;B;C;D;");
  // Maps a position in a subset to the real index: the second Sent message, C, is at real index 2.
  EXPECT_EQ(store_.GetRealIndex(CSMSMessage::Sent, 1), 2u);
  EXPECT_EQ(store_.Get(3).text_, L"D");
  // AddMessage returns the new ID, the next after 0..3.
  EXPECT_EQ(store_.AddMessage(Message(CSMSMessage::Draft, kNow, L"E")), 4);
}

TEST_F(MessagesTest, AddMessageRefusesUnknownTypes) {
  // -1, 3 and 7 lie outside the known types: each add answers -1 and stores nothing.
  for (int type : {-1, 3, 7}) {
    CSMSMessage message = Message(CSMSMessage::Sent, kNow, L"X");
    message.type_ = static_cast<CSMSMessage::Type>(type);
    EXPECT_EQ(store_.AddMessage(message), -1) << type;
  }
  EXPECT_EQ(store_.GetCount(CSMSMessageList::All), 0u);
  EXPECT_NE(LogText().find("Incorrect msg.type_<7> "), std::string::npos);
  // Refused adds use up no ID, so the first valid message still gets 0.
  EXPECT_EQ(store_.AddMessage(Message(CSMSMessage::Sent, kNow, L"X")), 0);
}

TEST_F(MessagesTest, OutOfRangeAccessAnswersNeutrallyAndLogsCritical) {
  Fill();
  // Asking for the index equal to the count is one past the end. The answer is an empty Draft
  // message, and the address checks below show that every bad type, index or ID returns this same
  // object.
  const CSMSMessage& empty = store_.Get(CSMSMessage::Sent, store_.GetCount(CSMSMessage::Sent));
  EXPECT_EQ(empty.type_, CSMSMessage::Draft);
  EXPECT_TRUE(empty.text_.empty());
  EXPECT_EQ(&store_.Get(CSMSMessage::Draft, 99), &empty);
  EXPECT_EQ(&store_.Get(7, 0), &empty);
  EXPECT_EQ(&store_.Get(CSMSMessageList::MessageID(99)), &empty);
  EXPECT_EQ(store_.GetCount(4), 0u);
  // An out-of-range index is echoed back unchanged rather than mapped.
  EXPECT_EQ(store_.GetRealIndex(CSMSMessage::Reminder, 5), 5u);

  // None of these deletes changes anything: Draft has only index 0, ID 42 does not exist, and type
  // 4 is unknown.
  store_.Delete(CSMSMessage::Draft, 1);
  store_.Delete(CSMSMessageList::MessageID(42));
  store_.DeleteFromSubset(4, 0);
  // The second argument is a real index and not a position: Sent holds real indexes 0 and 2, so 1
  // (B) is not found, as the logged *it<2> shows.
  store_.DeleteFromSubset(CSMSMessage::Sent, 1);
  store_.DeleteFromSubset(CSMSMessage::Sent, 9);
  EXPECT_EQ(Texts(store_, CSMSMessageList::All), L"A;B;C;D;");
  EXPECT_EQ(Texts(store_, CSMSMessage::Sent), L"A;C;");

  // Each text below comes from one of the bad calls above, and at least one of them is logged at
  // CRITICAL level.
  const std::string log = LogText();
  for (const char* text :
       {"index<2>  out of range", "Incorrect type<7> ", "Incorrect type<4> ",
        "Internal error: message not found index<99> ", "index<5> is out of range",
        "index<1> out of range", "Internal error: index of of range index<42> ",
        "Internal error: type<4> is out of range",
        "Internal error: index not found type<0> index<1> *it<2> ",
        "Internal error: index not found type<0> index<9> "})
    EXPECT_NE(log.find(text), std::string::npos) << text;
  EXPECT_NE(log.find("CRITICAL"), std::string::npos);
}

TEST_F(MessagesTest, DeleteRemovesFromTypeSubsetAndAll) {
  Fill();
  // Deleting ID 0 (A) removes it from both Sent and All.
  store_.Delete(CSMSMessageList::MessageID(0));
  EXPECT_EQ(Texts(store_, CSMSMessage::Sent), L"C;");
  EXPECT_EQ(Texts(store_, CSMSMessageList::All), L"B;C;D;");
  // Real indexes are not compacted: B, added second, keeps real index 1 after A is gone.
  EXPECT_EQ(store_.GetRealIndex(CSMSMessageList::All, 0), 1u);

  store_.Delete(CSMSMessage::Reminder, 0);
  EXPECT_EQ(store_.GetCount(CSMSMessage::Reminder), 0u);
  EXPECT_EQ(Texts(store_, CSMSMessageList::All), L"B;C;");
  // A deleted ID answers with the empty message.
  EXPECT_TRUE(store_.Get(CSMSMessageList::MessageID(3)).text_.empty());
  // IDs are never reused within a run.
  EXPECT_EQ(store_.AddMessage(Message(CSMSMessage::Sent, kNow, L"E")), 4);
}

TEST_F(MessagesTest, LoadTurnsDueRemindersIntoSentMessages) {
  store_.Load(Wide(Fixture("messages-reminders.xml")), kNow);
  // One minute ago and exactly now are due; tomorrow is not.
  EXPECT_EQ(Texts(store_, CSMSMessage::Sent), L"minute ago;now;");
  EXPECT_EQ(Texts(store_, CSMSMessage::Reminder), L"tomorrow;");
  EXPECT_EQ(store_.GetCount(CSMSMessageList::All), 3u);
  // Each conversion is logged with the present and the message in its TextOf form; type<1> is the
  // message still as a reminder.
  EXPECT_NE(LogText().find("Reminder sent: now<2024-05-10 12:00:00> msg<type<1> "),
            std::string::npos);
}

TEST_F(MessagesTest, ReadsFilesOfBothArchiveLibraryVersions) {
  // The same three messages as written by two versions of the archive library. The text holds
  // XML-special characters and a non-ASCII sign, so escaping and encoding are checked too.
  for (const char* name : {"messages-three-v7.xml", "messages-three-v18.xml"}) {
    CSMSMessageList store;
    store.Load(Wide(Fixture(name)), kNow);
    ASSERT_EQ(store.GetCount(CSMSMessageList::All), 3u) << name;
    const CSMSMessage& sent = store.Get(CSMSMessage::Sent, 0);
    EXPECT_EQ(sent.text_, L"Hello <world> & \u20ac") << name;
    EXPECT_EQ(sent.id_, L"gateway-17");
    EXPECT_EQ(sent.date_, L"2009-03-01 14:05:00");
    EXPECT_TRUE(sent.isReplyToPhone_);
    EXPECT_TRUE(sent.isCCtoEmail_);
    EXPECT_FALSE(sent.isRequestDeliveryReceipt_);
    EXPECT_FALSE(sent.isSendLater_);
    ASSERT_EQ(sent.recipients_.data_.size(), 2u);
    EXPECT_EQ(sent.recipients_.data_[1].name_, L"Bob");
    EXPECT_EQ(sent.recipients_.data_[1].mobileNumber_, L"+61 412 000 222");
    EXPECT_EQ(store.Get(CSMSMessage::Reminder, 0).text_, L"Later");
    EXPECT_TRUE(store.Get(CSMSMessage::Reminder, 0).isSendLater_);
    EXPECT_EQ(store.Get(CSMSMessage::Draft, 0).recipients_.data_.size(), 0u);
  }
}

TEST_F(MessagesTest, WritesTheArchiveExactlyAsTheFixture) {
  CSMSMessageList store;
  store.Load(Wide(Fixture("messages-three-v7.xml")), kNow);
  // Reading the older form and writing gives the newer fixture byte for byte.
  EXPECT_EQ(store.ToXml(), ReadBytes(Fixture("messages-three-v18.xml")));
}

TEST_F(MessagesTest, ReadsAndWritesTheDeliveriesOfClassVersion1) {
  const std::string fixture = ReadBytes(Fixture("messages-deliveries-v18.xml"));
  CSMSMessageList store;
  store.LoadXml(fixture, kNow);
  ASSERT_EQ(store.GetCount(CSMSMessageList::All), 3u);
  EXPECT_TRUE(store.Get(CSMSMessageList::MessageID(0)).deliveries_.empty());
  const std::vector<CDelivery>& sent = store.Get(CSMSMessageList::MessageID(1)).deliveries_;
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].name_, L"Anna");
  EXPECT_EQ(sent[0].number_, L"0412 000 111");
  EXPECT_EQ(sent[0].key_, L"d31088d3b61fd416f5138561395d3007a98b416327b2c38f702aa49b542f2bc4");
  EXPECT_EQ(sent[0].state_, CDelivery::Delivered);
  EXPECT_EQ(sent[0].changed_, L"2024-05-09 10:00:03");
  EXPECT_EQ(sent[1].state_, CDelivery::Failed);
  EXPECT_EQ(sent[1].reason_, L"rejected by SMSC <absent subscriber>");
  const CSMSMessage& reminder = store.Get(CSMSMessage::Reminder, 0);
  ASSERT_EQ(reminder.deliveries_.size(), 1u);
  EXPECT_EQ(reminder.deliveries_[0].state_, CDelivery::Scheduled);
  // Writing reproduces the fixture exactly, deliveries included.
  EXPECT_EQ(store.ToXml(), fixture);
}

// Older programs read only class version 0: a file goes out as version 1
// only while some record has deliveries to keep.
TEST_F(MessagesTest, ClassVersionFollowsWhetherAnyRecordHasDeliveries) {
  CSMSMessageList store;
  store.LoadXml(ReadBytes(Fixture("messages-deliveries-v18.xml")), kNow);
  CSMSMessageList bare;
  // Copies every message without its deliveries into a fresh store, which numbers them again from
  // 0.
  for (std::size_t i = 0; i < store.GetCount(CSMSMessageList::All); ++i) {
    CSMSMessage message = store.Get(CSMSMessageList::All, i);
    message.deliveries_.clear();
    bare.AddMessage(message);
  }
  const std::string xml = bare.ToXml();
  EXPECT_EQ(xml.find("<deliveries"), std::string::npos);
  // The message item's header must name class version 0.
  EXPECT_NE(xml.find("<item class_id=\"2\" tracking_level=\"0\" version=\"0\">"),
            std::string::npos);
  CSMSMessageList reloaded;
  reloaded.LoadXml(xml, kNow);
  EXPECT_EQ(Texts(reloaded, CSMSMessageList::All), Texts(store, CSMSMessageList::All));
}

TEST_F(MessagesTest, DeliveriesSurviveSaveAndLoad) {
  // The file does not exist yet. Load throws but still sets the path that Save writes to.
  EXPECT_THROW(store_.Load(Wide(root_ / "Messages.dat"), kNow), CAMXException);
  CSMSMessage sent = Message(CSMSMessage::Sent, L"2024-05-09 10:00:00", L"S");
  CDelivery d;
  d.name_ = L"Zo\u00eb";
  d.number_ = L"+61 412 000 111";
  d.key_ = L"k1";
  d.state_ = CDelivery::Refused;
  d.changed_ = L"2024-05-09 10:00:01";
  d.reason_ = L"rejected by SMSC";
  // The two deliveries differ only in state, so a reload that merged or reordered them would not
  // compare equal.
  sent.deliveries_ = {d, d};
  sent.deliveries_[1].state_ = CDelivery::Sending;
  store_.AddMessage(sent);
  store_.AddMessage(Message(CSMSMessage::Draft, L"2024-05-09 11:00:00", L"D"));
  store_.Save();
  CSMSMessageList reloaded;
  reloaded.Load(Wide(root_ / "Messages.dat"), kNow);
  EXPECT_EQ(reloaded.Get(CSMSMessageList::MessageID(0)).deliveries_, sent.deliveries_);
  EXPECT_TRUE(reloaded.Get(CSMSMessageList::MessageID(1)).deliveries_.empty());
}

TEST_F(MessagesTest, SaveOrdersByDateAndReloadNumbersInFileOrder) {
  EXPECT_THROW(store_.Load(Wide(root_ / "Messages.dat"), kNow), CAMXException);
  ASSERT_EQ(store_.GetCount(CSMSMessageList::All), 0u);
  store_.AddMessage(Message(CSMSMessage::Sent, L"2024-03-03 00:00:00", L"C"));
  store_.AddMessage(Message(CSMSMessage::Draft, L"2024-01-01 00:00:00", L"A"));
  CSMSMessage b = Message(CSMSMessage::Sent, L"2024-02-02 00:00:00", L"B");
  b.id_ = L"kept id";
  store_.AddMessage(b);
  store_.Save();
  const std::string bytes = ReadBytes(root_ / "Messages.dat");
  EXPECT_EQ(bytes.find("<?xml"), std::string::npos);
  // The saved bytes are not XML text, and their length is a whole number of 8-byte blocks.
  EXPECT_EQ(bytes.size() % 8, 0u);

  CSMSMessageList reloaded;
  reloaded.Load(Wide(root_ / "Messages.dat"), kNow);
  // Added C, A, B but saved by date, so the file holds A, B, C. Reload numbers IDs in file order,
  // so B becomes ID 1 and keeps its own id_.
  EXPECT_EQ(Texts(reloaded, CSMSMessageList::All), L"A;B;C;");
  EXPECT_EQ(reloaded.Get(CSMSMessageList::MessageID(1)).text_, L"B");
  EXPECT_EQ(reloaded.Get(CSMSMessageList::MessageID(1)).id_, L"kept id");
  EXPECT_EQ(Texts(reloaded, CSMSMessage::Sent), L"B;C;");
}

TEST_F(MessagesTest, MissingFileLeavesAnEmptyStoreThatSavesToThePath) {
  const CAMXException e = sendora_test::Failure([&] { store_.Load(L"Messages.dat", kNow); });
  // rfind with position 0 is a starts-with test on the error text.
  EXPECT_EQ(e.text().rfind(L"Can't open file ", 0), 0u) << e.text();
  // A bare file name resolves under data/sendora, beneath the XDG_DATA_HOME that StoreTestEnv
  // sets.
  EXPECT_EQ(store_.GetFilePath(), Wide(root_ / "data" / "sendora" / "Messages.dat"));
  EXPECT_EQ(store_.GetCount(CSMSMessageList::All), 0u);
  store_.AddMessage(Message(CSMSMessage::Draft, kNow, L"first"));
  store_.Save();
  EXPECT_TRUE(std::filesystem::exists(root_ / "data" / "sendora" / "Messages.dat"));
}

// The list holds damaged archives and files of other record kinds. A failed Load empties the store
// and restarts ID numbering, so the next add gets 0.
TEST_F(MessagesTest, DamagedFilesAddNothingAndGiveTheLoadError) {
  for (const char* name :
       {"messages-future-class-version.xml", "messages-truncated.xml", "messages-huge-count.xml",
        "messages-wrong-element.xml", "contacts-two-v18.xml", "settings-v1-plain.xml"}) {
    CSMSMessageList store;
    store.AddMessage(Message(CSMSMessage::Sent, kNow, L"before"));
    const CAMXException e = sendora_test::Failure([&] { store.Load(Wide(Fixture(name)), kNow); });
    EXPECT_EQ(e.text().rfind(L"Error occured while loading messages: ", 0), 0u)
        << name << ": " << e.text();
    EXPECT_EQ(store.GetCount(CSMSMessageList::All), 0u) << name;
    EXPECT_EQ(store.AddMessage(Message(CSMSMessage::Sent, kNow, L"after")), 0) << name;
  }
}

// A record of a later program's class version is refused, not misread.
TEST_F(MessagesTest, FutureClassVersionIsRefusedAsSuch) {
  const CAMXException e = sendora_test::Failure(
      [&] { store_.LoadXml(ReadBytes(Fixture("messages-future-class-version.xml")), kNow); });
  EXPECT_EQ(e.text(), L"Error occured while loading messages: class version CSMSMessage");
}

TEST_F(MessagesTest, CipherPaddingAfterTheArchiveIsAccepted) {
  std::string text = ReadBytes(Fixture("messages-three-v18.xml"));
  // Seven zero bytes after the archive, as block padding would leave: Load must stop at the
  // archive's end.
  text.append(7, '\0');
  store_.LoadXml(text, kNow);
  EXPECT_EQ(store_.GetCount(CSMSMessageList::All), 3u);
}

TEST_F(MessagesTest, FailedSaveKeepsRecordsAndThrows) {
  Fill();
  // A directory takes the file's path, so the save cannot write there.
  std::filesystem::create_directories(root_ / "data" / "sendora" / "Messages.dat");
  try {
    // Load fails on the directory but sets the save path. It also empties the store, which is why
    // Fill runs again.
    store_.Load(L"Messages.dat", kNow);
  } catch (...) {
  }
  Fill();
  EXPECT_THROW(store_.Save(), CAMXException);
  EXPECT_EQ(Texts(store_, CSMSMessageList::All), L"A;B;C;D;");
  // The failed save neither replaced nor removed the directory.
  EXPECT_TRUE(std::filesystem::is_directory(root_ / "data" / "sendora" / "Messages.dat"));
}

} // namespace
