// Which recipients of a message cannot receive it as asked: no usable
// mobile number, or no e-mail address while e-mail copies are wanted. The
// send pipeline shows the result in the invalid-recipients dialog and lets
// the user send to the others or stop.
#pragma once

#include "records/AddressBook.h"

#include <string>
#include <vector>

struct InvalidRecipientRow {
  enum Reason { NoMobile, NoEmail };
  std::wstring name; // the recipient's short name
  Reason reason;
};

struct RecipientCheck {
  std::vector<InvalidRecipientRow> rows; // a recipient with both faults gives two
  std::size_t total = 0;
  std::size_t valid = 0; // recipients without any fault
  std::size_t noMobile = 0;
  std::size_t noEmail = 0;

  bool AllValid() const { return rows.empty(); }
};

// Logs each fault at DEBUG under the caller's scope.
RecipientCheck CheckRecipients(const CContactsList& recipients, bool ccToEmail);
