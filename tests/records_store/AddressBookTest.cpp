/*
 * Tests the address book against a fixed in-memory source, checking both results and log text.
 * Keys are lowercased with spaces and hyphens dropped, so "AB-12 cd" and "ab12cd" are one entry.
 * Groups map a key to a member set, and the root group "/" collects every key. ExpandList turns a
 * list of people and groups into people in key order. ContactOperationsTest adds an own list
 * stored in Contacts.dat under root_, combines it with the book, and shows what is written to
 * disk.
 */
#include "StoreTestEnv.h"
#include "TestContacts.h"

#include "amx/AMXException.h"
#include "records/AddressBook.h"

#include <gtest/gtest.h>

namespace {

// The default mobile number lets tests that care only about id and name leave it out.
CContact Person(const std::wstring& id, const std::wstring& name,
                const std::wstring& mobile = L"0412 345 678") {
  return sendora_test::Contact(id, name, mobile);
}

CContact Group(const std::wstring& id, const std::wstring& name) {
  // A group is a contact marked isGroup_ whose mobile field holds "<Group>".
  CContact contact = Person(id, name, L"<Group>");
  contact.isGroup_ = true;
  return contact;
}

// An address book whose source is a fixed list of entries and memberships,
// read again on every Reload like the real one.
class CFixedBook : public CAddressBookBase {
public:
  // contacts_ is cleared and refilled before the memberships are added, so AddContact2Group always
  // works on a fresh table. reloads_ lets a test count how often an operation reloads the book.
  bool Reload() override {
    contacts_.clear();
    for (const CContact& entry : entries_)
      entry.AddToBook(*this);
    for (const auto& [group, member] : members_)
      AddContact2Group(group, member);
    ++reloads_;
    return true;
  }

