// The sender side of HPKE for the one suite the library wraps keys with: base mode,
// DHKEM(P-256, HKDF-SHA256), HKDF-SHA256, AES-256-GCM. The calls mirror OpenSSL's own
// HPKE interface, which serves them when the library is built against OpenSSL 3.2 or
// later; older OpenSSL gets our own implementation from EVP primitives.
#pragma once

#include <cstddef>

#include <camera/guards.hpp>

struct HpkeSender;

// Returns a new sender context for the suite, or nullptr.
HpkeSender *hpke_sender_new();
void hpke_sender_free(HpkeSender *sender);

// Encapsulates a fresh ephemeral key to the recipient's public key @pub (an encoded
// P-256 point, uncompressed or compressed) with @info. Writes the encapsulated key to
// @enc, whose capacity *@enc_len gives on entry and which receives its length.
bool hpke_sender_encap(HpkeSender *sender, unsigned char *enc, size_t *enc_len,
                       const unsigned char *pub, size_t pub_len, const unsigned char *info,
                       size_t info_len);

// Seals @pt with @aad into @ct (plaintext length + 16), whose capacity *@ct_len gives on
// entry and which receives its length. Each call uses the next nonce of the context.
bool hpke_sender_seal(HpkeSender *sender, unsigned char *ct, size_t *ct_len,
                      const unsigned char *aad, size_t aad_len, const unsigned char *pt,
                      size_t pt_len);

using HpkeSenderPtr = camera::Owned<HpkeSender, hpke_sender_free>;
