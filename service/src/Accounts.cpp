// The account operations of the service: createAccount, confirmAccount,
// verifyAccount and the checks send shares with them.
#include "gatewayd/GatewayService.h"

#include "ServiceParts.h"
#include "gatewayd/InstallCode.h"
#include "gatewayd/TimeText.h"
#include "text/Letters.h"

#include <iostream>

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

} // namespace

CGatewayService::Outcome CGatewayService::CreateAccount(const Request& req) {
  const ClientInfo& c = req.client;
  if (c.accountID.empty())
    return Outcome::Refuse(kRequestRefused, "client.accountID is missing");
  if (!IsPlausibleEmail(c.email))
    return Outcome::Refuse(kRequestRefused, "client.email is not an e-mail address");
  const int64_t now = Now();
  std::optional<AccountRow> account = store_.FindAccount(c.accountID);
  // A confirmed account only gets a new code at its own address: someone
  // who merely knows the ID must not move it to another mailbox.
  if (account && account->confirmed && !Text::EqualIgnoringCase(account->email, c.email))
    return Outcome::Refuse(kAccountUnknown);
  if (!account) {
    account = AccountRow{};
    account->accountId = c.accountID;
    account->periodStart = now;
    account->periodEnd = AddYears(StartOfDay(now), 1) - 1;
    account->dailyLimit = config_.dailyLimit;
    account->credit = config_.startCredit;
  }
  account->email = c.email;
  if (!c.mobile.empty())
    account->mobile = c.mobile;
  const std::string code = NewInstallCode();
  const InstallCodeHash hash = HashInstallCode(code);
  account->codeSalt = hash.salt;
  account->codeHash = hash.hash;
  // Mail first: when the mail can't go out the account stays as it was and
  // the old code (if any) keeps working.
  try {
    mailer_.SendCode({c.accountID, c.email, code, now});
  } catch (const std::exception& e) {
    std::cerr << "sendora-gatewayd: cannot mail the installation code: " << LogPhrase(e.what())
              << std::endl;
    return Outcome::Refuse(kServiceClosed, "the installation code could not be mailed");
  }
  store_.SaveAccount(*account);
  return {};
}

CGatewayService::Outcome CGatewayService::ConfirmAccount(const Request& req) {
  const ClientInfo& c = req.client;
  std::optional<AccountRow> account = store_.FindAccount(c.accountID);
  if (c.accountID.empty() || !account || !Text::EqualIgnoringCase(account->email, c.email))
    return Outcome::Refuse(kAccountUnknown);
  if (account->blocked)
    return Outcome::Refuse(kNotConfirmed);
  if (const CodeCheck check = CheckCode(*account, c.installCode, Now()); check != CodeCheck::Right)
    return Outcome(WrongCode(kWrongInstallCode, check));
  account->confirmed = true;
  if (!c.mobile.empty())
    account->mobile = c.mobile;
  store_.SaveAccount(*account);
  return {};
}

// The checks that verify and send share; nothing when the account may be used.
std::optional<Refusal> CGatewayService::CheckAccount(const std::optional<AccountRow>& account,
                                                     const ClientInfo& c, int64_t now) {
  if (!account || !Text::EqualIgnoringCase(account->email, c.email))
    return MakeRefusal(kAccountUnknown);
  if (const CodeCheck check = CheckCode(*account, c.installCode, now); check != CodeCheck::Right)
    return WrongCode(kAccountUnknown, check);
  if (!account->confirmed || account->blocked)
    return MakeRefusal(kNotConfirmed);
  if (now > account->periodEnd)
    return MakeRefusal(kAccountExpired);
  return std::nullopt;
}

// Installation codes cannot be guessed: after kCodeAttempts wrong ones
// within kCodeLockout seconds, no code is checked for that account for
// kCodeLockout seconds, and the refusal looks like that of a wrong code.
CGatewayService::CodeCheck CGatewayService::CheckCode(const AccountRow& account,
                                                      const std::string& code, int64_t now) {
  const std::optional<int64_t> latest = store_.NthLatestCodeFailure(account.accountId, 1);
  const std::optional<int64_t> oldest =
      store_.NthLatestCodeFailure(account.accountId, kCodeAttempts);
  if (latest && oldest && *latest - *oldest < kCodeLockout && now < *latest + kCodeLockout)
    return CodeCheck::LockedOut;
  if (InstallCodeMatches(code, {account.codeSalt, account.codeHash}))
    return CodeCheck::Right;
  store_.AddCodeFailure(account.accountId, now);
  if (store_.CountCodeFailuresSince(account.accountId, now - kCodeLockout + 1) == kCodeAttempts)
    std::cerr << "sendora-gatewayd: account " << LogWord(account.accountId) << " locked for "
              << kCodeLockout << " s after " << kCodeAttempts << " wrong installation codes"
              << std::endl;
  return CodeCheck::Wrong;
}

Refusal CGatewayService::WrongCode(int code, CodeCheck check) {
  Refusal refusal = MakeRefusal(code);
  if (check == CodeCheck::LockedOut)
    refusal.logNote = "locked";
  return refusal;
}

CGatewayService::Outcome CGatewayService::VerifyAccount(const Request& req) {
  const int64_t now = Now();
  const std::optional<AccountRow> account = store_.FindAccount(req.client.accountID);
  if (auto refusal = CheckAccount(account, req.client, now))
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

} // namespace gatewayd
