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
//   out.errors: non-fatal refusals;  out.notices: texts for the user;
//   out.Sent() ? store as out.storeAs : keep the window open
//
// A CAMXException stops the send: the open transaction is cancelled and the
// exception passes to the caller. Transactions already ended, and messages
// already handed over one by one, are not withdrawn.
//
// GUI thread. Blocks on the gateway and the SMTP server; the busy cursor is
// the caller's.
#pragma once

#include "recipients/RecipientCheck.h"
#include "records/AddressBook.h"
#include "records/SMSMessage.h"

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
  // Texts of the non-fatal refusals, one per line; empty when none.
  std::wstring errors;
  // Further texts for the user, in order: that nothing was sent, or that
  // the e-mail copies were skipped.
  std::vector<std::wstring> notices;

  // False when every recipient was skipped: nothing to store.
  bool Sent() const { return handedOver != 0; }
};

class CSendPipeline {
public:
  using TextLookup = std::function<std::wstring(const std::wstring& key)>;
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
  CSendPipeline(const CSettings& settings, TextLookup text, MailTransport sendViaSMTP,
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
  // ("IDS_MD_ERR_FatalErrorWhileSending" + error), a mail failure.
  SendOutcome Send(const CSMSMessage& message, const CContactsList& ownContacts,
                   CAddressBookBase& book);

  int State() const { return state_; }

private:
  SendOutcome Run(const CSMSMessage& message, const CContactsList& ownContacts,
                  CAddressBookBase& book);
  void CheckListOfRecipients(const CContactsList& recipients, const std::wstring& text,
                             bool ccToEmail);
  void BeginTransaction();
  // Hands one SMS to the gateway, or skips a recipient without a usable
  // number.
  void SendSMS(const CContact& recipient, const std::string& dateTime);
  // Closes the current transaction as state_ says.
  void EndTransaction();
  // Throws on a fatal refusal, otherwise adds the text to errors.
  void ProcessSendError(std::wstring& errors);
  void SendCopies(const CSMSMessage& message, const std::wstring& strDateTime,
                  SendOutcome& outcome);
  bool CanMail() const;
  void Report(std::size_t done, std::size_t total);

  const CSettings& settings_;
  TextLookup text_;
  MailTransport sendViaSMTP_;
  ISendQuestions& questions_;
  Progress progress_;
  int state_ = kNoTransaction;
  std::wstring sendErrors_;
  // What every SMS of the running send carries, and the recipients it went
  // to (the copies go to them).
  struct Job {
    std::string text; // UTF-8
    bool replyToEmail = false;
    bool deliveryReceipt = false;
    CContactsList handedOver;
  };
  Job job_;
};
