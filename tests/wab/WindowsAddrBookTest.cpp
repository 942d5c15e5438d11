/*
 * Tests the vCard parser and the card-folder address book built on it. ParseVCards turns bytes
 * into entries with names, numbers, mail addresses, group members and identifiers, and drops
 * broken cards. CWAB reads a single file or a folder tree of card files into contacts and groups,
 * reloads after changes, expands groups, and stamps its sources so readers can tell when to
 * reload. The WABTest fixture copies card fixtures into the temporary folder that StoreTestEnv
 * provides, and the tests then check the book and its log.
 */
#include "StoreTestEnv.h"

#include "records/WindowsAddrBook.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

namespace fs = std::filesystem;
using AMX_Sendora::CVCardEntry;
using AMX_Sendora::ParseVCards;

namespace {

// Book compares names to kFixtures[3] by pointer, so only this array element, the broken-entries
// file, goes into the subfolder.
const char* const kFixtures[] = {"vcard-v3-people.vcf", "vcard-v21-quoted-printable.vcf",
                                 "vcard-v4-groups.vcf", "vcard-broken-entries.vcf"};

// The body must end with its own CRLF, since this adds only the BEGIN and END lines.
std::string Card(const std::string& body) {
  return "BEGIN:VCARD\r\n" + body + "END:VCARD\r\n";
}

// When no entry comes back, a default entry is returned, so the caller's checks fail instead of
// reading past an empty vector.
CVCardEntry One(const std::string& bytes) {
  const std::vector<CVCardEntry> entries = ParseVCards(bytes, L"test");
  EXPECT_EQ(entries.size(), 1u);
  return entries.empty() ? CVCardEntry() : entries[0];
}

// Each name is followed by ";" in list order, so one string comparison checks both the members and
// their order.
std::wstring Names(const CContactsList& list) {
  std::wstring names;
  for (const CContact& c : list.data_)
    names += c.name_ + L";";
  return names;
}

// Only a TEL whose type includes cell fills mobile, and the first EMAIL wins. Escapes are undone.
// A folded line loses its one leading space or tab, so "Long", "  name" and "\tgoes on" give "Long
// namegoes on". Quoted-printable soft breaks are joined, LF-only and CR-only line ends are read,
// and bytes that are not valid UTF-8 become U+FFFD, one for each byte of the three-byte run in the
// last row.
TEST(VCardParse, FieldsFromEveryVersionAndEncoding) {
  const struct {
    std::string card;
    const wchar_t* name;
    const wchar_t* mobile;
    const wchar_t* email;
  } cases[] = {
      {Card("VERSION:3.0\r\nFN:Ann\r\nTEL;TYPE=WORK:02 1\r\nTEL;TYPE=CELL,VOICE:0412 345 678\r\n"),
       L"Ann", L"0412 345 678", L""},
      {Card("VERSION:3.0\r\nFN:A\r\nTEL;TYPE=voice;TYPE=cell:0412\r\n"), L"A", L"0412", L""},
      {Card("VERSION:3.0\r\nFN:A\r\nTEL;TYPE=\"CELL\":0413\r\n"), L"A", L"0413", L""},
      {Card("VERSION:2.1\r\nFN:A\r\nTEL;PREF;CELL:0414\r\n"), L"A", L"0414", L""},
      {Card("VERSION:4.0\r\nFN:A\r\nTEL;VALUE=uri;TYPE=\"cell,text\":tel:+61-4\r\n"), L"A",
       L"+61-4", L""},
      {Card("VERSION:3.0\r\nFN:A\r\nitem1.TEL;type=CELL:0415\r\nitem1.X-ABLabel:mobile\r\n"), L"A",
       L"0415", L""},
      {Card("VERSION:3.0\r\nFN:A\r\nTEL;TYPE=HOME:0416\r\n"), L"A", L"", L""},
      {Card("VERSION:3.0\r\nFN:Smith\\, Ann\\; Dr\\\\\r\nEMAIL:x@y.org\r\nEMAIL:z@y.org\r\n"),
       L"Smith, Ann; Dr\\", L"", L"x@y.org"},
      {Card("VERSION:3.0\r\nFN:Long\r\n  name\r\n\tgoes on\r\n"), L"Long namegoes on", L"", L""},
      {Card("VERSION:2.1\r\nFN;ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8:=C3=A9t=\r\n=C3=A9\r\n"),
       L"\u00e9t\u00e9", L"", L""},
      {Card("VERSION:2.1\r\nFN;QUOTED-PRINTABLE:a=3Db=\r\n"), L"a=b", L"", L""},
      {Card("VERSION:2.1\r\nFN;CHARSET=ISO-8859-1:Ren\xe9\x65\r\n"), L"Ren\u00e9e", L"", L""},
      {"BEGIN:VCARD\nFN:Lf only\nEND:VCARD\n", L"Lf only", L"", L""},
      {"BEGIN:VCARD\rFN:Cr only\rEND:VCARD", L"Cr only", L"", L""},
      {Card("FN:\xF0\x9F\x98\x80 \xE2\x82\xAC\r\n"), L"\U0001F600 \u20ac", L"", L""},
      {Card("FN:bad \xff\xc3\x28 \xed\xa0\x80!\r\n"), L"bad \uFFFD\uFFFD( \uFFFD\uFFFD\uFFFD!", L"",
       L""},
  };
  // Every row must also come out as a person, not a group.
  for (const auto& c : cases) {
    const CVCardEntry entry = One(c.card);
    EXPECT_EQ(entry.name, c.name) << c.card;
    EXPECT_EQ(entry.mobile, c.mobile) << c.card;
    EXPECT_EQ(entry.email, c.email) << c.card;
    EXPECT_FALSE(entry.isGroup) << c.card;
  }
}

// Both group spellings are read. A "urn:uuid:" prefix is dropped whatever its case, while the rest
// keeps its case, and other member URIs such as mailto stay whole.
TEST(VCardParse, GroupsAndMembersOfBothForms) {
  CVCardEntry group =
      One(Card("VERSION:4.0\r\nKIND:group\r\nUID:urn:uuid:G-1\r\nFN:Team\r\n"
               "MEMBER:urn:uuid:A-1\r\nMEMBER:URN:UUID:b-2\r\nMEMBER:mailto:c@x.org\r\n"));
  EXPECT_TRUE(group.isGroup);
  EXPECT_EQ(group.uid, L"G-1");
  EXPECT_EQ(group.members, (std::vector<std::wstring>{L"A-1", L"b-2", L"mailto:c@x.org"}));

  group = One(Card("VERSION:3.0\r\nX-ADDRESSBOOKSERVER-KIND:group\r\nUID:g2\r\nFN:Club\r\n"
                   "X-ADDRESSBOOKSERVER-MEMBER:urn:uuid:a-1\r\n"));
  EXPECT_TRUE(group.isGroup);
  EXPECT_EQ(group.members, std::vector<std::wstring>{L"a-1"});
  EXPECT_FALSE(One(Card("KIND:individual\r\nFN:x\r\n")).isGroup);
}

// Without a UID the identifier is "nouid-" plus 16 more characters, 22 in all. Refolding the name
// and adding REV must leave it unchanged, while another mobile number must change it.
TEST(VCardParse, CardsWithoutUIDGetAStableIdentifierFromTheirContent) {
  const CVCardEntry a = One(Card("VERSION:3.0\r\nFN:Gina\r\nTEL;TYPE=CELL:0412 555 002\r\n"));
  const CVCardEntry refolded =
      One(Card("VERSION:3.0\r\nFN:Gi\r\n na\r\nREV:2024-01-01\r\nTEL;TYPE=CELL:0412 555 002\r\n"));
  const CVCardEntry other = One(Card("VERSION:3.0\r\nFN:Gina\r\nTEL;TYPE=CELL:0412 555 003\r\n"));
  EXPECT_TRUE(a.uidDerived);
  EXPECT_EQ(a.uid.rfind(L"nouid-", 0), 0u);
  EXPECT_EQ(a.uid.size(), 22u);
  EXPECT_EQ(a.uid, refolded.uid);
  EXPECT_NE(a.uid, other.uid);
  EXPECT_FALSE(One(Card("UID:x\r\nFN:y\r\n")).uidDerived);
}

// The fixture's good cards survive in file order, and the bad ones are skipped.
TEST(VCardParse, BrokenCardsAreSkippedTheOthersKept) {
  const std::string bytes =
      StoreTestEnv::ReadBytes(StoreTestEnv::Fixture("vcard-broken-entries.vcf"));
  const std::vector<CVCardEntry> entries = ParseVCards(bytes, L"broken");
  std::wstring names;
  for (const CVCardEntry& e : entries)
    names += e.name + L";";
  EXPECT_EQ(names, L"Gina Nouid;Hal \uFFFD\uFFFD( \uFFFD\uFFFD\uFFFD;Ida;");
  // Lines outside cards and a stray END are ignored.
  EXPECT_EQ(ParseVCards("garbage\r\nEND:VCARD\r\n" + Card("FN:ok\r\n"), L"x").size(), 1u);
}

// Each input must finish without a hang. A 20 MiB name comes back whole, 100000 nested AGENT cards
// with no END give no entry, and neither do 5 MiB of semicolons with no colon or 1 MiB of NUL
// bytes.
TEST(VCardParse, HostileInputEndsQuickly) {
  const std::string longName(20 << 20, 'n');
  EXPECT_EQ(One(Card("FN:" + longName + "\r\n")).name.size(), longName.size());

  std::string softBreaks = "BEGIN:VCARD\r\nFN;ENCODING=QUOTED-PRINTABLE:";
  for (int i = 0; i < 200000; ++i)
    softBreaks += "a=\r\n";
  // The 200000 soft breaks join to one "a" each plus the final "b": 200001 characters.
  EXPECT_EQ(One(softBreaks + "b\r\nEND:VCARD\r\n").name.size(), 200001u);

  std::string agents = "BEGIN:VCARD\r\nFN:Outer\r\n";
  for (int i = 0; i < 100000; ++i)
    agents += "AGENT:\r\nBEGIN:VCARD\r\n";
  EXPECT_TRUE(ParseVCards(agents, L"x").empty());

  std::string noColon(5 << 20, ';');
  EXPECT_TRUE(ParseVCards(Card(noColon + "\r\n"), L"x").empty());
  EXPECT_TRUE(ParseVCards(std::string(1 << 20, '\0'), L"x").empty());
}

class WABTest : public StoreTestEnv {
protected:
  // The broken file sits in sub and an XML file sits beside the cards, so the book must read
  // subfolders and skip files that are not cards.
  fs::path Book(const fs::path& folder) {
    fs::create_directories(folder / "sub");
    for (const char* name : kFixtures)
      fs::copy_file(Fixture(name), folder / (name == kFixtures[3] ? fs::path("sub") / name : name));
    fs::copy_file(Fixture("contacts-two-v7.xml"), folder / "not-a-card.xml");
    return folder;
  }
};

// The book's 11 contacts come from three files, including the one in sub.
TEST_F(WABTest, ReadsAFolderOfCardsIntoTheBook) {
  // The first argument is the text a group gets as its mobile number, as the check on the team
  // group below shows.
  CWAB wab(L"<Gruppe>", Wide(Book(root_ / "book")));
  ASSERT_TRUE(wab.Reload());
  CContactsList all = wab.GetContacts(L"/");
  all.SortByShortName();
  EXPECT_EQ(Names(all), L"Ann Smith;Bob, the Builder; Esq.;Club;Eve;Frank;Gina Nouid;"
                        L"Hal \uFFFD\uFFFD( \uFFFD\uFFFD\uFFFD;Ida;J\u00fcrgen M\u00fcller;"
                        L"Ren\u00e9e;Team;");

  // Looking up the hyphenated UUID finds the contact, whose stored id has the hyphens removed.
  const CContact& ann = wab.GetContact(L"3b9e2a10-7c41-4d2e-9f00-aa11bb22cc01");
  EXPECT_EQ(ann.id_, L"3b9e2a107c414d2e9f00aa11bb22cc01");
  EXPECT_EQ(ann.mobileNumber_, L"0412 345 678");
  EXPECT_EQ(ann.email_, L"ann@example.com");
  EXPECT_EQ(wab.GetContact(L"3b9e2a10-7c41-4d2e-9f00-aa11bb22cc02").mobileNumber_,
            L"+61 412 000 222");
  EXPECT_EQ(wab.GetContact(L"legacy-21").email_, L"juergen@example.de");

  const CContact& team = wab.GetContact(L"6f1c2d3e-0000-4000-8000-0000000000f1");
  EXPECT_TRUE(team.isGroup_);
  EXPECT_EQ(team.mobileNumber_, L"<Gruppe>");
  EXPECT_EQ(wab.Groups().at(team.id_).size(), 3u);
  // Club comes last because it is itself a group member of Team.
  EXPECT_EQ(Names(wab.GetContacts(team.id_)), L"Eve;Frank;Club;");
  // Team -> Club -> Team is a cycle; Club also reaches a card of another file.
  CContactsList teamOnly;
  teamOnly.data_.push_back(team);
  // Team leads to Club and back to Team, and the expansion still ends. Both groups drop out,
  // leaving only people, one of them a card from another file.
  EXPECT_EQ(Names(wab.ExpandList(teamOnly)), L"Ann Smith;Eve;Frank;");

  const std::string log = LogText();
  EXPECT_NE(log.find("Broken vCard entry skipped: "), std::string::npos);
  EXPECT_NE(log.find("No UID, identifier derived from the card: "), std::string::npos);
  EXPECT_NE(log.find("addrBookEntry<id<3b9e2a107c414d2e9f00aa11bb22cc03> "), std::string::npos);
}

TEST_F(WABTest, LocationFromTheEnvironmentOrTheDataFolder) {
  // The default folder is data/sendora/addressbook under the test root; while it is missing,
  // Reload succeeds with an empty book.
  EXPECT_EQ(CWAB::DefaultLocation(), Wide(root_ / "data" / "sendora" / "addressbook"));
  CWAB wab;
  EXPECT_TRUE(wab.Reload());
  EXPECT_TRUE(wab.Contacts().empty());

  fs::create_directories(root_ / "data" / "sendora" / "addressbook");
  // The upper-case .VCF extension is still read as a card file.
  fs::copy_file(Fixture("vcard-v3-people.vcf"),
                root_ / "data" / "sendora" / "addressbook" / "a.VCF");
  EXPECT_TRUE(wab.Reload());
  EXPECT_EQ(wab.Contacts().size(), 2u);

  ::setenv("SENDORA_ADDRESSBOOK", Fixture("vcard-v4-groups.vcf").c_str(), 1);
  EXPECT_EQ(wab.GetLocation(), Wide(Fixture("vcard-v4-groups.vcf")));
  EXPECT_TRUE(wab.Reload());
  EXPECT_EQ(wab.Contacts().size(), 4u);
  // A lookup with the "urn:uuid:" prefix finds nothing, while the bare id finds the group, whose
  // number is the default "<Group>".
  EXPECT_EQ(wab.GetContact(L"urn:uuid:6f1c2d3e-0000-4000-8000-0000000000f2").name_, L"");
  EXPECT_EQ(wab.GetContact(L"6f1c2d3e-0000-4000-8000-0000000000f2").mobileNumber_, L"<Group>");
}

TEST_F(WABTest, ReloadForgetsRemovedCardsButKeepsGroups) {
  const fs::path folder = Book(root_ / "book");
  CWAB wab(L"<Group>", Wide(folder));
  ASSERT_TRUE(wab.Reload());
  // Removing the groups file drops its four cards, leaving 7 of 11, while the group ids stay in
  // Groups with no members left to resolve.
  fs::remove(folder / "vcard-v4-groups.vcf");
  EXPECT_TRUE(wab.Reload());
  EXPECT_EQ(wab.GetContact(L"6f1c2d3e-0000-4000-8000-00000000000a").name_, L"");
  EXPECT_EQ(wab.Contacts().size(), 7u);
  // This is the group's id with its hyphens removed, split over two literals.
  EXPECT_EQ(wab.Groups().count(L"6f1c2d3e000040008000"
                               L"0000000000f1"),
            1u);
  EXPECT_TRUE(wab.GetContacts(L"6f1c2d3e-0000-4000-8000-0000000000f1").data_.empty());
}

// The recipients field reads the book again only when its stamp changed.
TEST_F(WABTest, TheSourceStampChangesWithTheCardFiles) {
  const fs::path folder = Book(root_ / "book");
  CWAB wab(L"<Group>", Wide(folder));
  // Two calls with nothing changed must agree, and a non-card file in a new subfolder must not
  // change the stamp.
  const std::wstring before = wab.SourceStamp();
  EXPECT_EQ(before, wab.SourceStamp());
  fs::create_directories(folder / "more");
  fs::copy_file(Fixture("contacts-two-v7.xml"), folder / "more" / "not-a-card.txt");
  EXPECT_EQ(before, wab.SourceStamp()) << "no card file";
  const struct {
    const char* what;
    std::function<void()> change;
  } changes[] = {
      {"a card file added", [&] { WriteBytes(folder / "more" / "x.vcf", "BEGIN:VCARD\r\n"); }},
      {"a card file grown",
       [&] { WriteBytes(folder / "more" / "x.vcf", "BEGIN:VCARD\r\nFN:X\r\nEND:VCARD\r\n"); }},
      {"a card file removed", [&] { fs::remove(folder / "vcard-v4-groups.vcf"); }},
  };
  // Each change is compared with the stamp from just before it, so every step, not only the first,
  // must move the stamp.
  std::wstring last = before;
  for (const auto& c : changes) {
    c.change();
    const std::wstring now = wab.SourceStamp();
    EXPECT_NE(last, now) << c.what;
    last = now;
  }
  // A single card file gets a non-empty stamp, and a location that does not exist gets an empty
  // one.
  CWAB single(L"<Group>", Wide(folder / "more" / "x.vcf"));
  EXPECT_FALSE(single.SourceStamp().empty());
  CWAB missing(L"<Group>", Wide(root_ / "nowhere"));
  EXPECT_TRUE(missing.SourceStamp().empty());
}

// A FIFO named like a card fails the reload when it is the book's location, but inside a folder it
// is skipped, and the 11 contacts from regular files remain.
TEST_F(WABTest, UnreadableFilesFailTheReloadButKeepTheRest) {
  const fs::path folder = Book(root_ / "book");
  ::mkfifo((folder / "pipe.vcf").c_str(), 0600);
  CWAB file(L"<Group>", Wide(folder / "pipe.vcf"));
  EXPECT_FALSE(file.Reload());
  CWAB wab(L"<Group>", Wide(folder));
  EXPECT_TRUE(wab.Reload()); // the pipe is no regular file: not part of the book
  EXPECT_EQ(wab.Contacts().size(), 11u);
}

} // namespace
