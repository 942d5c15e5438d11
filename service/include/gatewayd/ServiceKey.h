// The service's secret key, kept in a file of its own next to the
// database (never in it): a copied database alone gives away neither the
// installation codes (their hashes are keyed) nor the code mails waiting
// in the mail queue (sealed).
//
//   LoadOrCreateServiceKey("/var/lib/x/gateway.key") => 32 bytes; the file
//   is made 0600 with fresh random bytes when it does not exist.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gatewayd {

using ServiceKey = std::vector<unsigned char>;
using Bytes = std::vector<unsigned char>;

// Throws std::runtime_error when the file cannot be read or made, or does
// not hold a key.
ServiceKey LoadOrCreateServiceKey(const std::string& path);

// HMAC-SHA-256 of data under a key derived from key for one purpose.
Bytes KeyedHash(const ServiceKey& key, std::string_view purpose, const Bytes& data);

// AES-256-GCM under a key derived from key: nonce, ciphertext and tag in
// one blob; Open gives nothing for a blob that was not sealed so.
Bytes Seal(const ServiceKey& key, std::string_view plain);
std::optional<std::string> Open(const ServiceKey& key, const Bytes& sealed);

// OpenSSL's random generator; throws when it fails.
void RandomBytes(unsigned char* out, int count);

} // namespace gatewayd
