// The message store read on a worker thread: whatever reads or changes the
// store before the messages are filed gets them first, so no save can drop
// the stored history; a store that goes away while reading stops cleanly.
#include "Failure.h"
#include "StoreTestEnv.h"

#include "amx/AMXException.h"
#include "records/SMSMessage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace {

// Fixed current time; reminders dated before it count as due.
const wchar_t kNow[] = L"2024-05-10 12:00:00";
// Enough that the worker is still reading when the test goes on.
const std::size_t kStored = 5000;

CSMSMessage Message(CSMSMessage::Type type, const std::wstring& date, const std::wstring& text) {
  CSMSMessage message(type, true, false, false);
  message.date_ = date;
  message.text_ = text;
  message.recipients_.data_.emplace_back(L"Ann", L"+4917012345", L"");
  return message;
}

class BackgroundLoadTest : public StoreTestEnv {
protected:
  // Before each test, saves kStored messages, every third one a draft and all on one date in 2023,
  // so later messages sort after them. stored_ keeps the saved bytes, to restore the file or
  // compare against it.
  void SetUp() override {
    StoreTestEnv::SetUp();
    CSMSMessageList store;
    try {
      // The relative name ends up under root_/data/sendora, as Path shows.
      store.Load(L"Messages.dat", kNow);
    } catch (const CAMXException&) {
      // None yet: the path is kept for the save.
    }
    for (std::size_t i = 0; i < kStored; ++i)
      store.AddMessage(Message(i % 3 == 0 ? CSMSMessage::Draft : CSMSMessage::Sent,
                               L"2023-01-01 10:00:00", L"old " + std::to_wstring(i)));
    store.Save();
    stored_ = ReadBytes(Path());
  }

  // Where the relative name "Messages.dat" is stored.
  std::filesystem::path Path() const { return root_ / "data" / "sendora" / "Messages.dat"; }

  // Loads synchronously into a fresh store, to see what a save really wrote to disk.
  static CSMSMessageList Reloaded(const std::wstring& path) {
    CSMSMessageList reloaded;
    reloaded.Load(path, kNow);
    return reloaded;
  }

  std::string stored_;
};

struct EarlyChange {
  const char* name;
  std::function<void(CSMSMessageList&, const CSMSMessage&)> change;
};

// A send stores through a copy that replaces the store once saved; a draft
// and a state refresh change the store itself.
const EarlyChange kEarlyChanges[] = {
    {"send through a copy",
     [](CSMSMessageList& store, const CSMSMessage& message) {
       // Copies, adds and saves before moving the copy back over the store; the test then expects
       // every stored message both in memory and on disk.
       CSMSMessageList updated = store;
       updated.AddMessage(message);
       updated.Save();
       store = std::move(updated);
     }},
    {"draft saved in place",
     [](CSMSMessageList& store, const CSMSMessage& message) {
       store.AddMessage(message);
       store.Save();
     }},
    {"copy moved in before saving",
     [](CSMSMessageList& store, const CSMSMessage& message) {
       // Moves the store out while it is still loading; the moved-to store must still end up with
       // the stored messages.
       CSMSMessageList updated(std::move(store));
       updated.AddMessage(message);
       store = std::move(updated);
       store.Save();
     }},
};

// For each case, restores the stored file, starts a background load and changes the store at once.
// Afterwards loading must be over, the new message must come last at index kStored, and the file
// must hold all kStored old messages plus the new one.
TEST_F(BackgroundLoadTest, ChangesMadeWhileReadingKeepEveryStoredMessage) {
  for (const EarlyChange& early : kEarlyChanges) {
    SCOPED_TRACE(early.name);
    WriteBytes(Path(), stored_);
    CSMSMessageList store;
    store.LoadInBackground(L"Messages.dat", kNow, nullptr);
    // Since the file is large, this confirms the change below really happens while the worker is
    // still reading.
    ASSERT_TRUE(store.IsLoading());
    early.change(store, Message(CSMSMessage::Sent, L"2024-05-10 11:59:00", L"new"));

    EXPECT_FALSE(store.IsLoading());
    ASSERT_EQ(store.GetCount(CSMSMessageList::All), kStored + 1);
    EXPECT_EQ(store.Get(CSMSMessageList::All, kStored).text_, L"new");
    const CSMSMessageList onDisk = Reloaded(store.GetFilePath());
    ASSERT_EQ(onDisk.GetCount(CSMSMessageList::All), kStored + 1);
    EXPECT_EQ(onDisk.Get(CSMSMessageList::All, 0).text_, L"old 0");
    EXPECT_EQ(onDisk.Get(CSMSMessageList::All, kStored - 1).text_,
              L"old " + std::to_wstring(kStored - 1));
    EXPECT_EQ(onDisk.Get(CSMSMessageList::All, kStored).text_, L"new");
  }
}

