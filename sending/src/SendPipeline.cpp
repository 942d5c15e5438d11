#include "sending/SendPipeline.h"

#include "amx/AMXException.h"
#include "amx/AMX_Convert.h"
#include "gateway/AMX_API.h"
#include "gateway/ProtocolTerms.h"
#include "gateway/ServerList.h"
#include "mail/Mail.h"
#include "mlog/Log.h"
#include "records/Settings.h"
#include "rules/MobileNumber.h"

#include <boost/format.hpp>

#include <cwctype>
#include <utility>

using AMX::Convert::Wide2UTF8;

static_assert(CSendPipeline::kLumpSize <= AMX_Gateway::maxTransactionMessages,
              "a block must fit in one gateway request");

namespace {

const wchar_t kBlanks[] = L" \t\r\n\v\f";

// The number the error text starts with, after blanks; 0 when it starts
// with something else.
//   L" 2061 Request refused" => 2061;  L"Connection problem" => 0
long LeadingCode(const std::wstring& text) {
  long code = 0;
  for (size_t at = text.find_first_not_of(kBlanks);
       at < text.size() && std::iswdigit(text[at]) && code < 100000000; ++at)
    code = code * 10 + (text[at] - L'0');
  return code;
}

// A text that does not start with a number is no refusal of the service:
// the library could not talk to it, and the next recipient would fare no
// better.
bool IsFatal(long code) {
  return code == 0 || AMX_Gateway::Refusals::IsFatal(static_cast<int>(code));
}

std::wstring FormatText(const std::wstring& pattern, const std::wstring& argument) {
  boost::wformat format(pattern);
  format.exceptions(boost::io::no_error_bits); // a broken translation still says something
  return (format % argument).str();
}

int SmsParts(const std::string& utf8) {
  int parts = 0;
  AMX_GetSMSInformation(utf8.c_str(), &parts, nullptr, nullptr, nullptr, 0, 0);
  return parts;
}

} // namespace

CSendPipeline::CSendPipeline(const CSettings& settings, TextLookup text, MailTransport sendViaSMTP,
                             ISendQuestions& questions)
    : settings_(settings), text_(std::move(text)), sendViaSMTP_(std::move(sendViaSMTP)),
      questions_(questions) {}

bool CSendPipeline::HasAccountSettings(const CSettings& settings) {
  return !settings.accountID_.empty() && !settings.email_.empty() && !settings.installCode_.empty();
}

SendOutcome CSendPipeline::Send(const CSMSMessage& message, const CContactsList& ownContacts,
                                CAddressBookBase& book) {
  MLOG_SCOPE(L"CMainWindow::OnSend");
  LOG_DEBUG(L"Sending...");
  if (!HasAccountSettings(settings_))
    AMX_RAISE_LOGGED(text_(L"IDS_MD_ERR_NoAccountSettings"), -1);
  try {
    return Run(message, ownContacts, book);
  } catch (...) {
    AMX_CancelTransaction();
    throw;
  }
}

SendOutcome CSendPipeline::Run(const CSMSMessage& message, const CContactsList& ownContacts,
                               CAddressBookBase& book) {
  sendErrors_.clear();
  LOG_DEBUG(LVN(L"msg", message));
  AMX_Sendora::LoadFullAddressBook(ownContacts, book);
  const CContactsList recipients = book.ExpandList(message.recipients_);
  LOG_DEBUG(LV(recipients));

  std::wstring strDateTime;
  if (message.isSendLater_) {
    strDateTime = message.date_;
    LOG_DEBUG(LV(strDateTime));
  }
  const std::string dateTime = Wide2UTF8(strDateTime);

  AMX_EnableCommunications(!settings_.useSMTP_);
  // Without a server no copy can go, so a missing address is no reason to
  // ask the user.
  CheckListOfRecipients(recipients, message.text_, message.isCCtoEmail_ && CanMail());

  job_ = Job{
      Wide2UTF8(message.text_), !message.isReplyToPhone_, message.isRequestDeliveryReceipt_, {}};
  state_ = kNoTransaction;
  const size_t total = recipients.data_.size();
  for (size_t i = 0; i < total; ++i) {
    if (settings_.sendLump_ && i % kLumpSize == 0) {
      EndTransaction();
      if (i != 0)
        Report(i, total);
      BeginTransaction();
    }
    Report(i, total);
    SendSMS(recipients.data_[i], dateTime);
  }
  if (settings_.sendLump_)
    EndTransaction();
  // Everything went: too late to cancel.
  if (progress_)
    progress_(total, total);

  SendOutcome outcome;
  outcome.storeAs = message.isSendLater_ ? CSMSMessage::Reminder : CSMSMessage::Sent;
  outcome.handedOver = job_.handedOver.data_.size();
  if (!outcome.Sent()) {
    LOG_WARN(L"No recipient could be handed to the gateway");
    outcome.notices.push_back(text_(L"IDS_MD_ERR_NothingSent"));
  } else if (message.isCCtoEmail_) {
    SendCopies(message, strDateTime, outcome);
  }
  outcome.errors = sendErrors_;
  return outcome;
}

