/*
 * Tests the contact record and the contacts list: normalising ids into keys, fresh identifiers,
 * short, display and full names, validity, text output and sorting, then writing and reading the
 * archive, enciphered saving, relative file names, and what damaged, missing or unwritable files
 * do. The list tests compare each field of every contact with TwoContacts, which holds the same
 * contacts as the contacts-two fixtures. StoreTestEnv provides the folder root_, the fixtures and
 * the log text.
 */
#include "Failure.h"
#include "StoreTestEnv.h"
#include "TestContacts.h"

#include "amx/AMXException.h"
#include "amx/AMX_FileUtilites.h"
#include "records/AddressBook.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using sendora_test::Contact;

// Renders a contact through its wide stream operator.
std::wstring TextOf(const CContact& contact) {
  std::wostringstream os;
  os << contact;
  return os.str();
}

// The list the fixtures contacts-two-*.xml hold.
CContactsList TwoContacts() {
  CContactsList list;
  list.data_.push_back(Contact(L"0f5a7c1e-2b3d-4e5f-8a9b-0c1d2e3f4a5b", L"Ann & Bob",
                               L"+61 412 000 111", L"ann@example.com"));
  list.data_.push_back(Contact(L"Team-7", L"Ren\u00e9e \U0001F600", L"0412 345 678"));
  return list;
}

// Compares the four text fields pair by pair. isGroup_ is only checked to be false, because a
// group reads back as a person, as GroupsComeBackAsPersons shows.
void ExpectSameContacts(const CContactsList& expected, const CContactsList& actual) {
  ASSERT_EQ(expected.data_.size(), actual.data_.size());
  for (std::size_t i = 0; i < expected.data_.size(); ++i) {
    EXPECT_EQ(expected.data_[i].id_, actual.data_[i].id_);
    EXPECT_EQ(expected.data_[i].name_, actual.data_[i].name_);
    EXPECT_EQ(expected.data_[i].mobileNumber_, actual.data_[i].mobileNumber_);
    EXPECT_EQ(expected.data_[i].email_, actual.data_[i].email_);
    EXPECT_FALSE(actual.data_[i].isGroup_);
  }
}

class ContactsTest : public StoreTestEnv {};

// Only A to Z are lowered and only spaces and hyphens are removed; underscores, braces and letters
// beyond ASCII stay as they are.
TEST(ContactKey, NormalizeIDLowersAZAndDropsSpacesAndHyphens) {
  const struct {
    const wchar_t* id;
    const wchar_t* key;
  } cases[] = {
      {L"AB-12 cd", L"ab12cd"},
      {L"ab12cd", L"ab12cd"},
      {L"AB_12", L"ab_12"},
      {L" - ", L""},
      {L"\u00C4B\u0416", L"\u00C4b\u0416"}, // only A-Z are lowered
      {L"{ABCD-12}", L"{abcd12}"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CContact::NormalizeID(c.id), c.key) << c.id;
}

// Each fresh id is 32 lower-case hex digits, a UUID without hyphens: position 12 holds the version
// digit 4 and position 16 a variant digit from 8 to b. All 2000 ids must differ, and two contacts
// built from the same fields get different ids.
TEST(ContactKey, FreshIdentifiersAreVersion4UUIDsInKeyForm) {
  std::set<std::wstring> seen;
  for (int i = 0; i < 2000; ++i) {
    const std::wstring id = CContact().id_;
    ASSERT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of(L"0123456789abcdef"), std::wstring::npos) << id;
    EXPECT_EQ(id[12], L'4') << id;
    EXPECT_NE(std::wstring(L"89ab").find(id[16]), std::wstring::npos) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 2000u);
  EXPECT_NE(CContact(L"a", L"b", L"c").id_, CContact(L"a", L"b", L"c").id_);
}

// Per the cases, the display name adds the mobile number in parentheses unless it equals the name
// or is "abc" or "<Group>". The full name also appends the email in angle brackets. With no name,
// the short name falls back to the number.
TEST(ContactNames, ShortDisplayAndFullNames) {
  const struct {
    const wchar_t* name;
    const wchar_t* mobile;
    const wchar_t* email;
    const wchar_t* shortName;
    const wchar_t* display;
    const wchar_t* full;
  } cases[] = {
      {L"Ann", L"+61 412 000 111", L"", L"Ann", L"Ann (+61 412 000 111)", L"Ann (+61 412 000 111)"},
      {L"Ann", L"+61 412 000 111", L"a@x.org", L"Ann", L"Ann (+61 412 000 111)",
       L"Ann (+61 412 000 111) <a@x.org>"},
      {L"", L"0412 345 678", L"", L"0412 345 678", L"0412 345 678", L"0412 345 678"},
      {L"0412 345 678", L"0412 345 678", L"", L"0412 345 678", L"0412 345 678", L"0412 345 678"},
      {L"Bob", L"abc", L"", L"Bob", L"Bob", L"Bob"},
      {L"Team", L"<Group>", L"", L"Team", L"Team", L"Team"},
      {L"", L"", L"e@x.org", L"", L"", L" <e@x.org>"},
  };
  for (const auto& c : cases) {
    const CContact contact(c.name, c.mobile, c.email);
    EXPECT_EQ(contact.GetShortName(), c.shortName) << c.name << L"/" << c.mobile;
    EXPECT_EQ(contact.GetDisplayName(), c.display) << c.name << L"/" << c.mobile;
    EXPECT_EQ(contact.GetFullName(), c.full) << c.name << L"/" << c.mobile;
  }
}

