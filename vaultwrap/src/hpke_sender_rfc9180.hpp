// Seams of our own HPKE sender that tests use to check the key schedule against
// published vectors; nothing here is exported from the library.
#pragma once

#include <cstddef>

#include <openssl/evp.h>

#include "hpke_sender.hpp"

namespace hpke_rfc9180 {
inline constexpr size_t secret_length = 32;  // shared secret and AEAD key
inline constexpr size_t nonce_length = 12;
}  // namespace hpke_rfc9180

// hpke_sender_encap() with the given ephemeral key pair instead of a fresh one. When
// @shared_secret is not null it receives the KEM's shared secret.
bool hpke_sender_encap_with_ephemeral(HpkeSender *sender, EVP_PKEY *ephemeral, unsigned char *enc,
                                      size_t *enc_len, const unsigned char *pub, size_t pub_len,
                                      const unsigned char *info, size_t info_len,
                                      unsigned char *shared_secret);

// Copies the AEAD key and base nonce the last encapsulation derived.
bool hpke_sender_get_key_schedule(const HpkeSender *sender, unsigned char *key,
                                  unsigned char *base_nonce);
