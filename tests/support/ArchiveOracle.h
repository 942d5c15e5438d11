// The archive library's own XML reader and writer for the stores' files
// (Messages.dat, Contacts.dat): how the program read and wrote them before
// it had its own reader and writer. The tests, fuzzers and benchmarks hold
// the stores against it; the program does not use it.
//
// The element lists here are written out independently of the stores' own
// field table on purpose: an oracle that shared the table would agree with
// any mistake in it.
//
//   ToXml(store) == store.ToXml()              (byte for byte)
//   LoadXml(store, bytes, now) and store.LoadXml(bytes, now) give the same
//   records, or fail with the same text
//
// Failures throw CAMXException with the stores' texts ("Error occured while
// loading messages: ..."). Not thread-safe; one call at a time.
#pragma once

#include "records/AddressBook.h"
#include "records/SMSMessage.h"

#include <string>

namespace archive_oracle {

std::string ToXml(const CSMSMessageList& store);
std::string ToXml(const CContactsList& list);
// Clear, then add the text's messages with the due-reminder rule.
void LoadXml(CSMSMessageList& store, const std::string& utf8, const std::wstring& now);
// Replaces the list's contacts; on failure the contacts read completely
// before the error stay.
void LoadXml(CContactsList& list, const std::string& utf8);

} // namespace archive_oracle
