// Standard base64 (RFC 4648 alphabet, "=" padding) on one line. Pure
// functions, safe on any thread.
//
//   EncodeBase64("")      => ""
//   EncodeBase64("f")     => "Zg=="
//   EncodeBase64("foob")  => "Zm9vYg=="
//   EncodeBase64("\0u\0p") => "AHUAcA=="
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Text {

std::string EncodeBase64(std::string_view bytes);

// Lenient, for mail: skips every character outside the alphabet (line
// ends, "=", spaces); a final group of 2 or 3 characters gives 1 or 2
// bytes, a lone one nothing; a NUL at the start of a group ends the text.
//   DecodeBase64("Zm9v\r\nYmFy")  => "foobar"
//   DecodeBase64("Zm9vYg==")      => "foob"
//   DecodeBase64("Zm9vY")         => "foo"
//   DecodeBase64(std::string("Zm9v\0YmFy", 9)) => "foo"
std::string DecodeBase64(std::string_view text);

// Strict, for sealed values: only the one canonical spelling of some bytes
// (whole groups of four, padding only at the end, unused bits zero), so
// that no altered character goes unnoticed; anything else is nullopt.
//   DecodeBase64Strict("Zm9vYg==") => "foob"
//   DecodeBase64Strict("Zm9vYh==") => nullopt (unused bits set)
//   DecodeBase64Strict("Zm9v\nYg==") and DecodeBase64Strict("Zm9vYg") => nullopt
std::optional<std::string> DecodeBase64Strict(std::string_view text);

} // namespace Text
