// Our archive reader against the archive library's reader: every fixture,
// a table of hand-made variants of the files, and what the writer writes.
#include "ReadersAgree.h"
#include "StoreTestEnv.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

namespace {

using readers_agree::CompareContacts;
using readers_agree::CompareMessages;

// True only when prefix sits at position 0, because rfind starting from 0 can match nowhere else,
// so the search never scans the rest of the text.
bool StartsWith(const std::string& text, const char* prefix) {
  return text.rfind(prefix, 0) == 0;
}

// Collects the names in the test data folder that start with "messages-" or "contacts-". Directory
// order is unspecified, so the order of the generated tests may differ between machines, but each
// name still gets exactly one test.
std::vector<std::string> ArchiveFixtures() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(SENDORA_TEST_DATA)) {
    const std::string name = entry.path().filename().string();
    if (StartsWith(name, "messages-") || StartsWith(name, "contacts-"))
      names.push_back(name);
  }
  return names;
}

// One test per file name from ArchiveFixtures; StoreTestEnv supplies Fixture and ReadBytes.
class ReadersOnFixtures : public StoreTestEnv, public testing::WithParamInterface<std::string> {};

// Every fixture is read both as a message store and as a contacts list, whatever its prefix, so a
// file of one kind also checks that both readers fail alike on it as the other kind. An empty wide
// string from a Compare call means the two readers agreed.
TEST_P(ReadersOnFixtures, AgreeAsMessagesAndAsContacts) {
  const std::string bytes = ReadBytes(Fixture(GetParam().c_str()));
  EXPECT_EQ(CompareMessages(bytes), L"");
  EXPECT_EQ(CompareContacts(bytes), L"");
  // Five NUL bytes after the document check that both readers treat bytes past the root the same
  // way.
  std::string padded = bytes;
  padded.append(5, '\0');
  EXPECT_EQ(CompareMessages(padded), L"");
  EXPECT_EQ(CompareContacts(padded), L"");
}

// Builds test names from file names, turning every character that is not a letter or digit into an
// underscore, since test names may hold only those; e.g. "messages-three-v18.xml" becomes
// "messages_three_v18_xml".
INSTANTIATE_TEST_SUITE_P(TestData, ReadersOnFixtures, testing::ValuesIn(ArchiveFixtures()),
                         [](const testing::TestParamInfo<std::string>& info) {
                           std::string name = info.param;
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c)))
                               c = '_';
                           return name;
                         });

// One change to a file that loads: the first occurrence of from becomes to.
struct Variant {
  // Label for the case, printed by PrintTo and in every failure message.
  const char* what;
  // Text searched for in the fixture; only its first occurrence is replaced, and a from that does
  // not occur fails the test.
  const char* from;
  // Replacement for the first occurrence of from.
  const char* to;
  // Expected outcome of our store's LoadXml for message variants; for contact variants the flag is
  // not checked, only that the readers agree.
  bool loads; // by both readers
};

// Lets gtest print a variant by its label instead of dumping the struct's bytes.
void PrintTo(const Variant& v, std::ostream* os) {
  *os << v.what;
}

// Works on a copy of the text. When from is missing it records a non-fatal failure and returns the
// text unchanged, so the readers still run on it.
std::string Apply(std::string text, const Variant& v) {
  const std::size_t at = text.find(v.from);
  if (at == std::string::npos)
    ADD_FAILURE() << v.what << ": no " << v.from;
  else
    text.replace(at, std::strlen(v.from), v.to);
  return text;
}

