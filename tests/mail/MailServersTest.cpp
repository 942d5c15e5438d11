// What two independent real servers take in from our client, read back by
// Python's email package: aiosmtpd and exim, each once offering 8BITMIME
// and once not. The body must come back exactly, in a transfer encoding
// that the server was entitled to receive.
#include "NamedCases.h"
#include "SmtpTestServer.h"

#include "amx/AMXException.h"
#include "amx/AMX_Convert.h"
#include "amx/AMX_SMTP.h"

#include <gtest/gtest.h>

#include <regex>
#include <tuple>

using namespace MailTest;
using namespace AMX::Net::SMTP;
using AMX::Convert::Wide2FileName;

namespace {

using sendora_test::operator<<;

// Selects which of the two server wrappers Receiver builds; only exim is checked for being
// installed before a test starts.
enum class Kind { Aiosmtpd, Exim };

// One receiving server; name is the first half of each generated test name, and eightBitMime is
// both what the server is told to offer and what the client must report seeing offered.
struct ServerCase {
  const char* name;
  Kind kind;
  bool eightBitMime;
};

struct BodyCase {
  const char* name;
  std::wstring text;
  // The encoding it must arrive in at a server with and without 8BITMIME.
  const char* withEightBitMime;
  const char* withoutEightBitMime;
};

// Crossed with the four bodies by testing::Combine, these four servers give sixteen tests.
const ServerCase kServers[] = {
    {"Aiosmtpd8BitMime", Kind::Aiosmtpd, true},
    {"AiosmtpdSevenBit", Kind::Aiosmtpd, false},
    {"Exim8BitMime", Kind::Exim, true},
    {"EximSevenBit", Kind::Exim, false},
};

// Appends counting numbers with spaces ("0 1 2 ...") until the line reaches 1500 characters, with
// no break, so the table expects quoted-printable even at a server offering 8BITMIME.
std::wstring LongLine() {
  std::wstring line;
  for (int i = 0; line.size() < 1500; ++i)
    line += std::to_wstring(i) + L" ";
  return line;
}

const BodyCase kBodies[] = {
    {"NonAsciiWithEquals",
     L"Gr\u00FC\u00DFe = 5 \u20AC, a=b =3D =\n\u041F\u0440\u0438\u0432\u0435\u0442", "8bit",
     "quoted-printable"},
    {"LongLine", LongLine() + L"\nshort", "quoted-printable", "quoted-printable"},
    {"LinesStartingWithDots", L".\n.hidden\n..two\n. \u00E9\nend", "8bit", "quoted-printable"},
    {"PlainAscii", L"Meet at 10.\n.5 past\nbye", "7bit", "7bit"},
};

// One server of a case, started for one test.
class Receiver {
public:
  // Exactly one of the two pointers is set; aiosmtpd always stores mails to disk and loses its
  // 8BITMIME offer through an extra flag, while exim takes the choice as a constructor argument.
  explicit Receiver(const ServerCase& c) : kind_(c.kind) {
    if (kind_ == Kind::Exim)
      exim_ = std::make_unique<EximTestServer>(c.eightBitMime);
    else
      aiosmtpd_ = std::make_unique<SmtpTestServer>(
          c.eightBitMime ? std::vector<std::string>{"--store"}
                         : std::vector<std::string>{"--store", "--no-8bitmime"});
  }
  bool Ok() const { return exim_ ? exim_->Ok() : aiosmtpd_->Ok(); }
  int Port() const { return exim_ ? exim_->Port() : aiosmtpd_->Port(); }
  // An empty string when exim delivers nothing lets the caller's ASSERT_FALSE fail instead of
  // reading a missing file; aiosmtpd stores the first mail as 1.eml.
  std::string MailFile() const {
    if (exim_) {
      const std::vector<std::string> files = exim_->WaitForMails(1);
      return files.empty() ? std::string() : files.front();
    }
    return aiosmtpd_->StoreDir() + "/1.eml";
  }
  // The MAIL parameters, where the server lets us see them.
  std::optional<nlohmann::json> MailOptions() const {
    // Only aiosmtpd reports envelopes, so for exim the test skips the MAIL parameter check.
    if (!aiosmtpd_)
      return std::nullopt;
    return nlohmann::json::parse(aiosmtpd_->Envelopes().at(0))["mail_options"];
  }

private:
  Kind kind_;
  std::unique_ptr<SmtpTestServer> aiosmtpd_;
  std::unique_ptr<EximTestServer> exim_;
};

class ServersTest : public testing::TestWithParam<std::tuple<ServerCase, BodyCase>> {};

TEST_P(ServersTest, BodyArrivesWhole) {
  const auto& [server, body] = GetParam();
  if (server.kind == Kind::Exim && !EximTestServer::Installed())
    GTEST_SKIP() << "exim4-daemon-light is not installed";
  Receiver receiver(server);
  ASSERT_TRUE(receiver.Ok());

  Message mail;
  mail.from_ = Address(L"Anna", "anna@x.org");
  mail.AddRecipients(L"bob@y.org");
  mail.subject_ = L"Test";
  mail.mailer_ = "Sendora3";
  mail.SetText(body.text);
  // Any CAMXException from connecting or sending ends the test with its text in UTF-8.
  try {
    Connection connection;
    connection.SetTimeout(20000);
    // The aiosmtpd server asks for its test login; exim asks for none.
    connection.Connect("secret", Security::Plain, "127.0.0.1", "user", receiver.Port());
    EXPECT_EQ(connection.EightBitMimeOffered(), server.eightBitMime);
    connection.SendMessage(mail);
  } catch (const CAMXException& e) {
    FAIL() << AMX::Convert::Wide2UTF8(e.text());
  }

  const std::string file = receiver.MailFile();
  ASSERT_FALSE(file.empty());
  const nlohmann::json seen = ReadMail(file);
  const std::string encoding =
      server.eightBitMime ? body.withEightBitMime : body.withoutEightBitMime;
  EXPECT_EQ(seen["transfer_encoding"], encoding);
  EXPECT_EQ(seen["mime_version"], "1.0");
  // A single angle-bracketed id whose domain is the sender's, x.org.
  EXPECT_TRUE(
      std::regex_match(seen["message_id"].get<std::string>(), std::regex("<[^@<>]+@x\\.org>")))
      << seen["message_id"];
  EXPECT_EQ(seen["charset"], "utf-8");
  // The read-back body carries one more line break than the text that was set.
  std::wstring expected = body.text + L"\n";
  EXPECT_EQ(seen["body"], Wide2FileName(expected));
  EXPECT_EQ(seen["defects"], nlohmann::json::array()) << seen;
  if (const auto options = receiver.MailOptions()) {
    // A substring search in the dumped JSON, so the layout of the parameters does not matter.
    const bool announced = options->dump().find("BODY=8BITMIME") != std::string::npos;
    EXPECT_EQ(announced, encoding == "8bit") << *options;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ServersTest,
                         testing::Combine(testing::ValuesIn(kServers), testing::ValuesIn(kBodies)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  std::get<1>(info.param).name;
                         });

} // namespace
