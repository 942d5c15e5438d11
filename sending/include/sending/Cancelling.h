// Withdrawing a pending reminder at the gateway service: the keys of its
// deliveries that are not settled go to AMX_CancelMessages, and the answer
// comes back per recipient. The call blocks until the service answered or
// was not reached; the windows run it under the busy cursor.
#pragma once

#include "records/SMSMessage.h"
#include "text/Lookup.h"

#include <string>
#include <vector>

namespace AMX_Sendora {

struct CancelOutcome {
  enum Result {
    Answered,   // the service answered for every key
    NotOffered, // the service cannot cancel (an older one)
    NotReached, // no answer: nothing is known to be cancelled
  };
  Result result = Answered;
  // The failure as the user reads it (NotOffered, NotReached).
  std::wstring error;
  // By what the service answered, in the message's order.
  std::vector<CDelivery> cancelled;
  std::vector<CDelivery> tooLate;
  std::vector<CDelivery> unknown;

  // Nothing of the message will be delivered any more.
  bool AllCancelled() const { return result == Answered && tooLate.empty() && unknown.empty(); }
};

// A pending reminder whose deliveries carry keys the service could still
// withdraw. Reminders stored before keys were kept have none.
bool CanCancel(const CSMSMessage& message);

// Asks the service to withdraw what of the message is not settled yet.
// text gives the library's failure its words.
CancelOutcome CancelReminder(const CSMSMessage& message, const Text::Lookup& text);

// What the user is told; empty when everything was cancelled. E.g.
//   too late for Anna       => "Already handed on to Anna: ..."
//   an older service        => "The SMS service does not offer cancelling: ..."
//   no connection           => "The reminder could not be cancelled: <reason>"
std::wstring CancelOutcomeText(const CancelOutcome& outcome, const Text::Lookup& text);

// "Anna, +61412000222": names, or numbers where there is no name.
std::wstring RecipientNames(const std::vector<CDelivery>& deliveries);

} // namespace AMX_Sendora
