// Whom the service acts for and answers by mail.
#include "gatewayd/GatewayService.h"

#include "ServiceParts.h"
#include "text/Letters.h"

namespace gatewayd {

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
