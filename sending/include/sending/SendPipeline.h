// What "Send SMS" of a message window does, without the window: checks the
// account settings, expands the recipients through the address book, lets
// the user confirm doubtful recipients, hands one SMS per recipient to the
// gateway library (in transactions of up to 500 when sending in large
// blocks, one call each otherwise), mails the gateway's requests when SMS
// go by SMTP, and sends the e-mail copies. The window then shows the
// outcome and stores the message.
//
//   CSendPipeline pipeline(settings, lookup, [&](auto& s) { app.SendViaSMTP(s); }, questions);
//   SendOutcome out = pipeline.Send(message, ownContacts, book);   // or CAMXException
//   out.errors: refusals;  out.stopped: why it stopped;  out.notices: texts for the user;
//   out.Sent() ? store out.accepted as out.storeAs : keep the window open
//
// A CAMXException before anything went out stops the send: the open
// transaction is cancelled and the exception passes to the caller. Once an
// SMS went out, a failure ends the send with out.stopped instead, so the
// caller can store what went: transactions already ended, and messages
// already handed over one by one, are not withdrawn. The e-mail copies
// never fail the send: their failures are notices.
//
// GUI thread. Blocks on the gateway and the SMTP server; the busy cursor is
// the caller's.
#pragma once

#include "recipients/RecipientCheck.h"
#include "records/AddressBook.h"
#include "records/SMSMessage.h"
#include "text/Lookup.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

class CSettings;

// The one question the pipeline asks the user.
class ISendQuestions {
public:
  virtual ~ISendQuestions() = default;
  // The invalid-recipients dialog: the rows and counts of check, the message
  // text and its number of SMS parts. True sends to the valid recipients,
  // false stops the send.
  virtual bool ConfirmInvalidRecipients(const RecipientCheck& check,
                                        const std::wstring& messageText, int smsParts) = 0;
};

struct SendOutcome {
  // Reminder when the message goes later, Sent otherwise.
  CSMSMessage::Type storeAs = CSMSMessage::Sent;
  // Messages given to the gateway library, accepted or refused; recipients
  // skipped for their number are not counted.
  std::size_t handedOver = 0;
  // The recipients the service accepted the SMS for (with SMS by mail: whose
  // request was mailed), in the order sent.
  CContactsList accepted;
  // One per SMS the service accepted (or that was mailed), in the order
  // sent: the recipient, the gateway's key and its first state.
  std::vector<CDelivery> deliveries;
  // The recipients that should have got it and did not: refused, or not
  // reached because the send stopped. Recipients skipped for their number
  // (the user agreed) are in neither list.
  CContactsList unsent;
  // The refusals, one line per recipient naming it, under a heading; empty
  // when none.
  std::wstring errors;
  // Why the send stopped before its end, after something went out; empty
  // when it ran to the end.
  std::wstring stopped;
  // Further texts for the user, in order: that nothing was sent, that the
  // text was cut, or what became of the e-mail copies.
  std::vector<std::wstring> notices;

  // Something to store: the SMS went to at least one recipient.
  bool Sent() const { return !accepted.data_.empty(); }
  // Every recipient it was meant for got it.
  bool Complete() const { return stopped.empty() && unsent.data_.empty(); }
};

class CSendPipeline {
public:
  // Mails the gateway's prepared request with the given subject ("FSM:");
  // raises CAMXException.
  using MailTransport = std::function<void(const std::wstring& subject)>;

  // The transaction state.
  enum TransactionState {
    kNoTransaction = 0, // none open, also after one was ended or cancelled
    kBegun = 1,         // begun, no message in it yet
    kHandedOver = 2,    // a message handed over since the begin (or the start)
  };

  // A message per transaction at most, in large blocks.
  static const std::size_t kLumpSize = 500;

  // settings must outlive the pipeline; it is read at each send. text gives
  // the current language's resource texts.
  CSendPipeline(const CSettings& settings, Text::Lookup text, MailTransport sendViaSMTP,
                ISendQuestions& questions);

  // Told before each recipient (done of total handed over or skipped so
  // far) and after each transaction; false stops the send as the user's
  // cancel ("IDS_MD_ERR_SendCanceled"): the open transaction is cancelled,
  // and a later send of the same message delivers nothing twice.
  using Progress = std::function<bool(std::size_t done, std::size_t total)>;
  void SetProgress(Progress progress) { progress_ = std::move(progress); }

  // Account ID, e-mail and installation code are all set.
  static bool HasAccountSettings(const CSettings& settings);

  // Sends message (as the window makes it) to its recipients expanded
  // through book, which is reloaded with ownContacts first. Raises
  // CAMXException: "IDS_MD_ERR_NoAccountSettings" before anything else,
  // "IDS_MD_ERR_NoRecipients", "IDS_MD_ERR_SendCanceled", a failed begin
  // ("IDS_MD_ERR_BeginTransaction" + error), a fatal refusal
  // ("IDS_MD_ERR_FatalErrorWhileSending" + error), a mail failure; after an
  // SMS went out, those texts come back in SendOutcome::stopped.
  SendOutcome Send(const CSMSMessage& message, const CContactsList& ownContacts,
                   CAddressBookBase& book);

  int State() const { return state_; }

private:
  SendOutcome Run(const CSMSMessage& message, const CContactsList& ownContacts,
                  CAddressBookBase& book);
  SendOutcome Finish(const CSMSMessage& message, const std::wstring& strDateTime);
  void CheckListOfRecipients(const CContactsList& recipients, const std::wstring& text,
                             bool ccToEmail);
  void BeginTransaction();
  // Hands one SMS to the gateway, or skips a recipient without a usable
  // number.
  void SendSMS(std::size_t index, const std::string& dateTime);
  // Closes the current transaction as state_ says.
  void EndTransaction();
  // What became of the messages handed over since the last settling: all
  // went (ok), or as the gateway's results say.
  void Settle(bool ok);
  // The first record of what became of the SMS to recipient index.
  CDelivery Delivery(std::size_t index, const std::wstring& now) const;
  // Throws on a fatal refusal; otherwise adds the text to errors unless
  // the refusals of the messages already name each recipient.
  void ProcessSendError(std::wstring& errors, bool named);
  std::wstring RefusalLine(const CContact& recipient, int code) const;
  void SendCopies(const CSMSMessage& message, const std::wstring& strDateTime,
                  SendOutcome& outcome);
  bool CanMail() const;
  void Report(std::size_t done, std::size_t total);

  const CSettings& settings_;
  Text::Lookup text_;
  MailTransport sendViaSMTP_;
  ISendQuestions& questions_;
  Progress progress_;
  int state_ = kNoTransaction;
  std::wstring sendErrors_;
  // What every SMS of the running send carries, and what became of each
  // recipient (the copies go to those it went to).
  enum class Fate { Due, Skipped, HandedOver, Accepted, Refused };
  struct Job {
    std::string text; // UTF-8
    bool replyToEmail = false;
    bool deliveryReceipt = false;
    CContactsList recipients;
    std::vector<Fate> fates;
    std::vector<std::wstring> keys; // the gateway's, once settled; empty: not known
    CDelivery::State firstState = CDelivery::Accepted;
    std::vector<std::size_t> unsettled; // handed over, outcome not yet known
    std::size_t handedOver = 0;
    std::size_t accepted = 0;
  };
  Job job_;
};