  std::vector<CContact> entries_;
  std::vector<std::pair<std::wstring, std::wstring>> members_;
  int reloads_ = 0;
};

// Each name is followed by ";", so an empty list gives "" and an empty name shows as an extra ";".
std::wstring Names(const CContactsList& list) {
  std::wstring names;
  for (const CContact& c : list.data_)
    names += c.name_ + L";";
  return names;
}

CContactsList ListOf(std::initializer_list<CContact> contacts) {
  CContactsList list;
  list.data_ = contacts;
  return list;
}

class AddressBookTest : public StoreTestEnv {
protected:
  CFixedBook book_;
};

// The second contact has the same key as the first, so it replaces it. The stored id_ is the key,
// not the text as typed. AddContact2Group keys both its arguments and also puts the member into
// "/".
TEST_F(AddressBookTest, AddToBookKeysByNormalizedIDAndFillsTheRootGroup) {
  EXPECT_TRUE(Person(L"AB-12 cd", L"Ann").AddToBook(book_));
  Person(L"ab12cd", L"Ann again").AddToBook(book_);
  ASSERT_EQ(book_.Contacts().size(), 1u);
  EXPECT_EQ(book_.Contacts().at(L"ab12cd").name_, L"Ann again");
  EXPECT_EQ(book_.Contacts().at(L"ab12cd").id_, L"ab12cd");
  EXPECT_EQ(book_.Groups().at(L"/"), CAddressBookBase::MemberSet{L"ab12cd"});

  book_.AddContact2Group(L"Team-A", L"X 1");
  EXPECT_EQ(book_.Groups().at(L"teama"), CAddressBookBase::MemberSet{L"x1"});
  EXPECT_EQ(book_.Groups().at(L"/"), (CAddressBookBase::MemberSet{L"ab12cd", L"x1"}));
  EXPECT_NE(LogText().find("grID<teama> cID<x1> "), std::string::npos);
}

// GetContacts looks up the group by its keyed name ("G" becomes "g") and lists direct members that
// have entries. "missing" is skipped and logged, while "g2" appears because its entry was added
// after the membership.
TEST_F(AddressBookTest, GetContactsListsDirectMembersInKeyOrder) {
  book_.AddContacts(ListOf({Person(L"b", L"B"), Person(L"a", L"A"), Group(L"g", L"G")}));
  book_.AddContact2Group(L"g", L"b");
  book_.AddContact2Group(L"g", L"missing");
  book_.AddContact2Group(L"g", L"g2");
  book_.AddContacts(ListOf({Group(L"g2", L"G2")}));
  EXPECT_EQ(Names(book_.GetContacts(L"G")), L"B;G2;");
  EXPECT_EQ(Names(book_.GetContacts(L"/")), L"A;B;G;G2;");
  EXPECT_TRUE(book_.GetContacts(L"nope").data_.empty());
  const std::string log = LogText();
  EXPECT_NE(log.find("Contact not found: id<missing> "), std::string::npos);
  EXPECT_NE(log.find("Group not found: groupID<nope> "), std::string::npos);
  EXPECT_NE(log.find("contacts_<[4]((a, id<a> isGroup<false> name<A> "), std::string::npos);
}

// The table is A = {x, B}, B = {y, A}, C = {q, ghost}, ghost = {p}. The result is deduplicated and
// in key order. In the first case A is expanded, then B, and the return to A is logged as already
// processed, giving X;Y. C yields only Q: ghost has no contact entry, so its own members are never
// reached.
TEST_F(AddressBookTest, ExpandListResolvesGroupsOnceInKeyOrder) {
  book_.AddContacts(
      ListOf({Person(L"x", L"X"), Person(L"y", L"Y"), Person(L"p", L"P"), Person(L"q", L"Q"),
              Group(L"A", L"GA"), Group(L"B", L"GB"), Group(L"C", L"GC"), Group(L"E", L"GE")}));
  book_.AddContact2Group(L"A", L"x");
  book_.AddContact2Group(L"A", L"B");
  book_.AddContact2Group(L"B", L"y");
  book_.AddContact2Group(L"B", L"A");
  book_.AddContact2Group(L"C", L"q");
  book_.AddContact2Group(L"C", L"ghost"); // no contact entry, though it has members
  book_.AddContact2Group(L"ghost", L"p");

  const struct {
    CContactsList input;
    const wchar_t* names;
  } cases[] = {
      {ListOf({Group(L"A", L"")}), L"X;Y;"}, // a cycle A -> B -> A
      {ListOf({Person(L"p", L""), Person(L"p", L""), Person(L"q", L"")}), L"P;Q;"},
      {ListOf({Person(L"Q", L"typed name"), Group(L"a", L"")}), L"Q;X;Y;"}, // key forms
      {ListOf({Group(L"C", L""), Group(L"A", L""), Group(L"B", L"")}), L"Q;X;Y;"},
      {ListOf({Group(L"E", L"")}), L""}, // E has no member set
      // Gone from the book (or never in it): kept as the list holds it.
      {ListOf({Person(L"nobody", L"N", L"0412 000 000")}), L"N;"},
      {ListOf({Person(L"y", L""), Group(L"gone", L"Gone"), Person(L"nobody", L"N"),
               Person(L"x", L"")}),
       L"Gone;N;X;Y;"},
      {ListOf({Person(L"x", L""), Group(L"A", L""), Person(L"y", L"")}), L"X;Y;"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Names(book_.ExpandList(c.input)), c.names);

  const std::string log = LogText();
  for (const char* text : {"Group already processed: groupID<a> ", "Group not found: groupID<e> ",
                           "Recipient not in the book, taken as it is: contact<id<nobody> ",
                           "Contact not found: id<ghost> ", "Processing group<[2](b, x)> "})
    EXPECT_NE(log.find(text), std::string::npos) << text;
}

// A recipient found in the book is taken from the table, so the stored name and number win over
// the typed ones. The result carries no file name.
TEST_F(AddressBookTest, ExpandListResultUsesTheTableNotTheInput) {
  book_.AddContacts(ListOf({Person(L"p", L"Stored", L"0400 111 222")}));
  const CContactsList result = book_.ExpandList(ListOf({Person(L"P", L"Typed", L"999")}));
  ASSERT_EQ(result.data_.size(), 1u);
  EXPECT_EQ(result.data_[0].name_, L"Stored");
  EXPECT_EQ(result.data_[0].mobileNumber_, L"0400 111 222");
  EXPECT_TRUE(result.fileName_.empty());
}

// The test builds a ring g0 -> g1 -> ... -> g99999 -> g0 with a leaf on the last group. Expansion
// must walk all 100,000 groups, stop at the cycle and return only Leaf. The log level is raised
// first to keep the run fast.
TEST_F(AddressBookTest, DeepNestingAndLongCyclesDoNotExhaustTheStack) {
  AMX::Logger::GetLoggingSystem().logger_.set_level(
      mlog::lvl_info); // 200,000 DEBUG lines otherwise
  const int depth = 100000;
  CContactsList groups;
  for (int i = 0; i < depth; ++i) {
    groups.data_.push_back(Group(L"g" + std::to_wstring(i), L"G"));
    book_.AddContact2Group(L"g" + std::to_wstring(i), L"g" + std::to_wstring((i + 1) % depth));
  }
  book_.AddContacts(groups);
  book_.AddContacts(ListOf({Person(L"leaf", L"Leaf")}));
  book_.AddContact2Group(L"g" + std::to_wstring(depth - 1), L"leaf");
  EXPECT_EQ(Names(book_.ExpandList(ListOf({Group(L"g0", L"")}))), L"Leaf;");
}

TEST_F(AddressBookTest, GetContactAndFindContactByMobileAnswerMissesWithEmptyContacts) {
  book_.AddContacts(ListOf({Person(L"b", L"B", L"+61 412 000 111"),
                            Person(L"a", L"A", L"0412 000 111"), Person(L"c", L"C", L"0400 ABC")}));
  // Lookup keys the argument, so "A" finds contact "a".
  EXPECT_EQ(book_.GetContact(L"A").name_, L"A");
  const CContact& miss = book_.GetContact(L"zz");
  EXPECT_TRUE(miss.name_.empty() && miss.mobileNumber_.empty());
  // Every miss returns the same empty contact object, which is why the two addresses match.
  EXPECT_EQ(&book_.GetContact(L"yy"), &miss);

  const struct {
    const wchar_t* text;
    const wchar_t* name;
  } cases[] = {
      {L"000 111", L"A"}, // first in key order of the two that end so
      {L"+61 412 000 111", L"B"},
      {L"412000111", L""}, // spaces count
      {L"abc", L"C"},      // A-Z without case
      {L"", L"A"},         // every text ends with the empty text
      {L"9", L""},
  };
  // FindContactByMobile matches the end of the stored number, ignoring case, with spaces
  // significant. When two contacts match, the first in key order wins.
  for (const auto& c : cases)
    EXPECT_EQ(book_.FindContactByMobile(c.text).name_, c.name) << c.text;
}

class ContactOperationsTest : public AddressBookTest {
protected:
  // The own list shadows book entry wab1 with a different name, and group team has only wab2, so
  // tests can see which source wins.
  void SetUp() override {
    AddressBookTest::SetUp();
    own_.fileName_ = Wide(root_ / "Contacts.dat");
    own_.data_ = {Person(L"own-1", L"Own One"), Person(L"wab1", L"Own Shadow")};
    book_.entries_ = {Person(L"wab1", L"Book One"), Person(L"wab2", L"Book Two"),
                      Group(L"team", L"Team")};
    book_.members_ = {{L"team", L"wab2"}};
  }

  // The file is read back so the test checks what was written, not only what is in memory.
  CContactsList Saved() const {
    CContactsList saved;
    saved.Load(own_.fileName_);
    return saved;
  }

  CContactsList own_;
};

// The three calls below reload the book three times in total. Own contacts take precedence over
// book entries with the same key.
TEST_F(ContactOperationsTest, ListsCombineOwnContactsAndTheBookAsTheApplicationNeeds) {
  CContactsList out;
  AMX_Sendora::LoadFullAddressBook(own_, book_);
  EXPECT_EQ(book_.GetContact(L"wab1").name_, L"Own Shadow"); // own replaces the entry
  EXPECT_EQ(book_.GetContact(L"own1").name_, L"Own One");
  EXPECT_EQ(Names(book_.ExpandList(ListOf({Group(L"team", L"")}))), L"Book Two;");

  AMX_Sendora::GetListOfContacts(book_, out);
  EXPECT_EQ(Names(out), L"Team;Book One;Book Two;"); // own keys stay in "/" but have no entry

  AMX_Sendora::GetFullListOfContacts(own_, book_, out);
  EXPECT_EQ(Names(out), L"Own One;Own Shadow;Team;Book One;Book Two;");
  EXPECT_EQ(book_.reloads_, 3);
}

TEST_F(ContactOperationsTest, SaveContactReplacesByKeyOrAppendsAndWritesTheFile) {
  CContact renamed = Person(L"OWN 1", L"Renamed");
  // "OWN 1" keys to own1, the same key as own-1, so the entry is replaced in place. Its id_ keeps
  // the typed form.
  AMX_Sendora::SaveContact(own_, renamed);
  EXPECT_EQ(Names(own_), L"Renamed;Own Shadow;");
  EXPECT_EQ(own_.data_[0].id_, L"OWN 1");

  // The number "12" makes the contact invalid: the failure is logged, but the contact is still
  // appended and saved.
  AMX_Sendora::SaveContact(own_, Person(L"new", L"", L"12")); // invalid, stored all the same
  EXPECT_EQ(Names(Saved()), L"Renamed;Own Shadow;;");
  const std::string log = LogText();
  EXPECT_NE(log.find("Replacing: c<id<own-1> "), std::string::npos);
  EXPECT_NE(log.find("Contact is not valid: contact<id<new> "), std::string::npos);
  EXPECT_NE(log.find("Adding: contact<id<OWN 1> "), std::string::npos);
}

TEST_F(ContactOperationsTest, DeleteContactRemovesByIndexAndAlwaysWrites) {
  // The file is removed before the out-of-range delete. Reading it back then proves it is written
  // again even when the index is rejected and logged.
  AMX_Sendora::DeleteContact(own_, 0);
  EXPECT_EQ(Names(own_), L"Own Shadow;");
  EXPECT_EQ(Names(Saved()), L"Own Shadow;");
  std::filesystem::remove(root_ / "Contacts.dat");
  AMX_Sendora::DeleteContact(own_, 1);
  EXPECT_EQ(Names(Saved()), L"Own Shadow;");
  EXPECT_NE(LogText().find("Index out of range: n<1> "), std::string::npos);
}

TEST_F(ContactOperationsTest, FailedWriteKeepsTheChangeInMemory) {
  // A directory at the file's path makes the write fail. The exception is thrown only after the
  // list in memory has changed.
  std::filesystem::create_directory(root_ / "Contacts.dat");
  EXPECT_THROW(AMX_Sendora::SaveContact(own_, Person(L"x", L"X")), CAMXException);
  EXPECT_EQ(Names(own_), L"Own One;Own Shadow;X;");
  EXPECT_THROW(AMX_Sendora::DeleteContact(own_, 0), CAMXException);
  EXPECT_EQ(Names(own_), L"Own Shadow;X;");
}

} // namespace
