// A stranger's attacks on the accounts of the real sendora-gatewayd, over
// HTTP on loopback from several source addresses (127.0.0.x): a silent mail
// relay, floods of createAccount, taking over or changing another's
// account, guessing codes, and a stolen database. Each test prints the
// figure of its attack ("attack: ...") so that a run against an earlier
// build (SENDORA_GATEWAYD_UNDER_TEST) shows what the attack got there.
#include "GatewaydProcess.h"

#include "gatewayd/GatewayService.h"
#include "gatewayd/GatewayStore.h"
#include "gatewayd/InstallCode.h"
#include "gatewayd/ServiceKey.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <iostream>

namespace {

using gatewayd_test::CGatewaydProcess;
using gatewayd_test::CodeInMail;
using gatewayd_test::CReadyProcess;
using gatewayd_test::Endpoint;
using gatewayd_test::HttpReply;
using gatewayd_test::MailsIn;
using gatewayd_test::Post;
using gatewayd_test::WaitForMails;
using nlohmann::json;
using sendora_test::ReadFile;
using sendora_test::TempDir;
namespace fs = std::filesystem;

const char* const kOwnerEmail = "anna@example.org";
const char* const kOwnerMobile = "+61400123456";
const char* const kStrangerEmail = "eve@example.org";
const char* const kStrangerMobile = "+4917099999999";
const json kOk = {{"protocol", 1}, {"ok", true}};

void Figure(const std::string& what, const std::string& value) {
  std::cout << "attack: " << what << ": " << value << std::endl;
}

std::string Source(int n) {
  return "127.0.0." + std::to_string(n);
}

class AccountAttackTest : public ::testing::Test {
protected:
  void Start(std::vector<std::string> args = {}) {
    service_ = std::make_unique<CGatewaydProcess>(dir_->Path(), std::move(args));
  }

  // A new service in a new folder, for the next case of a table.
  void Fresh(std::vector<std::string> args = {}) {
    service_.reset();
    dir_ = std::make_unique<TempDir>();
    Start(std::move(args));
  }

  std::string Dir(const std::string& name) const { return *dir_ / name; }

  static json Doc(const std::string& op, const std::string& account, const std::string& email,
                  const std::string& code = "", const std::string& mobile = kOwnerMobile) {
    json doc = {{"protocol", 1},
                {"op", op},
                {"client",
                 {{"accountID", account},
                  {"email", email},
                  {"installCode", code},
                  {"mobile", mobile},
                  {"language", 1}}}};
    if (op == "send")
      doc["messages"] = std::vector<json>{{{"key", "k"},
                                           {"to", "+4915112345678"},
                                           {"text", "x"},
                                           {"replyToEmail", false},
                                           {"deliveryReceipt", false},
                                           {"name", "Anna"},
                                           {"sendTime", ""}}};
    return doc;
  }

  HttpReply From(const std::string& source, const json& doc) {
    Endpoint at{service_->Port(), false, "", source};
    return Post(at, doc["op"].get<std::string>(), doc);
  }

  HttpReply Call(const json& doc) { return From(Source(1), doc); }

  // 0 for ok, -1 for no answer.
  static int Code(const HttpReply& r) {
    if (!r.doc.is_object())
      return -1;
    return r.doc.value("ok", false) ? 0 : r.doc.value("code", -1);
  }

  static std::string Text(const HttpReply& r) {
    return r.doc.is_object() ? r.doc.value("text", "") : std::string();
  }

  // Creates the account (from 127.0.0.1) and gives the code of its mail.
  std::string Created(const std::string& account, const std::string& email = kOwnerEmail,
                      const std::string& source = Source(1)) {
    const std::size_t before = MailsIn(Mails()).size();
    EXPECT_EQ(From(source, Doc("createAccount", account, email)).doc, kOk);
    const auto mails = WaitForMails(Mails(), before + 1);
    return mails.size() > before ? CodeInMail(mails.back()) : std::string();
  }

