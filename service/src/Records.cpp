// What the service keeps and for how long, and whom it answers by mail:
// the periodic cleanup (retention) and the checks of a request by mail.
#include "gatewayd/GatewayService.h"

#include "ServiceParts.h"
#include "gatewayd/TimeText.h"
#include "text/Letters.h"

#include <filesystem>
#include <iostream>
#include <sys/stat.h>

namespace gatewayd {
namespace {

namespace fs = std::filesystem;

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Files of the folder whose name ends with suffix, last written before
// the time; how many went.
int RemoveFilesBefore(const std::string& folder, const std::string& suffix, int64_t before) {
  int removed = 0;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string path = it->path().string();
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_mtime >= before ||
        !EndsWith(it->path().filename().string(), suffix))
      continue;
    std::error_code gone;
    if (fs::remove(it->path(), gone))
      ++removed;
  }
  return removed;
}

} // namespace

void CGatewayService::CleanUp() {
  const int64_t now = Now();
  const int64_t mailWindow = config_.keepMailDays * kSecondsPerDay;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    CGatewayStore::Transaction tx(store_);
    store_.ForgetKeysBefore(now - std::max(config_.duplicateWindow, mailWindow));
    store_.ForgetCodeFailuresBefore(now - 2 * kCodeLockout);
    store_.ForgetDeliveredBefore(now - config_.keepDays * kSecondsPerDay);
    store_.ForgetMailsBefore(now - mailWindow);
    tx.Commit();
  }
  int removed = 0;
  for (const ServiceConfig::MailFolder& folder : config_.mailFolders)
    removed += RemoveFilesBefore(folder.path, folder.suffix, now - mailWindow);
  if (removed > 0)
    std::cerr << "sendora-gatewayd: removed " << removed << " mail files older than "
              << config_.keepMailDays << " days" << std::endl;
}

// Acted on only when the mail comes from the account's registered address
// (for a new account, the address it registers), and only once: a mail
// posted again, by anyone, is not. Nothing when it may be acted on.
std::optional<std::string> CGatewayService::RefuseMail(const Request& req,
                                                       const RequestOrigin& origin) {
  const std::optional<AccountRow> account = store_.FindAccount(req.client.accountID);
  const bool fromOwner = Text::EqualIgnoringCase(origin.mailFrom, req.client.email) &&
                         (account ? Text::EqualIgnoringCase(origin.mailFrom, account->email)
                                  : req.op == Op::CreateAccount);
  if (!fromOwner)
    return std::string("not from the account's address");
  if (!store_.RememberMail(origin.mailId, Now()))
    return std::string("acted on before (same Message-ID)");
  return std::nullopt;
}

// A request by mail that names no account it may act on is answered only
// when its sender is some account's registered address: the service never
// writes to an address that did not register.
ServiceReply CGatewayService::AnswerMail(ServiceReply reply, const RequestOrigin& origin) {
  if (origin.mailFrom.empty())
    return reply;
  std::lock_guard<std::mutex> lock(mutex_);
  if (store_.IsRegisteredEmail(origin.mailFrom))
    reply.answerTo = origin.mailFrom;
  else
    reply.result += " (not answered: the sender is no account's address)";
  return reply;
}

} // namespace gatewayd
