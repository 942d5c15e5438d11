// What the program says about the deliveries of a stored message: one
// line for the Messages page, one state per recipient for the message
// window. Pure functions over the record; the words come from the texts.
#pragma once

#include "records/SMSMessage.h"
#include "text/Lookup.h"

#include <string>

namespace AMX_Sendora {

// The status of a message as a whole; the order is the order of the
// status column when sorted ascending.
enum class DeliveryStatus {
  None,         // a draft, or stored before states were kept
  Failed,       // nothing delivered, something failed
  Partial,      // some delivered, the rest failed or still under way
  Sending,      // under way, nothing settled yet
  Scheduled,    // all still waiting for their time
  NotAvailable, // not settled, and the service keeps no states
  Delivered,
  Cancelled,
};

// The status column's text:
//   all delivered                      => "Delivered"
//   3 of 5 delivered, the rest sending => "3 of 5 delivered"
//   2 of 3 delivered, one failed       => "2 of 3 delivered; failed: <reason>"
//   one recipient, failed              => "Failed: <reason>"
//   waiting for its time               => "Scheduled for 2026-12-24 18:00"
//   a draft, or no deliveries          => ""
std::wstring DeliveryStatusText(const CSMSMessage& message, bool statesAvailable,
                                const Text::Lookup& text);

// The status column's order: by kind of status, then within a kind by the
// share delivered, the date or the reason the text shows. Builds no text,
// so 100,000 messages sort quickly.
std::wstring DeliverySortKey(const CSMSMessage& message, bool statesAvailable);

// One recipient's state ("Delivered", "Refused", ...).
std::wstring DeliveryStateText(const CDelivery& delivery, const Text::Lookup& text);

// Why one recipient did not get it: the service's reason, or the state
// when the service gave none.
std::wstring FailureText(const CDelivery& delivery, const Text::Lookup& text);

} // namespace AMX_Sendora