// The name and number differ only in the case of the x, so they count as equal and the number is
// not shown twice.
TEST(ContactNames, NameEqualToNumberIgnoringCaseOfAZShowsOnce) {
  EXPECT_EQ(CContact(L"0412345678X", L"0412345678x", L"").GetDisplayName(), L"0412345678X");
}

// Per the cases, a person needs a name and a number such as "0412 345 678", and "12345" or an
// empty number fails. A group with the number "<Group>" needs only its name.
TEST(ContactValidity, NamedAndGroupOrMobileNumber) {
  const struct {
    const wchar_t* name;
    const wchar_t* mobile;
    bool group;
    bool valid;
  } cases[] = {
      {L"Ann", L"0412 345 678", false, true}, {L"Ann", L"12345", false, false},
      {L"", L"0412 345 678", false, false},   {L"Team", L"<Group>", true, true},
      {L"", L"<Group>", true, false},         {L"Ann", L"", false, false},
  };
  for (const auto& c : cases) {
    CContact contact(c.name, c.mobile, L"");
    contact.isGroup_ = c.group;
    EXPECT_EQ(contact.IsValid(), c.valid) << c.name << L"/" << c.mobile;
  }
}

// Each field is written as label<value> followed by a space, and a group stops after its name. A
// list writes its size in brackets, then its contacts in parentheses joined by ", ".
TEST(ContactText, PersonsShowAllFieldsGroupsStopAfterName) {
  CContact person = Contact(L"ID-1", L"Ann", L"0412", L"a@x.org");
  EXPECT_EQ(TextOf(person),
            L"id<ID-1> isGroup<false> name<Ann> mobileNumber<0412> email<a@x.org> ");
  person.isGroup_ = true;
  EXPECT_EQ(TextOf(person), L"id<ID-1> isGroup<true> name<Ann> ");

  CContactsList list;
  std::wostringstream empty;
  empty << list;
  EXPECT_EQ(empty.str(), L"[0]()");
  list.data_ = {Contact(L"a", L"A", L"1"), Contact(L"b", L"B", L"2")};
  std::wostringstream two;
  two << list;
  EXPECT_EQ(two.str(), L"[2](id<a> isGroup<false> name<A> mobileNumber<1> email<> , "
                       L"id<b> isGroup<false> name<B> mobileNumber<2> email<> )");
}

// Sorts by lowered short name. Contact 3 has no name, so its short name is its number, which sorts
// before letters; "Ann" and "ann" tie and keep their order, giving 3, 2, 5, 4, 1.
TEST(ContactSort, ByShortNameLoweredAndStable) {
  CContactsList list;
  list.data_ = {Contact(L"1", L"Carl", L""), Contact(L"2", L"Ann", L""),
                Contact(L"3", L"", L"0400 000 000"), Contact(L"4", L"bob", L""),
                Contact(L"5", L"ann", L"")};
  list.SortByShortName();
  std::wstring order;
  for (const CContact& c : list.data_)
    order += c.id_;
  EXPECT_EQ(order, L"32541");
}

// Byte equality with the fixture ties our writer to the exact file format.
TEST_F(ContactsTest, WritesTheArchiveExactlyAsTheFixture) {
  EXPECT_EQ(TwoContacts().ToXml(), ReadBytes(Fixture("contacts-two-v18.xml")));
}

// Load must also record the loaded path in fileName_.
TEST_F(ContactsTest, ReadsPlainFilesOfBothArchiveLibraryVersions) {
  for (const char* name : {"contacts-two-v18.xml", "contacts-two-v7.xml"}) {
    CContactsList list;
    list.Load(Wide(Fixture(name)));
    ExpectSameContacts(TwoContacts(), list);
    EXPECT_EQ(list.fileName_, Wide(Fixture(name)));
  }
}

// A saved file is a multiple of 8 bytes long and holds no plain XML declaration; LoadFile2String
// turns it back into the plain text.
TEST_F(ContactsTest, SaveEnciphersAndLoadReadsItBack) {
  CContactsList list = TwoContacts();
  list.fileName_ = Wide(root_ / "Contacts.dat");
  list.Save();
  const std::string bytes = ReadBytes(root_ / "Contacts.dat");
  EXPECT_EQ(bytes.size() % 8, 0u);
  EXPECT_EQ(bytes.find("<?xml"), std::string::npos);
  // Characters beyond the BMP are stored as two three-byte sequences.
  const std::string plain = AMX::Utilites::LoadFile2String(list.fileName_, "<?xml version=");
  EXPECT_NE(plain.find("\xED\xA0\xBD\xED\xB8\x80"), std::string::npos);

  CContactsList loaded;
  loaded.Load(list.fileName_);
  ExpectSameContacts(list, loaded);
}