void CSendPipeline::Report(std::size_t done, std::size_t total) {
  if (progress_ && !progress_(done, total))
    AMX_RAISE_LOGGED(text_(L"IDS_MD_ERR_SendCanceled"), -1);
}

void CSendPipeline::CheckListOfRecipients(const CContactsList& recipients, const std::wstring& text,
                                          bool ccToEmail) {
  MLOG_SCOPE(L"CMainWindow::CheckListOfRecipients");
  if (recipients.data_.empty())
    AMX_RAISE_LOGGED(text_(L"IDS_MD_ERR_NoRecipients"), -1);
  const RecipientCheck check = CheckRecipients(recipients, ccToEmail);
  if (check.AllValid())
    return;
  if (!questions_.ConfirmInvalidRecipients(check, text, SmsParts(Wide2UTF8(text))))
    AMX_RAISE_LOGGED(text_(L"IDS_MD_ERR_SendCanceled"), -1);
  LOG_DEBUG(L"User choose to continue sending " << LVN(L"noMobile", check.noMobile)
                                                << LVN(L"noEmail", check.noEmail));
}

void CSendPipeline::BeginTransaction() {
  if (!AMX_BeginTransaction(1))
    AMX_RAISE_LOGGED(text_(L"IDS_MD_ERR_BeginTransaction") + AMX_Sendora::GetLastErrorText(text_),
                     -1);
  state_ = kBegun;
}

void CSendPipeline::SendSMS(const CContact& recipient, const std::string& dateTime) {
  MLOG_SCOPE(L"CMainWindow::SendSMS");
  if (!AMX_Sendora::IsLookLikeMobileNumber(recipient.mobileNumber_)) {
    LOG_DEBUG(L"Skipping recipient: " << LVN(L"entry.mobileNumber_", recipient.mobileNumber_));
    return;
  }
  job_.handedOver.data_.push_back(recipient);
  if (!AMX_SendSMS(Wide2UTF8(recipient.mobileNumber_).c_str(), job_.text.c_str(), job_.replyToEmail,
                   job_.deliveryReceipt, Wide2UTF8(recipient.name_).c_str(), dateTime.c_str(), ""))
    ProcessSendError(sendErrors_);
  // One by one, every message is mailed on its own, refused or not.
  if (!settings_.sendLump_ && settings_.useSMTP_)
    sendViaSMTP_(L"FSM:");
  state_ = kHandedOver;
}

void CSendPipeline::EndTransaction() {
  MLOG_SCOPE(L"CMainWindow::EndTransaction");
  switch (state_) {
  case kNoTransaction: break;
  case kBegun: // an empty transaction is withdrawn, not posted
    AMX_CancelTransaction();
    break;
  case kHandedOver:
    if (!AMX_EndTransaction())
      ProcessSendError(sendErrors_);
    else if (settings_.useSMTP_)
      sendViaSMTP_(L"FSM:");
    break;
  default: LOG_DEBUG(L"Internal error: incorrect " << LV(state_));
  }
  state_ = kNoTransaction;
}

void CSendPipeline::ProcessSendError(std::wstring& errors) {
  MLOG_SCOPE(L"CMainWindow::ProcessSendError");
  const std::wstring errText = AMX_Sendora::GetLastErrorText(text_);
  const long errorCode = LeadingCode(errText);
  LOG_DEBUG(LV(errorCode) << LV(errText));
  if (IsFatal(errorCode))
    AMX_RAISE_LOGGED(text_(L"IDS_MD_ERR_FatalErrorWhileSending") + errText, -1);
  LOG_WARN(L"Non fatal error: " << LV(errText));
  if (!errors.empty())
    errors += L"\n";
  errors += errText;
}

void CSendPipeline::SendCopies(const CSMSMessage& message, const std::wstring& strDateTime,
                               SendOutcome& outcome) {
  if (!CanMail()) {
    LOG_WARN(L"E-mail copies skipped: no SMTP server is set");
    outcome.notices.push_back(text_(L"IDS_MD_CCSkippedNoSMTP"));
    return;
  }
  const std::wstring subject =
      message.isSendLater_ ? FormatText(text_(L"IDS_MD_CC2EmailReminderSubject"), strDateTime)
                           : text_(L"IDS_MD_CC2EmailSubject");
  AMX_Sendora::SendEmails(settings_, message.text_, AMX_Sendora::MakeCCList(job_.handedOver),
                          subject);
}

bool CSendPipeline::CanMail() const {
  return settings_.smtpAddress_.find_first_not_of(kBlanks) != std::wstring::npos;
}
