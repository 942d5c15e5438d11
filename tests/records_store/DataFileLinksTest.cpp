// The three data files kept elsewhere through symbolic links in the data
// folder (a synchronised folder, say): each store saves through the link to
// its target, and a temporary file that a killed save left beside the
// target is gone after the next save.
#include "StoreTestEnv.h"

#include "amx/AMXException.h"
#include "records/AddressBook.h"
#include "records/SMSMessage.h"
#include "records/Settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

namespace fs = std::filesystem;

namespace {

const wchar_t kNow[] = L"2024-05-10 12:00:00";

struct StoreCase {
  const char* file;
  // Loads the file by its name in the data folder (which sets the path the
  // store saves to), changes the records to hold text and saves.
  std::function<void(const std::wstring& text)> save;
  // Loads the file again and gives back the text saved.
  std::function<std::wstring()> load;
};

void PrintTo(const StoreCase& c, std::ostream* os) {
  *os << c.file;
}

template <class Store, class Load> void LoadIgnoringMissing(Store& store, Load load) {
  try {
    load(store);
  } catch (const CAMXException&) {
    // A dangling link reads as a missing file: the store starts empty.
  }
}

const StoreCase kStores[] = {
    {"Settings.dat",
     [](const std::wstring& text) {
       CSettings settings;
       LoadIgnoringMissing(settings, [](CSettings& s) { s.Load(L"Settings.dat"); });
       settings.accountID_ = text;
       settings.Save();
     },
     [] {
       CSettings settings;
       settings.Load(L"Settings.dat");
       return settings.accountID_;
     }},
    {"Messages.dat",
     [](const std::wstring& text) {
       CSMSMessageList store;
       LoadIgnoringMissing(store, [](CSMSMessageList& s) { s.Load(L"Messages.dat", kNow); });
       CSMSMessage message(CSMSMessage::Draft, false, false, false);
       message.text_ = text;
       store.Clear();
       store.AddMessage(message);
       store.Save();
     },
     [] {
       CSMSMessageList store;
       store.Load(L"Messages.dat", kNow);
       return store.Get(CSMSMessageList::All, 0).text_;
     }},
    {"Contacts.dat",
     [](const std::wstring& text) {
       CContactsList list;
       LoadIgnoringMissing(list, [](CContactsList& l) { l.Load(L"Contacts.dat"); });
       list.data_.assign(1, CContact(text, L"+61 412 000 111", L""));
       list.Save();
     },
     [] {
       CContactsList list;
       list.Load(L"Contacts.dat");
       return list.data_.empty() ? L"" : list.data_.front().name_;
     }},
};

class DataFileLinksTest : public StoreTestEnv, public testing::WithParamInterface<StoreCase> {
protected:
  fs::path Folder() const { return root_ / "data" / "sendora"; }
  fs::path Synced() const { return root_ / "synced"; }
  fs::path Link() const { return Folder() / GetParam().file; }
  fs::path Target() const { return Synced() / GetParam().file; }

  void SetUp() override {
    StoreTestEnv::SetUp();
    fs::create_directories(Folder());
    fs::create_directories(Synced());
    fs::create_symlink(fs::path("../../synced") / GetParam().file, Link());
  }
};

TEST_P(DataFileLinksTest, SaveKeepsTheLinkAndUpdatesItsTarget) {
  GetParam().save(L"first \u00e9");
  ASSERT_TRUE(fs::is_regular_file(Target())) << "a dangling link gets its target created";
  // What a save killed before its rename leaves beside the target.
  const fs::path leftOver = Synced() / (std::string(GetParam().file) + ".saving-Ab12Cd");
  WriteBytes(leftOver, std::string(64, '\x7f'));

  GetParam().save(L"second \U0001F600");

  EXPECT_TRUE(fs::is_symlink(Link()));
  EXPECT_EQ(fs::read_symlink(Link()), fs::path("../../synced") / GetParam().file);
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(Target())));
  EXPECT_EQ(GetParam().load(), L"second \U0001F600");
  EXPECT_FALSE(fs::exists(leftOver));
  for (const fs::path& folder : {Folder(), Synced()})
    for (const auto& entry : fs::directory_iterator(folder))
      EXPECT_EQ(entry.path().filename().string().find(".saving-"), std::string::npos)
          << entry.path();
}

INSTANTIATE_TEST_SUITE_P(Stores, DataFileLinksTest, testing::ValuesIn(kStores),
                         [](const testing::TestParamInfo<StoreCase>& info) {
                           const std::string file = info.param.file;
                           return file.substr(0, file.find('.'));
                         });

} // namespace