// Each row changes messages-three-v18.xml once, and its label names the reading rule it probes.
// Both readers must agree on every row, and loads says whether our store's LoadXml must accept the
// result.
const Variant kMessageVariants[] = {
    {"as written", "", "", true},
    {"library version 3 has no item_version", "version=\"18\"", "version=\"3\"", false},
    {"library version wraps at 16 bits", "version=\"18\"", "version=\"65554\"", true},
    {"signature may be cut short", "serialization::archive", "serial", true},
    {"foreign signature", "serialization::archive", "serialization::other", false},
    {"envelope attributes swapped", "signature=\"serialization::archive\" version=\"18\"",
     "version=\"18\" signature=\"serialization::archive\"", true},
    {"declaration of another XML version", "version=\"1.0\"", "version=\"1.1\"", false},
    {"start tag names are not compared", "<text>Hello", "<txt>Hello", true},
    {"end tag names are", "</text>", "</txt>", false},
    {"the root's end tag name is not", "</messages>", "</other>", true},
    {"nothing after the root is read", "</boost_serialization>", "garbage <", true},
    {"cut after the root", "\n</boost_serialization>", "", true},
    {"the envelope's end tag ends the root", "</messages>", "", true},
    {"cut in the last message",
     "<later>1</later>\n\t\t</item>\n\t</data>\n</messages>\n</boost_serialization>\n",
     "<later>1</la", false},
    {"first object without version takes the envelope's",
     "<messages class_id=\"0\" tracking_level=\"0\" version=\"0\">", "<messages>", false},
    {"a later version attribute wins", "tracking_level=\"0\" version=\"0\">\n\t\t<count>",
     "tracking_level=\"0\" version=\"0\" version=\"1\">\n\t\t<count>", false},
    {"class version from the future", "<item class_id=\"2\" tracking_level=\"0\" version=\"0\">",
     "<item class_id=\"2\" tracking_level=\"0\" version=\"2\">", false},
    {"unknown attribute", "<messages class_id=\"0\"", "<messages lang=\"en\" class_id=\"0\"",
     false},
    {"class_name attribute", "<messages class_id=\"0\"",
     "<messages class_name=\"a&lt;b\" class_id=\"0\"", true},
    {"class_id with sign", "class_id=\"0\"", "class_id=\"-7\"", true},
    {"white space around =", "tracking_level=\"0\"", "tracking_level = \"0\"", true},
    {"white space inside a tag", "<count>3</count>", "<count >3</count >", true},
    {"white space before a number", "<count>3</count>", "<count> 3</count>", false},
    {"white space after a number", "<count>3</count>", "<count>3 </count>", true},
    {"count with plus sign", "<count>3</count>", "<count>+3</count>", true},
    {"negative count wraps", "<count>3</count>", "<count>-1</count>", false},
    {"count beyond 64 bits", "<count>3</count>", "<count>18446744073709551616</count>", false},
    {"count too small", "<count>3</count>", "<count>2</count>", false},
    {"negative item_version wraps", "<item_version>0</item_version>",
     "<item_version>-4294967295</item_version>", true},
    {"bool of two", "<reply>1</reply>", "<reply>2</reply>", false},
    {"bool minus zero", "<reply>1</reply>", "<reply>-0</reply>", true},
    {"bool with leading zeros", "<reply>1</reply>", "<reply>0001</reply>", true},
    {"type beyond int", "<type>0</type>", "<type>2147483648</type>", false},
    {"type at int's minimum", "<type>0</type>", "<type>-2147483648</type>", true},
    {"empty number", "<type>0</type>", "<type></type>", false},
    {"hex number", "<type>0</type>", "<type>0x1</type>", false},
    {"numeric references", "Draft text", "&#68;raft &#x1F600;&#xd83d;", true},
    {"reference beyond 32 bits", "Draft text", "&#4294967296;", false},
    {"unknown entity", "Draft text", "&nbsp;", false},
    {"bare ampersand", "Draft text", "a & b", false},
    {"named entities", "Draft text", "&quot;&apos;&gt;&lt;&amp;", true},
    {"greater-than in text", "Draft text", "a > b", true},
    {"four byte form", "Draft text", "\xF0\x9F\x98\x80", true},
    {"surrogates as two sequences", "Draft text", "\xED\xA0\xBD\xED\xB8\x80", true},
    {"lone surrogate", "Draft text", "\xED\xA0\xBDx", true},
    {"stray continuation byte", "Draft text", "\x80\xBF", true},
    {"lead byte swallows the tag", "Draft text</text>", "Draft text\xE2</text>", false},
    {"overlong less-than is markup", "Draft text</text>", "Draft text\xC0\xBC/text>", true},
    {"overlong letter in an end tag", "</text>", "</t\xC1\xA5xt>", true},
    {"letter beyond ASCII in a start tag", "<text>Hello", "<t\xC3\xA9xt>Hello", true},
    {"five byte form for a start tag's first letter", "<count>", "<\xF9" "count>", false},
    {"symbol in a start tag", "<text>Hello", "<t\xE2\x82\xACxt>Hello", false},
    {"text between tags", "<text>Hello", "x<text>Hello", false},
    {"tracked message list", "<messages class_id=\"0\" tracking_level=\"0\"",
     "<messages class_id=\"0\" object_id=\"_0\" tracking_level=\"1\"", true},
    {"object_id_reference attribute", "<messages class_id=\"0\"",
     "<messages object_id_reference=\"_5\" class_id=\"0\"", true},
};

// One test per row of kMessageVariants.
class ReadersOnMessageVariants : public StoreTestEnv,
                                 public testing::WithParamInterface<Variant> {};

