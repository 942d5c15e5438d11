// Per-user protection of stored credentials (passwords, installation code).
//
// A value is sealed with AES-256-GCM under a random 32-byte key kept in
// GetConfigFolder() + "/credential.key" (mode 0600, folder 0700), created on
// first use and never replaced. The printable form is
//   "sealed:v1:" + base64(12-byte nonce | ciphertext | 16-byte tag)
// of the value's UTF-8 bytes; every call uses a fresh nonce, so sealing the
// same value twice gives two different texts.
//
//   ProtectCredential(L"")            => L""
//   ProtectCredential(L"secret")      => L"sealed:v1:..." (48 base64 characters)
//   UnprotectCredential(that text)    => L"secret"
//   UnprotectCredential(L"secret")    => L"secret" (an older plain value)
//   UnprotectCredential(L"sealed:v1:<damaged or other user's>") => L"" and an
//                                        ERROR log line without the value
//
// Safe on any thread; several processes may create the key at once (all
// end up with the one that was written first).
#pragma once

#include <string>

namespace AMX_Sendora {

// Raises CAMXException when the key cannot be read or created, so a
// credential is never stored in the clear by accident.
std::wstring ProtectCredential(const std::wstring& plain);

// Never raises.
std::wstring UnprotectCredential(const std::wstring& stored);

} // namespace AMX_Sendora