// DataFilePath gives the full path to save to; loading by the bare name must find the same file
// there.
TEST_F(ContactsTest, RelativeNamesResolveInTheDataFolder) {
  CContactsList list = TwoContacts();
  list.fileName_ = AMX_Sendora::DataFilePath(L"Contacts.dat");
  list.Save();
  CContactsList loaded;
  loaded.Load(L"Contacts.dat");
  EXPECT_EQ(loaded.fileName_, Wide(root_ / "data" / "sendora" / "Contacts.dat"));
  ExpectSameContacts(list, loaded);
}

// An empty list writes count 0 and no item element. Loading it clears a list that held one
// contact, so LoadXml replaces the contents rather than appending.
TEST_F(ContactsTest, EmptyListHasCountZeroAndNoItem) {
  CContactsList list;
  const std::string xml = list.ToXml();
  EXPECT_NE(xml.find("<count>0</count>"), std::string::npos);
  EXPECT_EQ(xml.find("<item>"), std::string::npos);
  EXPECT_EQ(xml.find("<item "), std::string::npos);
  CContactsList loaded;
  loaded.data_.push_back(CContact());
  loaded.LoadXml(xml);
  EXPECT_TRUE(loaded.data_.empty());
}

// The group flag does not survive the round trip, so a group comes back as a person that keeps its
// "<Group>" number.
TEST_F(ContactsTest, GroupsComeBackAsPersons) {
  CContactsList list;
  list.data_.push_back(Contact(L"g", L"Team", L"<Group>"));
  list.data_[0].isGroup_ = true;
  CContactsList loaded;
  loaded.LoadXml(list.ToXml());
  ASSERT_EQ(loaded.data_.size(), 1u);
  EXPECT_FALSE(loaded.data_[0].isGroup_);
  EXPECT_EQ(loaded.data_[0].mobileNumber_, L"<Group>");
}

TEST_F(ContactsTest, RootNameIsNotChecked) {
  CContactsList list;
  list.LoadXml(ReadBytes(Fixture("contacts-other-root.xml")));
  EXPECT_EQ(list.data_.size(), 1u);
}

// Each damaged fixture makes Load throw an error whose text starts with the recipients prefix.
// Contacts read in full before the damage stay in the list (1 for the truncated and huge-count
// files), fileName_ keeps the path, and the error is logged.
TEST_F(ContactsTest, DamagedFilesGiveTheLoadErrorAndKeepCompleteContacts) {
  const struct {
    const char* fixture;
    std::size_t kept;
  } cases[] = {
      {"contacts-future-class-version.xml", 0},
      {"contacts-wrong-element.xml", 0},
      {"contacts-truncated.xml", 1},
      {"contacts-huge-count.xml", 1},
      {"contacts-not-an-archive.xml", 0},
  };
  for (const auto& c : cases) {
    CContactsList list;
    const CAMXException e = sendora_test::Failure([&] { list.Load(Wide(Fixture(c.fixture))); });
    EXPECT_EQ(e.text().rfind(L"Error occured while loading recipients: ", 0), 0u)
        << c.fixture << ": " << e.text();
    EXPECT_EQ(list.data_.size(), c.kept) << c.fixture;
    EXPECT_EQ(list.fileName_, Wide(Fixture(c.fixture)));
  }
  EXPECT_NE(LogText().find("Error occured while loading recipients: "), std::string::npos);
}

// A missing file throws "Can't open file" but still sets fileName_, so the next Save creates the
// file there.
TEST_F(ContactsTest, MissingFileKeepsThePathForTheNextSave) {
  CContactsList list;
  const std::wstring path = Wide(root_ / "none.dat");
  const CAMXException e = sendora_test::Failure([&] { list.Load(path); });
  EXPECT_EQ(e.text().rfind(L"Can't open file ", 0), 0u) << e.text();
  EXPECT_EQ(list.fileName_, path);
  list.data_ = TwoContacts().data_;
  list.Save();
  EXPECT_TRUE(std::filesystem::exists(root_ / "none.dat"));
}

// Saving onto a path taken by a directory throws CAMXException and changes neither the list nor
// the directory.
TEST_F(ContactsTest, FailedSaveKeepsTheListAndThrows) {
  std::filesystem::create_directory(root_ / "taken");
  CContactsList list = TwoContacts();
  list.fileName_ = Wide(root_ / "taken");
  EXPECT_THROW(list.Save(), CAMXException);
  ExpectSameContacts(TwoContacts(), list);
  EXPECT_TRUE(std::filesystem::is_directory(root_ / "taken"));
}

} // namespace
