// Mail encoders: RFC 2047 encoded words and quoted-printable (base64 is
// Text::EncodeBase64). Byte strings in and out; pure, safe on any thread.
// The SMTP composer writes with them, the gateway service reads mailed
// requests with them.
#pragma once

#include <string>

namespace AMX {
namespace Convert {

// An RFC 2047 encoded word in the "Q" form; "!" to "~" stand for themselves
// except "=", "?" and "_"; every other byte is "=" and two upper-case digits:
//   EncodeWord("UTF-8", "a b")        => "=?UTF-8?Q?a=20b?="
//   EncodeWord("UTF-8", "\xD0\x96?_") => "=?UTF-8?Q?=D0=96=3F=5F?="
std::string EncodeWord(const std::string& charset, const std::string& bytes);

// Quoted-printable (RFC 2045) of a text whose line ends are CR LF. Lines
// stay within 76 characters through soft breaks ("=" CR LF); "=" and every
// byte outside "!" to "~" are "=" and two upper-case digits, except a space
// or tab that does not end a line. CR LF pairs are kept as line ends.
//   EncodeQuotedPrintable("a=b")            => "a=3Db"
//   EncodeQuotedPrintable("x \r\n\xC3\xA9") => "x=20\r\n=C3=A9"
//   EncodeQuotedPrintable(100 times "a")    => 75 "a", "=\r\n", 25 "a"
std::string EncodeQuotedPrintable(const std::string& bytes);

// Reads quoted-printable leniently: soft breaks after CR LF or LF, hex digits
// in either case, blanks before a line end dropped; an "=" that starts no
// valid sequence stays as it is.
//   DecodeQuotedPrintable("a=3Db=\r\nc")  => "a=bc"
//   DecodeQuotedPrintable("=c3=a9 \n=\n") => "\xC3\xA9\n"
//   DecodeQuotedPrintable("100%=ZZ")       => "100%=ZZ"
std::string DecodeQuotedPrintable(const std::string& text);

} // namespace Convert
} // namespace AMX
