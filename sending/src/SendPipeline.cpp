/*
 * Sends one message to every expanded recipient through the gateway library, either one request
 * per recipient or in blocks of kLumpSize inside transactions, and reduces the results to a
 * SendOutcome. Send resets the per-send Job, Run walks the recipients, SendSMS hands each one
 * over, and Settle, called from SendSMS or EndTransaction, turns the library's per-message codes
 * into each recipient's Fate. Finish sorts the fates into accepted and unsent lists, collects
 * refusal texts and notices, and mails copies. The Job, state_ and sendErrors_ are member state
 * that Send and Run reset at the start of each send.
 */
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
#include "sending/AccountRequests.h"
#include "text/Format.h"
#include "text/Trim.h"

#include <cwctype>
#include <utility>

using AMX::Convert::Wide2UTF8;

// The pipeline logs under the message window's names ("CMainWindow::OnSend",
// "CMainWindow::SendSMS", ...), not its own: a send is one operation of the
// window to whoever reads the log, and support and the log readers look for
// those names, which the send had before it left the window.

static_assert(CSendPipeline::kLumpSize <= AMX_Gateway::maxTransactionMessages,
              "a block must fit in one gateway request");

namespace {

// The number the error text starts with, after blanks; 0 when it starts
// with something else.
//   L" 2061 Request refused" => 2061;  L"Connection problem" => 0
long LeadingCode(const std::wstring& text) {
  // Accumulation stops once the value reaches 100000000, so the result stays below 1000000000 and
  // fits a 32-bit long; an empty or all-blank text leaves the start at npos and yields 0.
  long code = 0;
  for (size_t at = text.find_first_not_of(Text::kWideWhiteSpace);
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

// The refusals of one message that have words of their own; the others
// are named by their code.
bool HasOwnWords(int code) {
  using namespace AMX_Gateway::Refusals;
  switch (code) {
  case kTextTooLong:
  case kTextEmpty:
  case kBadNumber:
  case kNotServed:
  case kBadSendTime: return true;
  default: return false;
  }
}

// Joins lines with a newline; the first line gets none in front.
void AddLine(std::wstring& text, const std::wstring& line) {
  if (!text.empty())
    text += L"\n";
  text += line;
}

int SmsParts(const std::string& utf8) {
  // Only the part count is requested from the library; it stays 0 unless the library writes one.
  int parts = 0;
  AMX_GetSMSInformation(utf8.c_str(), &parts, nullptr, nullptr, nullptr, 0, 0);
  return parts;
}

} // namespace

CSendPipeline::CSendPipeline(const CSettings& settings, Text::Lookup text,
                             MailTransport sendViaSMTP, ISendQuestions& questions)
    : settings_(settings), text_(std::move(text)), sendViaSMTP_(std::move(sendViaSMTP)),
      questions_(questions) {}

bool CSendPipeline::HasAccountSettings(const CSettings& settings) {
  // Account ID, e-mail and installation code must all be non-empty, or Send refuses to start.
  return !settings.accountID_.empty() && !settings.email_.empty() && !settings.installCode_.empty();
}

SendOutcome CSendPipeline::Send(const CSMSMessage& message, const CContactsList& ownContacts,
                                CAddressBookBase& book) {
  MLOG_SCOPE(L"CMainWindow::OnSend");
  LOG_DEBUG(L"Sending...");
  if (!HasAccountSettings(settings_))
    AMX_RAISE_LOGGED(text_(L"IDS_MD_ERR_NoAccountSettings"), -1);
  // The Job is cleared before the try, so the catch below sees only this send's accepted count and
  // unsettled list.
  job_ = Job{};
  try {
    return Run(message, ownContacts, book);
  } catch (const CAMXException& e) {
    // Any open block is withdrawn before the error is either passed on or turned into an outcome.
    AMX_CancelTransaction();
    // Messages that went cannot be called back: the caller stores them.
    if (job_.accepted == 0)
      throw;
    // Recipients still awaiting an answer keep their HandedOver fate, which Finish reports as
    // unsent.
    job_.unsettled.clear();
    SendOutcome outcome = Finish(message, message.isSendLater_ ? message.date_ : std::wstring());
    outcome.stopped = e.text();
    return outcome;
  } catch (...) {
    AMX_CancelTransaction();
    throw;
  }
}

SendOutcome CSendPipeline::Run(const CSMSMessage& message, const CContactsList& ownContacts,
                               CAddressBookBase& book) {
  // Refusal lines from the previous send are dropped; SendSMS, Settle and ProcessSendError append
  // to this text during the run.
  sendErrors_.clear();
  LOG_DEBUG(LVN(L"msg", message));
  AMX_Sendora::LoadFullAddressBook(ownContacts, book);
  // The expanded list fixes the indices that fates, keys and unsettled all use for the rest of the
  // send.
  const CContactsList recipients = book.ExpandList(message.recipients_);
  LOG_DEBUG(LV(recipients));

  std::wstring strDateTime;
  if (message.isSendLater_) {
    strDateTime = message.date_;
    LOG_DEBUG(LV(strDateTime));
  }
  // An immediate send passes an empty date to the library.
  const std::string dateTime = Wide2UTF8(strDateTime);

  AMX_Sendora::UseTransportOf(settings_);
  // Without a server no copy can go, so a missing address is no reason to
  // ask the user.
  CheckListOfRecipients(recipients, message.text_, message.isCCtoEmail_ && CanMail());

  job_.text = Wide2UTF8(message.text_);
  job_.replyToEmail = !message.isReplyToPhone_;
  job_.deliveryReceipt = message.isRequestDeliveryReceipt_;
  job_.recipients = recipients;
  // fates and keys run parallel to recipients.data_, one slot per recipient, with every fate
  // starting as Due.
  job_.fates.assign(recipients.data_.size(), Fate::Due);
  job_.keys.assign(recipients.data_.size(), std::wstring());
  // A scheduled send's deliveries are recorded with a different first state than an immediate one;
  // Delivery copies it into each record.
  job_.firstState = message.isSendLater_ ? CDelivery::Scheduled : CDelivery::Accepted;
  state_ = kNoTransaction;
  const size_t total = recipients.data_.size();
  for (size_t i = 0; i < total; ++i) {
    // In block mode, a new transaction opens at every multiple of kLumpSize after the previous
    // block is posted. Were kLumpSize 3 and there were 7 recipients, blocks would start at 0, 3
    // and 6, and the EndTransaction after the loop posts the last one. At i == 0, EndTransaction
    // finds kNoTransaction and does nothing.
    if (settings_.sendLump_ && i % kLumpSize == 0) {
      EndTransaction();
      // After a block is posted, the progress callback gets a chance to cancel before the next
      // block opens.
      if (i != 0)
        Report(i, total);
      BeginTransaction();
    }
    // Progress is reported before recipient i is handed over, so a cancel leaves i and later
    // recipients Due.
    Report(i, total);
    SendSMS(i, dateTime);
  }
  if (settings_.sendLump_)
    EndTransaction();
  // Everything went: too late to cancel.
  if (progress_)
    progress_(total, total);
  return Finish(message, strDateTime);
}

// Builds the outcome from the fates alone. Accepted recipients get a delivery record and Skipped
// ones appear nowhere. Every other fate, such as Due, HandedOver or Refused, lands in unsent.
SendOutcome CSendPipeline::Finish(const CSMSMessage& message, const std::wstring& strDateTime) {
  SendOutcome outcome;
  outcome.storeAs = message.isSendLater_ ? CSMSMessage::Reminder : CSMSMessage::Sent;
  outcome.handedOver = job_.handedOver;
  const std::wstring now = AMX_Sendora::NowDateText();
  for (size_t i = 0; i < job_.fates.size(); ++i) {
    const CContact& recipient = job_.recipients.data_[i];
    switch (job_.fates[i]) {
    case Fate::Accepted:
      outcome.accepted.data_.push_back(recipient);
      outcome.deliveries.push_back(Delivery(i, now));
      break;
    case Fate::Skipped: break;
    default: outcome.unsent.data_.push_back(recipient); break;
    }
  }
  if (!sendErrors_.empty())
    outcome.errors = text_(L"IDS_MD_ERR_RecipientsRefused") + L"\n" + sendErrors_;
  // Even when every recipient was skipped as not mobile, the user gets a notice that nothing was
  // sent.
  if (job_.handedOver == 0) {
    LOG_WARN(L"No recipient could be handed to the gateway");
    outcome.notices.push_back(text_(L"IDS_MD_ERR_NothingSent"));
  }
  if (!outcome.Sent())
    return outcome;
  bool willBeCut = false;
  // The library is asked about cutting for the UTF-8 text actually sent, and only once something
  // went.
  AMX_GetSMSInformation(job_.text.c_str(), nullptr, nullptr, nullptr, &willBeCut, 0, 0);
  if (willBeCut)
    outcome.notices.push_back(text_(L"IDS_MD_TextWasCut"));
  // Copies go only to accepted recipients; SendCopies itself gives a notice when no SMTP server is
  // set.
  if (message.isCCtoEmail_)
    SendCopies(message, strDateTime, outcome);
  return outcome;
}

void CSendPipeline::Report(std::size_t done, std::size_t total) {
  // With no callback nothing can cancel; a callback that returns false stops the send with the
  // cancel error.
  if (progress_ && !progress_(done, total))
    AMX_RAISE_LOGGED(text_(L"IDS_MD_ERR_SendCanceled"), -1);
}

void CSendPipeline::CheckListOfRecipients(const CContactsList& recipients, const std::wstring& text,
                                          bool ccToEmail) {
  MLOG_SCOPE(L"CMainWindow::CheckListOfRecipients");
  // An empty expanded list is an error before the user is asked anything.
  if (recipients.data_.empty())
    AMX_RAISE_LOGGED(text_(L"IDS_MD_ERR_NoRecipients"), -1);
  const RecipientCheck check = CheckRecipients(recipients, ccToEmail);
  if (check.AllValid())
    return;
  // The user sees the invalid entries with the text and its part count; declining cancels with the
  // same error as a progress cancel.
  if (!questions_.ConfirmInvalidRecipients(check, text, SmsParts(Wide2UTF8(text))))
    AMX_RAISE_LOGGED(text_(L"IDS_MD_ERR_SendCanceled"), -1);
  LOG_DEBUG(L"User choose to continue sending " << LVN(L"noMobile", check.noMobile)
                                                << LVN(L"noEmail", check.noEmail));
}

void CSendPipeline::BeginTransaction() {
  // A failure raises with the library's error text appended to the localized one, before any
  // recipient of the block is handed over.
  if (!AMX_BeginTransaction(1))
    AMX_RAISE_LOGGED(text_(L"IDS_MD_ERR_BeginTransaction") + AMX_Sendora::GetLastErrorText(text_),
                     -1);
  state_ = kBegun;
}

void CSendPipeline::SendSMS(std::size_t index, const std::string& dateTime) {
  MLOG_SCOPE(L"CMainWindow::SendSMS");
  const CContact& recipient = job_.recipients.data_[index];
  // Recipients without a plausible mobile number are Skipped: never handed over, not counted in
  // handedOver, and absent from both accepted and unsent.
  if (!AMX_Sendora::IsLookLikeMobileNumber(recipient.mobileNumber_)) {
    LOG_DEBUG(L"Skipping recipient: " << LVN(L"entry.mobileNumber_", recipient.mobileNumber_));
    job_.fates[index] = Fate::Skipped;
    return;
  }
  // The recipient is queued in unsettled before the call, so Settle finds it at the same position
  // as the library's result for it.
  job_.fates[index] = Fate::HandedOver;
  job_.unsettled.push_back(index);
  ++job_.handedOver;
  const bool single = !settings_.sendLump_;
  const bool ok =
      AMX_SendSMS(Wide2UTF8(recipient.mobileNumber_).c_str(), job_.text.c_str(), job_.replyToEmail,
                  job_.deliveryReceipt, Wide2UTF8(recipient.name_).c_str(), dateTime.c_str(), "");
  // One by one, a refusal is settled at once so the library's per-message code decides the fate.
  // Settling before ProcessSendError keeps that fate even when ProcessSendError raises a fatal
  // error.
  if (!ok && single) {
    Settle(false);
  } else if (!ok) {
    // Not taken into the transaction: the library refused it itself.
    job_.unsettled.pop_back();
    job_.fates[index] = Fate::Refused;
  }
  // In block mode named is false, so the library's error text is always added.
  if (!ok)
    ProcessSendError(sendErrors_, single);
  // One by one, every message is mailed on its own, refused or not.
  if (single && settings_.useSMTP_)
    sendViaSMTP_(L"FSM:");
  if (single && ok)
    Settle(true);
  // In block mode this tells EndTransaction the block holds a hand-over, so it is posted rather
  // than withdrawn.
  state_ = kHandedOver;
}

// Closes the open block according to state_: nothing, withdraw, or post and settle. After a normal
// return state_ is kNoTransaction, so a second call does nothing.
void CSendPipeline::EndTransaction() {
  MLOG_SCOPE(L"CMainWindow::EndTransaction");
  switch (state_) {
  case kNoTransaction: break;
  case kBegun: // an empty transaction is withdrawn, not posted
    AMX_CancelTransaction();
    break;
  case kHandedOver:
    // A failed post settles the whole block from the per-message codes and then handles the
    // library's error as named. A posted block is mailed when SMTP is used, and every message in
    // it is accepted.
    if (!AMX_EndTransaction()) {
      Settle(false);
      ProcessSendError(sendErrors_, true);
    } else {
      if (settings_.useSMTP_)
        sendViaSMTP_(L"FSM:");
      Settle(true);
    }
    break;
  default: LOG_DEBUG(L"Internal error: incorrect " << LV(state_));
  }
  state_ = kNoTransaction;
}

// Builds the record of one accepted recipient: name, number, the key the gateway returned (empty
// when none), and the job's first state, stamped with now.
CDelivery CSendPipeline::Delivery(std::size_t index, const std::wstring& now) const {
  const CContact& recipient = job_.recipients.data_[index];
  CDelivery delivery;
  delivery.name_ = recipient.name_;
  delivery.number_ = recipient.mobileNumber_;
  delivery.key_ = job_.keys[index];
  delivery.state_ = job_.firstState;
  delivery.changed_ = now;
  return delivery;
}

void CSendPipeline::Settle(bool ok) {
  const int32_t* codes = nullptr;
  // Codes are fetched only on failure; a success accepts every unsettled message without them.
  const size_t count = ok ? 0 : static_cast<size_t>(AMX_GetSendResults(&codes));
  // Without an answer for each message nothing is known to have gone.
  const bool known = ok || (codes != nullptr && count == job_.unsettled.size());
  const char* const* keys = nullptr;
  // Keys are used only when the library returns exactly one per unsettled message, matched by
  // position.
  const bool keyed = static_cast<size_t>(AMX_GetSendKeys(&keys)) == job_.unsettled.size();
  // Example: unsettled holds indices 4, 5 and 7 after a failure, and the codes are 0, c and 0 with
  // c nonzero. Recipients 4 and 7 become Accepted and 5 Refused. Had the library returned two
  // codes, none would be known and all three would stay HandedOver.
  for (size_t n = 0; n < job_.unsettled.size(); ++n) {
    const size_t index = job_.unsettled[n];
    if (keyed && keys[n] != nullptr)
      job_.keys[index] = AMX::Convert::UTF82Wide(keys[n]);
    if (ok || (known && codes[n] == 0)) {
      job_.fates[index] = Fate::Accepted;
      ++job_.accepted;
    } else if (known) {
      job_.fates[index] = Fate::Refused;
      // A refusal whose code counts as fatal adds no recipient line here.
      if (!AMX_Gateway::Refusals::IsFatal(codes[n]))
        AddLine(sendErrors_, RefusalLine(job_.recipients.data_[index], codes[n]));
    }
  }
  // Emptied so the next block or single message starts its positions from 0.
  job_.unsettled.clear();
}

std::wstring CSendPipeline::RefusalLine(const CContact& recipient, int code) const {
  // Codes with their own wording use a key built from IDS_MD_Refused and the decimal code; all
  // others share one text with the number filled in.
  const std::wstring reason =
      HasOwnWords(code) ? text_(L"IDS_MD_Refused" + std::to_wstring(code))
                        : Text::Formatted(text_(L"IDS_MD_RefusedOther"), std::to_wstring(code));
  return Text::Formatted(text_(L"IDS_MD_RefusedRecipient"), recipient.GetDisplayName(), reason);
}

void CSendPipeline::ProcessSendError(std::wstring& errors, bool named) {
  MLOG_SCOPE(L"CMainWindow::ProcessSendError");
  const std::wstring errText = AMX_Sendora::GetLastErrorText(text_);
  // Whether the error is fatal comes from the number at the front of its text.
  const long errorCode = LeadingCode(errText);
  LOG_DEBUG(LV(errorCode) << LV(errText));
  // A fatal error raises, and no further recipient is sent.
  if (IsFatal(errorCode))
    AMX_RAISE_LOGGED(text_(L"IDS_MD_ERR_FatalErrorWhileSending") + errText, -1);
  LOG_WARN(L"Non fatal error: " << LV(errText));
  // A refusal of the whole request names nobody: its own text says why.
  if (!named || AMX_GetSendResults(nullptr) == 0)
    AddLine(errors, errText);
}

void CSendPipeline::SendCopies(const CSMSMessage& message, const std::wstring& strDateTime,
                               SendOutcome& outcome) {
  // Run may have gone on without a server; copies are then skipped with a notice instead of
  // failing.
  if (!CanMail()) {
    LOG_WARN(L"E-mail copies skipped: no SMTP server is set");
    outcome.notices.push_back(text_(L"IDS_MD_CCSkippedNoSMTP"));
    return;
  }
  const std::wstring subject =
      message.isSendLater_ ? Text::Formatted(text_(L"IDS_MD_CC2EmailReminderSubject"), strDateTime)
                           : text_(L"IDS_MD_CC2EmailSubject");
  const std::vector<AMX_Sendora::CopyFailure> failed =
      AMX_Sendora::SendCopies(settings_, message.text_, outcome.accepted, subject, text_);
  if (failed.empty())
    return;
  // Each failed copy becomes one line of a single notice, as recipient and error.
  std::wstring notice = text_(L"IDS_MD_CopiesFailed");
  for (const AMX_Sendora::CopyFailure& failure : failed)
    AddLine(notice, failure.recipient + L": " + failure.error);
  outcome.notices.push_back(notice);
}

bool CSendPipeline::CanMail() const {
  // An address of only blanks counts as none.
  return settings_.smtpAddress_.find_first_not_of(Text::kWideWhiteSpace) != std::wstring::npos;
}
