// sendora-data run as the user runs it: a child process with its own data
// and config folders, checked by exit status, output and the files it
// writes.
#include "Common/AMX_ResourceHolder.h"
#include "amx/AMX_Convert.h"
#include "amx/AMX_FileUtilites.h"
#include "records/AddressBook.h"
#include "records/SMSMessage.h"
#include "records/Settings.h"

#include "NamedCases.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

using sendora_test::ReadFile;

namespace {

using sendora_test::operator<<;

// Path of the tool under test, taken from the build tree; every Run starts a new process from it,
// so each test sees the tool's real exit status and streams.
const std::string tool = std::string(SENDORA_BINARY_DIR) + "/bin/sendora-data";

// Read-only inputs come from the test-data folder; anything a test writes goes through Path into
// the per-test temporary folder instead.
fs::path Fixture(const char* name) {
  return fs::path(SENDORA_TEST_DATA) / name;
}

using Result = sendora_test::RunResult;

// Each test gets its own temporary folder, with HOME and the XDG data and config variables pointed
// into it while the fixture lives.
class SendoraData : public ::testing::Test {
protected:
  // The tool path goes in as argv[0], and the test's arguments follow unchanged; status, stdout
  // and stderr come back in the Result.
  Result Run(const std::vector<std::string>& args) {
    std::vector<std::string> argv{tool};
    argv.insert(argv.end(), args.begin(), args.end());
    return sendora_test::RunProcess(argv);
  }

  // Returned as std::string so it can go straight into argv, or through UTF82Wide to the program's
  // own loaders.
  std::string Path(const char* name) const { return dir_ / name; }