// GetCount and Get right after the start must already see the whole store, so the callback has run
// by then; FinishLoading must not run it again. The drafts are indices 0, 3, ..., 4998, which is
// (5000 + 2) / 3 = 1667.
TEST_F(BackgroundLoadTest, ReadersSeeTheWholeStoreAndTheWorkerReportsOnce) {
  std::atomic<int> reported{0};
  CSMSMessageList store;
  store.LoadInBackground(L"Messages.dat", kNow, [&] { ++reported; });
  EXPECT_EQ(store.GetCount(CSMSMessage::Draft), (kStored + 2) / 3);
  EXPECT_EQ(store.Get(CSMSMessageList::All, 1).text_, L"old 1");
  EXPECT_EQ(reported, 1);
  store.FinishLoading();
  EXPECT_EQ(reported, 1);
  EXPECT_EQ(store.GetCount(CSMSMessageList::All), kStored);
}

// Loading in the background must turn the reminder due before kNow into a Sent message, as Load
// does, and keep the later one as a reminder.
TEST_F(BackgroundLoadTest, DueRemindersBecomeSentAsInLoad) {
  CSMSMessageList store;
  store.Load(L"Messages.dat", kNow);
  store.Clear();
  store.AddMessage(Message(CSMSMessage::Reminder, L"2024-05-10 11:00:00", L"due"));
  store.AddMessage(Message(CSMSMessage::Reminder, L"2024-05-11 11:00:00", L"ahead"));
  store.Save();
  store.LoadInBackground(L"Messages.dat", kNow, nullptr);
  EXPECT_EQ(store.GetCount(CSMSMessage::Sent), 1u);
  EXPECT_EQ(store.Get(CSMSMessage::Reminder, 0).text_, L"ahead");
}

// Destroys the store while it is reading, once straight away and once after the callback has run.
// The callback may run at most once, and the file must stay byte for byte as saved.
TEST_F(BackgroundLoadTest, GoingAwayWhileReadingStopsAndWritesNothing) {
  for (bool reportedBack : {false, true}) {
    std::atomic<int> reported{0};
    {
      CSMSMessageList store;
      store.LoadInBackground(L"Messages.dat", kNow, [&] { ++reported; });
      if (reportedBack)
        while (reported == 0)
          std::this_thread::yield();
    }
    EXPECT_LE(reported, 1);
    EXPECT_EQ(ReadBytes(Path()), stored_) << reportedBack;
  }
}

struct UnreadableCase {
  const char* name;
  std::function<void(const std::filesystem::path&)> spoil;
  const char* logged;
};

// A missing or a damaged file must leave the store empty, report once and log the matching error;
// a later Save must still write to Path.
TEST_F(BackgroundLoadTest, AnUnreadableFileLeavesAnEmptyStoreThatSavesToThePath) {
  const UnreadableCase cases[] = {
      {"missing", [](const std::filesystem::path& p) { std::filesystem::remove(p); },
       "Can't open file "},
      {"damaged",
       [](const std::filesystem::path& p) {
         WriteBytes(p, ReadBytes(Fixture("messages-truncated.xml")));
       },
       "Error occured while loading messages: "},
  };
  for (const UnreadableCase& c : cases) {
    SCOPED_TRACE(c.name);
    c.spoil(Path());
    std::atomic<int> reported{0};
    CSMSMessageList store;
    store.LoadInBackground(L"Messages.dat", kNow, [&] { ++reported; });
    EXPECT_EQ(store.GetCount(CSMSMessageList::All), 0u);
    EXPECT_EQ(reported, 1);
    EXPECT_NE(LogText().find(c.logged), std::string::npos);
    store.AddMessage(Message(CSMSMessage::Draft, kNow, L"first"));
    store.Save();
    EXPECT_EQ(Reloaded(Wide(Path())).GetCount(CSMSMessageList::All), 1u);
  }
}

} // namespace
