// The account operations of the service: createAccount, confirmAccount,
// verifyAccount and the checks send shares with them, with the guards
// against strangers (docs/accounts.md): limits on createAccount, a new
// code for an existing account that counts only once confirmed, and
// limits on guessing codes that never lock out the owner's clean address.
#include "gatewayd/GatewayService.h"

#include "ServiceParts.h"
#include "gatewayd/InstallCode.h"
#include "gatewayd/SafeText.h"
#include "gatewayd/TimeText.h"
#include "text/Letters.h"

#include <arpa/inet.h>

#include <iostream>
#include <regex>

namespace gatewayd {
namespace {

// One "@" with something on both sides, nothing that could end an address
// in a mail header or an SMTP command.
bool IsPlausibleEmail(const std::string& e) {
  const auto at = e.find('@');
  if (at == 0 || at == std::string::npos || at + 1 == e.size() || e.find('@', at + 1) != e.npos)
    return false;
  return e.find_first_of(" <>\",;") == std::string::npos;
}

// A number that is no E.164 number is not kept: it would become the
// sender of the account's messages.
std::string MobileOf(const ClientInfo& c) {
  return IsE164(c.mobile) ? c.mobile : std::string();
}

bool SameEmail(const AccountRow& account, const std::string& email) {
  return Text::EqualIgnoringCase(account.email, email);
}

// An unconfirmed account whose code has expired is free for anyone.
bool Lapsed(const AccountRow& account, int64_t now, int64_t codeLifetime) {
  return !account.confirmed && now >= account.periodStart + codeLifetime;
}

Refusal TooMany() {
  return MakeRefusal(kServiceClosed, "too many requests, try again later", 429);
}

} // namespace

std::string SourceOf(const RequestOrigin& origin) {
  if (origin.address.empty())
    return "mail:" + Text::LowerAZ(origin.mailFrom);
  in6_addr a6{};
  if (inet_pton(AF_INET6, origin.address.c_str(), &a6) != 1)
    return origin.address;
  if (IN6_IS_ADDR_V4MAPPED(&a6)) {
    char v4[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a6.s6_addr[12], v4, sizeof v4);
    return v4;
  }
  std::fill(a6.s6_addr + 8, a6.s6_addr + 16, 0);
  char v6[INET6_ADDRSTRLEN] = {};
  inet_ntop(AF_INET6, &a6, v6, sizeof v6);
  return std::string(v6) + "/64";
}

bool IsE164(const std::string& number) {
  static const std::regex e164(R"(\+[1-9][0-9]{6,14})");
  return std::regex_match(number, e164);
}

// The same answer whether or not the ID and the address belong together:
// a code goes out only for a new account, or to the address the account
// has; a stranger's address changes nothing.
CGatewayService::Outcome CGatewayService::CreateAccount(const Request& req,
                                                        const std::string& source) {
  const ClientInfo& c = req.client;
  if (c.accountID.empty())
    return Outcome::Refuse(kRequestRefused, "client.accountID is missing");
  if (!IsPlausibleEmail(c.email))
    return Outcome::Refuse(kRequestRefused, "client.email is not an e-mail address");
  const int64_t now = Now();
  if (auto refusal = CheckCreateLimits(c, source, now))
    return *refusal;
  CGatewayStore::Transaction tx(store_);
  CountCreate(c, source, now);
  std::optional<AccountRow> account = store_.FindAccount(c.accountID);
  if (!account || Lapsed(*account, now, config_.codeLifetime))
    OpenAccount(c, now);
  else if (SameEmail(*account, c.email))
    OfferNewCode(*account, MobileOf(c), now);
  tx.Commit();
  mailQueue_.Wake();
  return {};
}

// A new account: no credit until it is confirmed.
void CGatewayService::OpenAccount(const ClientInfo& c, int64_t now) {
  AccountRow fresh;
  fresh.accountId = c.accountID;
  fresh.email = c.email;
  fresh.mobile = MobileOf(c);
  fresh.periodStart = now;
  fresh.periodEnd = AddYears(StartOfDay(now), 1) - 1;
  fresh.dailyLimit = config_.dailyLimit;
  const std::string code = NewInstallCode();
  const InstallCodeHash hash = HashInstallCode(code, config_.key);
  fresh.codeSalt = hash.salt;
  fresh.codeHash = hash.hash;
  store_.SaveAccount(fresh);
  store_.DropPendingCode(c.accountID);
  mailQueue_.Add({c.accountID, c.email, code, now});
}
std::optional<Refusal> CGatewayService::CheckCreateLimits(const ClientInfo& c,
                                                          const std::string& source, int64_t now) {
  const int64_t since = now - kRequestWindow + 1;
  const bool over =
      store_.CountAccountRequestsSince("source", source, since) >= config_.createPerSource ||
      store_.CountAccountRequestsSince("email", Text::LowerAZ(c.email), since) >=
          config_.createPerEmail ||
      store_.CountAccountRequestsSince("all", "", since) >= config_.createTotal;
  if (!over)
    return std::nullopt;
  Refusal refusal = TooMany();
  refusal.logNote = "limit";
  return refusal;
}

void CGatewayService::CountCreate(const ClientInfo& c, const std::string& source, int64_t now) {
  store_.AddAccountRequest("source", source, now);
  store_.AddAccountRequest("email", Text::LowerAZ(c.email), now);
  store_.AddAccountRequest("all", "", now);
}

// The account's code and number stand until the new code is confirmed: a
// stranger who knows ID and address can only send its holder a mail.
void CGatewayService::OfferNewCode(const AccountRow& account, const std::string& mobile,
                                   int64_t now) {
  const std::string code = NewInstallCode();
  const InstallCodeHash hash = HashInstallCode(code, config_.key);
  store_.SavePendingCode({account.accountId, mobile, hash.salt, hash.hash, now});
  mailQueue_.Add({account.accountId, account.email, code, now});
}

CGatewayService::Outcome CGatewayService::ConfirmAccount(const Request& req,
                                                         const std::string& source) {
  const ClientInfo& c = req.client;
  const int64_t now = Now();
  // A wrong code (2013) would tell an unknown account (2012) from one whose
  // ID and address belong together: a source pays for each such question
  // as for a guess, and once it has no guesses left every answer is 2013.
  if (SourceLocked(source, now))
    return Outcome(WrongCode(kWrongInstallCode, CodeCheck::LockedOut));
  std::optional<AccountRow> account = store_.FindAccount(c.accountID);
  if (c.accountID.empty() || !account || !SameEmail(*account, c.email) ||
      Lapsed(*account, now, config_.codeLifetime)) {
    RecordWrongCode(c.accountID, source, now);
    return Outcome::Refuse(kAccountUnknown);
  }
  if (account->blocked)
    return Outcome::Refuse(kNotConfirmed);
  if (!MayCheckCode(account->accountId, source, now))
    return Outcome(WrongCode(kWrongInstallCode, CodeCheck::LockedOut));
  CGatewayStore::Transaction tx(store_);
  if (!ApplyPendingCode(*account, c.installCode, now)) {
    if (CheckCode(*account, c.installCode, source, now) != CodeCheck::Right) {
      tx.Commit(); // the wrong code counts
      return Outcome(WrongCode(kWrongInstallCode, CodeCheck::Wrong));
    }
  }
  if (!account->confirmed)
    account->credit += config_.startCredit;
  account->confirmed = true;
  if (const std::string mobile = MobileOf(c); !mobile.empty())
    account->mobile = mobile;
  store_.SaveAccount(*account);
  tx.Commit();
  return {};
}

// The new code of a createAccount for an existing account: when it is the
// one given, it replaces the account's code (and number).
bool CGatewayService::ApplyPendingCode(AccountRow& account, const std::string& code, int64_t now) {
  const std::optional<PendingCode> pending = store_.FindPendingCode(account.accountId);
  if (!pending || now >= pending->madeAt + config_.codeLifetime ||
      !InstallCodeMatches(code, {pending->codeSalt, pending->codeHash}, config_.key))
    return false;
  account.codeSalt = pending->codeSalt;
  account.codeHash = pending->codeHash;
  if (!pending->mobile.empty())
    account.mobile = pending->mobile;
  store_.DropPendingCode(account.accountId);
  return true;
}

// The checks that verify and send share; nothing when the account may be
// used. Unknown and another address get the same refusal.
std::optional<Refusal> CGatewayService::CheckAccount(std::optional<AccountRow>& account,
                                                     const ClientInfo& c, const std::string& source,
                                                     int64_t now) {
  if (!account || !SameEmail(*account, c.email))
    return MakeRefusal(kAccountUnknown);
  if (!MayCheckCode(account->accountId, source, now))
    return WrongCode(kAccountUnknown, CodeCheck::LockedOut);
  if (CheckCode(*account, c.installCode, source, now) != CodeCheck::Right)
    return WrongCode(kAccountUnknown, CodeCheck::Wrong);
  if (!account->confirmed || account->blocked)
    return MakeRefusal(kNotConfirmed);
  if (now > account->periodEnd)
    return MakeRefusal(kAccountExpired);
  return std::nullopt;
}

// Whether a code from this source is checked at all (the refusal looks like
// that of a wrong code).
bool CGatewayService::MayCheckCode(const std::string& accountId, const std::string& source,
                                   int64_t now) {
  if (SourceLocked(source, now))
    return false;
  const bool underAttack =
      store_.CountCodeFailuresSince(accountId, now - kAccountWindow + 1) >= kAccountGuesses;
  return !underAttack ||
         store_.CountSourceFailuresSince(source, accountId, now - kGuessMemory + 1) == 0;
}

bool CGatewayService::SourceLocked(const std::string& source, int64_t now) {
  return store_.CountSourceFailuresSince(source, now - kSourceWindow + 1) >= kSourceGuesses;
}

CGatewayService::CodeCheck CGatewayService::CheckCode(AccountRow& account, const std::string& code,
                                                      const std::string& source, int64_t now) {
  if (!InstallCodeMatches(code, {account.codeSalt, account.codeHash}, config_.key)) {
    RecordWrongCode(account.accountId, source, now);
    return CodeCheck::Wrong;
  }
  if (!IsKeyedHash({account.codeSalt, account.codeHash}))
    UpgradeCodeHash(account, code);
  return CodeCheck::Right;
}

void CGatewayService::RecordWrongCode(const std::string& accountId, const std::string& source,
                                      int64_t now) {
  store_.AddCodeFailure(accountId, source, now);
  if (store_.CountSourceFailuresSince(source, now - kSourceWindow + 1) == kSourceGuesses)
    std::cerr << "sendora-gatewayd: " << LogWord(source) << " gets no code checked for up to "
              << kSourceWindow << " s after " << kSourceGuesses << " wrong installation codes"
              << std::endl;
  if (store_.CountCodeFailuresSince(accountId, now - kAccountWindow + 1) == kAccountGuesses)
    std::cerr << "sendora-gatewayd: account " << LogWord(accountId)
              << " is guarded: sources that tried a wrong code on it get no code checked"
              << std::endl;
}

// A hash of an earlier service is replaced by a keyed one on its right code.
void CGatewayService::UpgradeCodeHash(AccountRow& account, const std::string& code) {
  const InstallCodeHash hash = HashInstallCode(code, config_.key);
  account.codeSalt = hash.salt;
  account.codeHash = hash.hash;
  store_.SaveAccount(account);
}

Refusal CGatewayService::WrongCode(int code, CodeCheck check) {
  Refusal refusal = MakeRefusal(code);
  if (check == CodeCheck::LockedOut)
    refusal.logNote = "locked";
  return refusal;
}

CGatewayService::Outcome CGatewayService::VerifyAccount(const Request& req,
                                                        const std::string& source) {
  const int64_t now = Now();
  std::optional<AccountRow> account = store_.FindAccount(req.client.accountID);
  if (auto refusal = CheckAccount(account, req.client, source, now))
    return *refusal;
  const int64_t used = store_.CountAcceptedSince(account->accountId, StartOfDay(now));
  Outcome out;
  out.fields["status"] = {
      {"period", FormatDate(account->periodStart) + " - " + FormatDate(account->periodEnd)},
      {"limit", account->dailyLimit},
      {"remaining", std::max<int64_t>(0, account->dailyLimit - used)},
      {"credit", account->credit}};
  return out;
}

// The account's own number, confirmed with its code, or the name the
// operator allows it; never another text of the client's.
std::string CGatewayService::SenderOf(const Forward& f) const {
  if (const auto allowed = config_.allowedSenders.find(f.message.accountId);
      allowed != config_.allowedSenders.end())
    return allowed->second;
  return IsE164(f.sender) ? f.sender : kannel_->Config().sender;
}

} // namespace gatewayd