  std::string Confirmed(const std::string& account, const std::string& email = kOwnerEmail,
                        const std::string& source = Source(1)) {
    const std::string code = Created(account, email, source);
    EXPECT_EQ(Code(Call(Doc("confirmAccount", account, email, code))), 0);
    return code;
  }

  std::string Mails() const { return Dir("mail"); }

  gatewayd::AccountRow Stored(const std::string& account) const {
    gatewayd::CGatewayStore store(Dir("gateway.db"));
    return store.FindAccount(account).value_or(gatewayd::AccountRow{});
  }

  std::unique_ptr<TempDir> dir_ = std::make_unique<TempDir>();
  std::unique_ptr<CGatewaydProcess> service_;
};

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A relay that takes the connection and never answers holds only the code
// mail: createAccount and every other request are answered at once, and
// the mail waits in the database, so that it goes out even after a crash.
TEST_F(AccountAttackTest, SilentMailRelayDelaysOnlyTheMail) {
  const int smtpPort = sendora_test::FreePort();
  auto relay = std::make_unique<CReadyProcess>(
      std::vector<std::string>{"/usr/bin/python3",
                               std::string(SENDORA_SOURCE_DIR) + "/tests/service/silent_smtp.py",
                               std::to_string(smtpPort)},
      "listening");
  const std::vector<std::string> args = {"--smtp", "127.0.0.1:" + std::to_string(smtpPort)};
  Start(args);
  const auto start = std::chrono::steady_clock::now();
  auto created = std::async(std::launch::async, [&] {
    const HttpReply r = Call(Doc("createAccount", "4711", kOwnerEmail));
    return std::make_pair(r, SecondsSince(start));
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const HttpReply other = From(Source(2), Doc("verifyAccount", "9999", kOwnerEmail, "AAAA-BBBB"));
  const double otherSeconds = SecondsSince(start) - 0.3;
  const auto [reply, createSeconds] = created.get();
  Figure("createAccount with a silent relay took (s)", std::to_string(createSeconds));
  Figure("another request meanwhile took (s)", std::to_string(otherSeconds));
  EXPECT_EQ(reply.doc, kOk) << reply.body;
  EXPECT_EQ(Code(other), 2012);
  // Far below the mailer's 10 s time-out, which a request waited for before.
  EXPECT_LT(createSeconds, 3.0);
  EXPECT_LT(otherSeconds, 3.0);

  // The silent relay holds up no stop, and the stop loses no mail.
  const auto stopping = std::chrono::steady_clock::now();
  service_->Stop();
  Figure("SIGTERM while the relay is silent took (s)", std::to_string(SecondsSince(stopping)));
  EXPECT_LT(SecondsSince(stopping), 4.0);
  EXPECT_FALSE(service_->Running());
  Start(args);

  // A crash while the mail waits; the relay recovers; the mail goes out.
  service_->Kill();
  relay.reset();
  const std::string inbox = Dir("inbox");
  const auto sink = gatewayd_test::StartSmtpSink(inbox, smtpPort);
  Start(args);
  const auto mails = WaitForMails(inbox, 1);
  Figure("code mails that reached the relay after a crash", std::to_string(mails.size()));
  ASSERT_EQ(mails.size(), 1u);
  const std::string code = CodeInMail(mails[0]);
  EXPECT_EQ(Code(Call(Doc("confirmAccount", "4711", kOwnerEmail, code))), 0);
  // The queue held the code sealed, never in clear.
  for (const char* file : {"gateway.db", "gateway.db-wal"})
    EXPECT_EQ(ReadFile(Dir(file)).find(code), std::string::npos) << file;
}

// Floods of createAccount: many accounts from one address, many code mails
// to one victim's address from many addresses, many accounts from many
// addresses. Past its limit each is refused with 429 and 2062.
TEST_F(AccountAttackTest, CreateAccountFloodsAreLimited) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    bool oneSource, oneEmail;
    std::size_t accepted; // of 30
  };
  const Case cases[] = {
      {"accounts from one address", {}, true, false, 10},
      {"code mails to one address", {}, false, true, 3},
      {"accounts from many addresses", {"--create-limit-total", "20"}, false, false, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh(c.args);
    std::size_t accepted = 0;
    HttpReply refused;
    for (int i = 0; i < 30; ++i) {
      const std::string email = c.oneEmail ? kOwnerEmail : "user" + std::to_string(i) + "@x.org";
      const HttpReply r = From(c.oneSource ? Source(1) : Source(10 + i),
                               Doc("createAccount", std::to_string(5000 + i), email));
      if (r.doc == kOk)
        ++accepted;
      else
        refused = r;
    }
    Figure(std::string(c.what) + ": accepted of 30", std::to_string(accepted));
    EXPECT_EQ(accepted, c.accepted);
    EXPECT_EQ(refused.status, 429);
    EXPECT_EQ(Text(refused), "2062 Service unavailable: too many requests, try again later")
        << refused.body;
    // A refused request mails nothing.
    EXPECT_EQ(WaitForMails(Mails(), c.accepted).size(), c.accepted);
  }
}

// Credit comes only with a confirmed account, and is the operator's choice.
TEST_F(AccountAttackTest, TrialCreditOnlyForConfirmedAccounts) {
  Start();
  const std::string code = Created("4711");
  Figure("credit of an unconfirmed account", std::to_string(Stored("4711").credit));
  EXPECT_EQ(Stored("4711").credit, 0);
  ASSERT_EQ(Code(Call(Doc("confirmAccount", "4711", kOwnerEmail, code))), 0);
  const HttpReply status = Call(Doc("verifyAccount", "4711", kOwnerEmail, code));
  Figure("credit of a confirmed account", status.doc["status"].value("credit", json()).dump());
  EXPECT_EQ(status.doc["status"]["credit"], 10);
  // Confirming again gives nothing more.
  ASSERT_EQ(Code(Call(Doc("confirmAccount", "4711", kOwnerEmail, code))), 0);
  EXPECT_EQ(Stored("4711").credit, 10);
}

// A stranger who knows an account's ID (and maybe its address) calls
// createAccount with his own number or address: the answer is always the
// same, the account keeps its address, code and number, and a new code
// goes only to the account's own address.
TEST_F(AccountAttackTest, StrangersCreateAccountChangesNothing) {
  struct Case {
    const char* what;
    bool confirmed;
    const char* strangerEmail;
  };
  const Case cases[] = {
      {"confirmed account, its own address", true, kOwnerEmail},
      {"confirmed account, another address", true, kStrangerEmail},
      {"unconfirmed account, its own address", false, kOwnerEmail},
      {"unconfirmed account, another address", false, kStrangerEmail},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    const std::string code = c.confirmed ? Confirmed("4711") : Created("4711");
    const HttpReply r =
        From(Source(2), Doc("createAccount", "4711", c.strangerEmail, "", kStrangerMobile));
    EXPECT_EQ(r.doc, kOk) << r.body;
    const bool newCodeMailed = c.strangerEmail == std::string(kOwnerEmail);
    const auto mails = WaitForMails(Mails(), newCodeMailed ? 2 : 1);
    EXPECT_EQ(mails.size(), newCodeMailed ? 2u : 1u);
    for (const std::string& mail : mails)
      EXPECT_EQ(mail.find(kStrangerEmail), std::string::npos);
    const gatewayd::AccountRow stored = Stored("4711");
    EXPECT_EQ(stored.email, kOwnerEmail);
    EXPECT_EQ(stored.mobile, kOwnerMobile);
    const std::string op = c.confirmed ? "verifyAccount" : "confirmAccount";
    const int owner = Code(Call(Doc(op, "4711", kOwnerEmail, code)));
    Figure(std::string(c.what) + ": answer to the stranger / owner's code then",
           r.body + " / " + std::to_string(owner));
    EXPECT_EQ(owner, 0);
  }
}

// An unconfirmed account whose code has expired is free again.
TEST_F(AccountAttackTest, UnconfirmedAccountIsFreeAfterItsCodeExpired) {
  Start();
  Created("4711");
  service_.reset();
  Start({"--now-offset", "86401"});
  const std::string code = Created("4711", kStrangerEmail);
  ASSERT_FALSE(code.empty());
  EXPECT_NE(MailsIn(Mails()).back().find("To: <eve@example.org>"), std::string::npos);
  EXPECT_EQ(Code(Call(Doc("confirmAccount", "4711", kStrangerEmail, code))), 0);
}

// The owner's number changes only with the new code mailed to his address.
TEST_F(AccountAttackTest, NewNumberCountsOnlyOnceItsCodeIsConfirmed) {
  Start();
  const std::string first = Confirmed("4711");
  ASSERT_EQ(Call(Doc("createAccount", "4711", kOwnerEmail, "", "+4915199999999")).doc, kOk);
  const std::string second = CodeInMail(WaitForMails(Mails(), 2).back());
  EXPECT_EQ(Stored("4711").mobile, kOwnerMobile);
  ASSERT_EQ(Code(Call(Doc("confirmAccount", "4711", kOwnerEmail, second, ""))), 0);
  EXPECT_EQ(Stored("4711").mobile, "+4915199999999");
  EXPECT_EQ(Code(Call(Doc("verifyAccount", "4711", kOwnerEmail, first))), 2012);
  EXPECT_EQ(Code(Call(Doc("verifyAccount", "4711", kOwnerEmail, second))), 0);
}

// Guessing codes: from one address at one account, from many addresses at
// one account, from one address across many accounts. The guesser's own
// right code is then no longer checked, but the owner's, from an address
// that did not guess, still is.
TEST_F(AccountAttackTest, GuessingCodesIsLimitedButTheOwnerGetsIn) {
  struct Case {
    const char* what;
    int addresses; // guessing from 127.0.0.10, ...
    int guessesEach;
    bool acrossAccounts; // one guess at each of accounts 5000, ...
  };
  const Case cases[] = {
      {"one address, one account", 1, 30, false},
      {"many addresses, one account", 12, 2, false},
      {"one address, many accounts", 1, 10, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    const std::string code = Confirmed("4711");
    for (int i = 0; c.acrossAccounts && i < c.guessesEach; ++i)
      Confirmed(std::to_string(5000 + i), "u" + std::to_string(i) + "@x.org", Source(40 + i));
    for (int a = 0; a < c.addresses; ++a)
      for (int g = 0; g < c.guessesEach; ++g) {
        const std::string account = c.acrossAccounts ? std::to_string(5000 + g) : "4711";
        const std::string email =
            c.acrossAccounts ? "u" + std::to_string(g) + "@x.org" : std::string(kOwnerEmail);
        ASSERT_EQ(Code(From(Source(10 + a), Doc("verifyAccount", account, email, "WRONG-1"))),
                  2012);
      }
    const int guesser = Code(From(Source(10), Doc("verifyAccount", "4711", kOwnerEmail, code)));
    const int owner = Code(From(Source(2), Doc("verifyAccount", "4711", kOwnerEmail, code)));
    Figure(std::string(c.what) + ": right code from the guesser / from the owner",
           std::to_string(guesser) + " / " + std::to_string(owner));
    EXPECT_EQ(guesser, 2012) << "the guesser's codes are still checked";
    EXPECT_EQ(owner, 0) << "the owner is locked out";
  }
}

// Whether an ID and an address belong together shows in no answer.
TEST_F(AccountAttackTest, UnknownAccountAndWrongAddressAnswerAlike) {
  Start();
  const std::string code = Confirmed("4711");
  for (const char* op : {"confirmAccount", "verifyAccount", "send"}) {
    SCOPED_TRACE(op);
    const HttpReply unknown = From(Source(3), Doc(op, "9999", kOwnerEmail, code));
    const HttpReply otherAddress = From(Source(3), Doc(op, "4711", kStrangerEmail, code));
    EXPECT_EQ(unknown.body, otherAddress.body);
    EXPECT_EQ(Code(unknown), 2012);
  }
  const HttpReply created = From(Source(3), Doc("createAccount", "4711", kStrangerEmail));
  EXPECT_EQ(created.doc, kOk);

  // confirmAccount answers a wrong code with 2013, an unknown account with
  // 2012: each such question costs a guess, and then the answers agree.
  int probes = 0;
  for (; probes < 30; ++probes) {
    const int unknown = Code(From(Source(4), Doc("confirmAccount", "9999", kOwnerEmail, "X")));
    const int known = Code(From(Source(4), Doc("confirmAccount", "4711", kOwnerEmail, "X")));
    if (unknown == known)
      break;
  }
  Figure("confirmAccount questions that told a known ID and address from an unknown one",
         std::to_string(probes));
  EXPECT_LE(probes, 5);
}

// A copy of the database without the key file next to it: a code cannot
// be checked against its hash (so not searched for either), yet accounts
// of an earlier service's database keep working and get the keyed hash.
TEST_F(AccountAttackTest, StolenDatabaseDoesNotGiveCodesAway) {
  {
    gatewayd::CGatewayStore store(Dir("gateway.db"));
    gatewayd::AccountRow old;
    old.accountId = "1234";
    old.email = kOwnerEmail;
    const gatewayd::InstallCodeHash h = gatewayd::HashInstallCodeUnkeyed("OLDC-ODE2");
    old.codeSalt = h.salt;
    old.codeHash = h.hash;
    old.confirmed = true;
    old.periodEnd = INT32_MAX;
    old.dailyLimit = 5;
    store.SaveAccount(old);
  }
  Start();
  EXPECT_EQ(Code(Call(Doc("verifyAccount", "1234", kOwnerEmail, "oldc-ode2"))), 0);
  EXPECT_TRUE(gatewayd::IsKeyedHash({Stored("1234").codeSalt, Stored("1234").codeHash}));
  EXPECT_EQ(Code(Call(Doc("verifyAccount", "1234", kOwnerEmail, "OLDC-ODE2"))), 0);

  const std::string code = Confirmed("4711");
  const gatewayd::AccountRow row = Stored("4711");
  const gatewayd::InstallCodeHash stored{row.codeSalt, row.codeHash};
  const bool checkableWithoutKey =
      gatewayd::InstallCodeMatches(code, stored, gatewayd::ServiceKey(32, 0));
  Figure("a code checkable against the copied database alone", checkableWithoutKey ? "yes" : "no");
  EXPECT_FALSE(checkableWithoutKey);
  const std::string keyFile = Dir("gateway.key");
  EXPECT_TRUE(
      gatewayd::InstallCodeMatches(code, stored, gatewayd::LoadOrCreateServiceKey(keyFile)));
  EXPECT_EQ(fs::status(keyFile).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

// The limits count an IPv6 user by his /64, a mail by its sender.
TEST(RequestSource, IsTheAddressTheNetworkOrTheMailSender) {
  const std::pair<gatewayd::RequestOrigin, std::string> cases[] = {
      {{"127.0.0.1", ""}, "127.0.0.1"},
      {{"::ffff:10.0.0.1", ""}, "10.0.0.1"},
      {{"2001:db8:1:2:3:4:5:6", ""}, "2001:db8:1:2::/64"},
      {{"2001:db8:1:2:ffff::1", ""}, "2001:db8:1:2::/64"},
      {{"", "Eve@Example.org"}, "mail:eve@example.org"},
  };
  for (const auto& [origin, source] : cases)
    EXPECT_EQ(gatewayd::SourceOf(origin), source) << origin.address << origin.mailFrom;
}

} // namespace