// Checks first that the two readers agree. Then our store's own LoadXml, given readers_agree::kNow
// as the current time, decides whether the file loaded: a thrown CAMXException counts as not
// loaded, and any other exception escapes and fails the test.
TEST_P(ReadersOnMessageVariants, Agree) {
  const std::string bytes = Apply(ReadBytes(Fixture("messages-three-v18.xml")), GetParam());
  EXPECT_EQ(CompareMessages(bytes), L"") << GetParam().what;
  CSMSMessageList store;
  // Starts true so that only a CAMXException can turn it false.
  bool loaded = true;
  try {
    store.LoadXml(bytes, readers_agree::kNow);
  } catch (const CAMXException&) {
    loaded = false;
  }
  EXPECT_EQ(loaded, GetParam().loads) << GetParam().what;
}

// No name generator is given, so tests are named by row index; PrintTo shows each row's label
// beside it.
INSTANTIATE_TEST_SUITE_P(Table, ReadersOnMessageVariants, testing::ValuesIn(kMessageVariants));

// Each row changes contacts-two-v18.xml once. Only agreement of the two readers is tested here, so
// loads records the expected outcome without being checked.
const Variant kContactVariants[] = {
    {"as written", "", "", true},
    {"second contact cut short", "<email></email>\n\t\t</item>", "<email></email>\n\t\t</ite",
     false},
    {"wrong member name", "</mobile>", "</mob>", false},
    {"version 7 file", "version=\"18\"", "version=\"7\"", true},
    {"contact class version 1", "<item class_id=\"2\" tracking_level=\"0\" version=\"0\">",
     "<item class_id=\"2\" tracking_level=\"0\" version=\"1\">", false},
};

class ReadersOnContactVariants : public StoreTestEnv,
                                 public testing::WithParamInterface<Variant> {};

TEST_P(ReadersOnContactVariants, Agree) {
  const std::string bytes = Apply(ReadBytes(Fixture("contacts-two-v18.xml")), GetParam());
  EXPECT_EQ(CompareContacts(bytes), L"") << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(Table, ReadersOnContactVariants, testing::ValuesIn(kContactVariants));

class ReaderRoundTrip : public StoreTestEnv {};

// Writes a store with our ToXml, loads it back with our reader and compares the rendered text of
// the two stores; both readers must also agree on the written bytes.
TEST_F(ReaderRoundTrip, WhatTheArchiveLibraryWritesReadsBackUnchanged) {
  CSMSMessageList store;
  // Six texts: empty, markup characters, characters beyond the BMP up to the last code point,
  // white space of each kind, and invisible format characters.
  const std::wstring texts[] = {L"",
                                L"plain",
                                L"<tag> & \"quoted\" 'apos' ]]>",
                                L"Gr\u00fc\u00dfe \u20ac \U0001F600 \U0010FFFF",
                                L"\ttab\nline\r\n  spaces  ",
                                L"\u00a0\u2028\ufeff"};
  // Message i gets type i % 3, flags derived from i, its id from the next text, a date on day i +
  // 1, and i recipients; e.g. i = 4 gives type 1, recipients built from texts 0 to 3, and
  // recipient r's email is texts[(r + 2) % 6].
  for (std::size_t i = 0; i < std::size(texts); ++i) {
    CSMSMessage message(static_cast<CSMSMessage::Type>(i % 3), i % 2 == 0, i % 3 == 0, true);
    message.text_ = texts[i];
    message.id_ = texts[(i + 1) % std::size(texts)];
    message.date_ = L"2030-01-0" + std::to_wstring(i + 1) + L" 00:00:00";
    // The first message gets no recipients, so the recipients list is written both empty and
    // filled.
    for (std::size_t r = 0; r < i; ++r) {
      CContact contact(texts[r], L"+61 412 000 " + std::to_wstring(r), texts[(r + 2) % 6]);
      message.recipients_.data_.push_back(contact);
    }
    store.AddMessage(message);
  }
  const std::string xml = store.ToXml();
  CSMSMessageList own;
  own.LoadXml(xml, readers_agree::kNow);
  EXPECT_EQ(readers_agree::StoreText(own), readers_agree::StoreText(store));
  EXPECT_EQ(CompareMessages(xml), L"");

  // The recipients of the message at index 5 of the whole store are written as a stand-alone
  // contacts list, read back and compared, and both readers must agree on that file as well.
  CContactsList contacts = store.Get(CSMSMessageList::All, 5).recipients_;
  CContactsList loaded;
  loaded.LoadXml(contacts.ToXml());
  EXPECT_EQ(readers_agree::ListText(loaded), readers_agree::ListText(contacts));
  EXPECT_EQ(CompareContacts(contacts.ToXml()), L"");
}

} // namespace
