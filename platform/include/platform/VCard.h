// The vCard reader below the system address book.
//
// A vCard address book is a .vcf file, or a folder of them (one card or many
// per file, as contact tools keep them). This reader finds the files, reads
// them and hands over each card as an entry; what an entry becomes in the
// program's address book is CWAB's business (records/WindowsAddrBook.h).
//
// Where it looks by default: the environment variable SENDORA_ADDRESSBOOK
// when it is set and not empty, else <data folder>/addressbook, that is
// $XDG_DATA_HOME/sendora/addressbook (~/.local/share/sendora/addressbook).
// A location that does not exist is an empty address book.
//
// What a card becomes:
//   uid          UID, without a "urn:uuid:" prefix; a card without UID gets
//                "nouid-" + a hash of its text, stable as long as the card
//                is unchanged
//   name         FN
//   mobile       the first TEL whose type includes "cell" (a "tel:" URI
//                scheme is dropped)
//   email        the first EMAIL
//   isGroup      KIND:group or X-ADDRESSBOOKSERVER-KIND:group; members from
//                MEMBER / X-ADDRESSBOOKSERVER-MEMBER ("urn:uuid:" dropped)
//
// Read: vCard 2.1, 3.0 and 4.0; folded lines; quoted-printable values with
// soft line breaks; CHARSET (UTF-8, ISO-8859-1); backslash escapes. Bytes
// that are not UTF-8 become U+FFFD. A broken entry (a line without ":", a
// card that never ends) is skipped and logged, never fatal.
//
// No state; any thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace AMX_Sendora {

// One card as the reader understands it.
struct CVCardEntry {
  std::wstring uid; // as identifier text: UID or the derived one
  bool uidDerived = false;
  std::wstring name;
  std::wstring mobile;
  std::wstring email;
  bool isGroup = false;
  std::vector<std::wstring> members;
};

// The cards of one file's bytes, in file order; source names the file in
// the log lines about skipped entries. Never throws on bad input.
//   "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:a-1\r\nFN:Ann\r\nTEL;TYPE=CELL:0412 345 678\r\nEND:VCARD"
//     => { uid L"a-1", name L"Ann", mobile L"0412 345 678" }
std::vector<CVCardEntry> ParseVCards(const std::string& bytes, const std::wstring& source);

} // namespace AMX_Sendora

namespace AMX_Sendora {

// SENDORA_ADDRESSBOOK, else GetDataFolder() + "/addressbook".
std::wstring DefaultVCardLocation();

// Reads the cards at location (a .vcf file, or a folder searched a few
// levels down for *.vcf files, read in path order) and hands each to
// onEntry in file order. False when a file or the folder could not be read;
// the cards of the other files are handed over all the same.
using VCardVisitor = std::function<void(const CVCardEntry&)>;
bool ReadVCardLocation(const std::wstring& location, const VCardVisitor& onEntry);
// The names, sizes and modification times of the files ReadVCardLocation
// reads at location: equal stamps mean there is nothing new to read.
std::wstring VCardLocationStamp(const std::wstring& location);

} // namespace AMX_Sendora