  // Must stay above the ScopedEnv members: members are built in declaration order, and those three
  // read this folder's path when constructed.
  sendora_test::TempDir dir_{"sendora-data-test"};
  // The tool and the records read in this process share one data and config
  // folder, and so one credential key.
  sendora_test::ScopedEnv home_{"HOME", dir_.Path().c_str()};
  sendora_test::ScopedEnv data_{"XDG_DATA_HOME", (dir_ / "data").c_str()};
  sendora_test::ScopedEnv config_{"XDG_CONFIG_HOME", (dir_ / "config").c_str()};
};

// Pack, show and unpack on one settings file, then a load of both outputs by the program's own
// settings class.
TEST_F(SendoraData, SettingsPackShowUnpackRoundTrip) {
  const Result pack =
      Run({"pack", Fixture("settings-v1-plain.xml").string(), Path("Settings.dat")});
  ASSERT_EQ(pack.status, 0) << pack.err;
  const std::string packed = ReadFile(Path("Settings.dat"));
  // The plain fixture's XML carries this archive element name, so finding it in the packed bytes
  // would mean pack wrote them unenciphered.
  EXPECT_EQ(packed.find("boost_serialization"), std::string::npos) << "not enciphered";

  const Result show = Run({"show", Path("Settings.dat")});
  ASSERT_EQ(show.status, 0) << show.err;
  // rfind with a start of 0 can only match at position 0, so this checks that the output begins
  // with the XML declaration.
  EXPECT_EQ(show.out.rfind("<?xml version=", 0), 0u);
  // An older file is shown as the program writes it now.
  EXPECT_NE(show.out.find("<settings class_id=\"0\" tracking_level=\"0\" version=\"2\">"),
            std::string::npos);
  EXPECT_NE(show.out.find("<accountID>5150</accountID>"), std::string::npos);
  EXPECT_NE(show.out.find("<countryDomain>au</countryDomain>"), std::string::npos);
  EXPECT_NE(show.out.find("<gatewayMailAddress></gatewayMailAddress>"), std::string::npos);
  // Show must hide both credentials that the fixture holds, even though the loads below recover
  // them.
  EXPECT_EQ(show.out.find("PLAIN-CODE-5150"), std::string::npos) << "credential shown in the clear";
  EXPECT_EQ(show.out.find("plain-smtp-5150"), std::string::npos) << "credential shown in the clear";

  const Result unpack = Run({"unpack", Path("Settings.dat"), Path("Settings.xml")});
  ASSERT_EQ(unpack.status, 0) << unpack.err;
  // Unpack writes only the target file and prints nothing on success.
  EXPECT_EQ(unpack.out, "");

  // The program itself reads what the tool wrote, credentials included.
  for (const char* name : {"Settings.dat", "Settings.xml"}) {
    // Both files must give back the credentials; the enciphered one opens only because this
    // process and the tool share a config folder and so one key.
    CSettings settings;
    settings.Load(AMX::Convert::UTF82Wide(Path(name)));
    EXPECT_EQ(settings.accountID_, L"5150") << name;
    EXPECT_EQ(settings.installCode_, L"PLAIN-CODE-5150") << name;
    EXPECT_EQ(settings.smtpPassword_, L"plain-smtp-5150") << name;
  }
}

// The written file replaces the old one whole: a reader that has the old
// file open (here a second name of it) never sees it half rewritten.
TEST_F(SendoraData, UnpackReplacesTheTargetInsteadOfWritingIntoIt) {
  // The hard link gives the same file a second name; had unpack written into the existing file,
  // Reader.xml would show the new text as well.
  sendora_test::WriteFile(Path("Settings.xml"), "old");
  fs::create_hard_link(Path("Settings.xml"), Path("Reader.xml"));
  const Result unpack =
      Run({"unpack", Fixture("settings-v1-plain.xml").string(), Path("Settings.xml")});
  ASSERT_EQ(unpack.status, 0) << unpack.err;
  // Reader.xml still reading "old" means Settings.xml now names a new file, while the old one
  // survived whole under its other name.
  EXPECT_EQ(ReadFile(Path("Reader.xml")), "old");
  EXPECT_EQ(ReadFile(Path("Settings.xml")).rfind("<?xml version=", 0), 0u);
}

// The resource file is built with the program's own ResourceHolder, with two languages, a string
// in each and a number in language 0, so show reads the real format.
TEST_F(SendoraData, ResourcesShowAndRepack) {
  AMX::ResourceHolder resources;
  resources.AddLanguage(0);
  resources.AddLanguage(1);
  resources.SetString(L"IDS_ServerAddress1", 0, L"sms.example.net:443:1");
  resources.SetString(L"Hello", 1, L"Hello \u00E9");
  resources.SetNumber(L"MaxParts", 0, 6);
  resources.Save(AMX::Convert::UTF82Wide(Path("Resources.dat")));

  const Result show = Run({"show", Path("Resources.dat")});
  ASSERT_EQ(show.status, 0) << show.err;
  EXPECT_NE(show.out.find("<AMX_Resource"), std::string::npos);
  EXPECT_NE(show.out.find("sms.example.net:443:1"), std::string::npos);
  EXPECT_NE(show.out.find("Hello \xC3\xA9"), std::string::npos);

  // Unpack then pack round-trips through XML; loading Again.dat with the program's class checks
  // that the tool's output is still readable by the program.
  ASSERT_EQ(Run({"unpack", Path("Resources.dat"), Path("Resources.xml")}).status, 0);
  ASSERT_EQ(Run({"pack", Path("Resources.xml"), Path("Again.dat")}).status, 0);
  AMX::ResourceHolder again;
  again.Load(AMX::Convert::UTF82Wide(Path("Again.dat")));
  EXPECT_EQ(again.GetString(L"IDS_ServerAddress1", L"", 0), L"sms.example.net:443:1");
  EXPECT_EQ(again.GetNumber(L"MaxParts", 0, 0), 6);
}

// The stores as the program writes them, shown by the tool; a due reminder
// is shown as stored, not turned into a sent message.
TEST_F(SendoraData, ShowsMessagesAndContactsWrittenByTheProgram) {
  CContactsList contacts;
  contacts.fileName_ = AMX::Convert::UTF82Wide(Path("Contacts.dat"));
  contacts.data_.emplace_back(L"\u0410\u043D\u043D\u0430", L"+61 412 000 111", L"anna@example.org");
  contacts.Save();

  CSMSMessageList messages;
  // Load here only records the path that Save uses; if it throws, the exception is ignored and the
  // path still counts.
  try {
    messages.Load(AMX::Convert::UTF82Wide(Path("Messages.dat"))); // remembers the path
  } catch (const CAMXException&) {
  }
  // The date lies in the past, so the reminder is already due when the tool shows the store.
  CSMSMessage reminder(CSMSMessage::Reminder, true, false, false);
  reminder.text_ = L"Dentist at 9";
  reminder.date_ = L"2001-01-01 09:00:00";
  // The whole contacts list becomes the recipients, which is why the contact's mail address is
  // expected in the messages output.
  reminder.recipients_ = contacts;
  messages.AddMessage(reminder);
  messages.Save();

  const Result shownContacts = Run({"show", Path("Contacts.dat")});
  ASSERT_EQ(shownContacts.status, 0) << shownContacts.err;
  EXPECT_NE(shownContacts.out.find("<recipients"), std::string::npos);
  EXPECT_NE(shownContacts.out.find("\xD0\x90\xD0\xBD\xD0\xBD\xD0\xB0"), std::string::npos);

  const Result shownMessages = Run({"show", Path("Messages.dat")});
  ASSERT_EQ(shownMessages.status, 0) << shownMessages.err;
  EXPECT_NE(shownMessages.out.find("<messages"), std::string::npos);
  EXPECT_NE(shownMessages.out.find("Dentist at 9"), std::string::npos);
  EXPECT_NE(shownMessages.out.find("2001-01-01 09:00:00"), std::string::npos);
  EXPECT_NE(shownMessages.out.find("anna@example.org"), std::string::npos);
}

// One refused run: a name for the generated test, the tool's arguments, and the text that stderr
// must begin with.
struct RefusedCase {
  const char* name;
  std::vector<std::string> args; // "@x" => fixture x, "%x" => x in the test folder
  std::string errorStart;
};

// Takes the temporary folders and Run from SendoraData, and adds one RefusedCase per
// instantiation.
class SendoraDataRefused : public SendoraData, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(SendoraDataRefused, ExitsWithOneAndTheLoadersText) {
  // Written before each case and referred to with "%": a well-formed archive whose root is a
  // contacts element, and a resource archive cut off inside its languages element.
  std::ofstream(Path("foreign.xml"))
      << "<?xml version=\"1.0\"?>\n<!DOCTYPE boost_serialization>\n"
         "<boost_serialization signature=\"serialization::archive\" version=\"18\">\n"
         "<contacts class_id=\"0\" tracking_level=\"0\" "
         "version=\"0\"></contacts>\n</boost_serialization>\n";
  std::ofstream(Path("broken-resources.xml"))
      << "<?xml version=\"1.0\"?>\n<boost_serialization version=\"18\">\n<AMX_Resource><languages>";
  std::vector<std::string> args;
  // Expands the "@" prefix to a fixture path and "%" to a path in the temporary folder; any other
  // argument passes through as given.
  for (const std::string& arg : GetParam().args) {
    if (arg[0] == '@')
      args.push_back(Fixture(arg.c_str() + 1).string());
    else if (arg[0] == '%')
      args.push_back(Path(arg.c_str() + 1));
    else
      args.push_back(arg);
  }
  // Every refusal must exit 1, start stderr with the expected text, print nothing to stdout, and
  // leave no "out" file, even when the case named it as the target.
  const Result result = Run(args);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err.rfind(GetParam().errorStart, 0), 0u) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_FALSE(fs::exists(Path("out")));
}

// Each case's name field becomes its test name through CaseName.
INSTANTIATE_TEST_SUITE_P(
    Files, SendoraDataRefused,
    ::testing::Values(RefusedCase{"PackWrongElement",
                                  {"pack", "@settings-wrong-element.xml", "%out"},
                                  "Error occured while loading settings: "},
                      RefusedCase{"ShowFutureVersion",
                                  {"show", "@settings-future-version.xml"},
                                  "Error occured while loading settings: "},
                      RefusedCase{"UnpackMalformed",
                                  {"unpack", "@settings-malformed.xml", "%out"},
                                  "Error occured while loading settings: "},
                      RefusedCase{"ShowMissingFile", {"show", "%missing.dat"}, "Can't open file "},
                      RefusedCase{"PackCredentialOfAnotherUser",
                                  {"pack", "@settings-sealed-by-another-user.xml", "%out"},
                                  "The stored installCode cannot be opened"},
                      RefusedCase{
                          "ShowForeignKind", {"show", "%foreign.xml"}, "Unknown kind of data file"},
                      RefusedCase{"PackBrokenResources",
                                  {"pack", "%broken-resources.xml", "%out"},
                                  "Error occured while loading resource: "}),
    sendora_test::CaseName());

// Missing commands, wrong argument counts for each command and an unknown command must all exit 2,
// kept apart from the 1 of a refused file.
TEST_F(SendoraData, WrongUsageExitsWithTwo) {
  const std::vector<std::vector<std::string>> usages = {
      {}, {"show"}, {"show", "a", "b"}, {"pack", "a"}, {"unpack"}, {"frobnicate", "a", "b"}};
  for (const auto& args : usages) {
    const Result result = Run(args);
    // PrintToString labels the failing argument list, since all usages run inside one test.
    EXPECT_EQ(result.status, 2) << testing::PrintToString(args);
    EXPECT_NE(result.err.find("usage: sendora-data"), std::string::npos);
    EXPECT_EQ(result.out, "");
  }
}

} // namespace
