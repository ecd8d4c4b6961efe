// The HPKE sender served by OpenSSL's own HPKE (OpenSSL 3.2 and later).
#include "hpke_sender.hpp"

#include <openssl/hpke.h>

// Completes the type that the header only declares. Each sender owns its OpenSSL context.
struct HpkeSender {
  OSSL_HPKE_CTX *ctx;
};

HpkeSender *hpke_sender_new() {
  const OSSL_HPKE_SUITE suite = {OSSL_HPKE_KEM_ID_P256, OSSL_HPKE_KDF_ID_HKDF_SHA256,
                                 OSSL_HPKE_AEAD_ID_AES_GCM_256};
  // OpenSSL's default library context, no property query.
  OSSL_HPKE_CTX *ctx =
      OSSL_HPKE_CTX_new(OSSL_HPKE_MODE_BASE, suite, OSSL_HPKE_ROLE_SENDER, nullptr, nullptr);
  // No sender is made without a context, so the calls below use sender->ctx unchecked.
  if (ctx == nullptr)
    return nullptr;
  return new HpkeSender{ctx};
}

void hpke_sender_free(HpkeSender *sender) {
  if (sender == nullptr)
    return;
  // The context goes first, since its only pointer lives in the sender deleted next.
  OSSL_HPKE_CTX_free(sender->ctx);
  delete sender;
}

bool hpke_sender_encap(HpkeSender *sender, unsigned char *enc, size_t *enc_len,
                       const unsigned char *pub, size_t pub_len, const unsigned char *info,
                       size_t info_len) {
  return OSSL_HPKE_encap(sender->ctx, enc, enc_len, pub, pub_len, info, info_len) == 1;
}

bool hpke_sender_seal(HpkeSender *sender, unsigned char *ct, size_t *ct_len,
                      const unsigned char *aad, size_t aad_len, const unsigned char *pt,
                      size_t pt_len) {
  // OpenSSL refuses to seal before a successful encap on the same context. The context also holds
  // the sequence number that gives each sealed message its own nonce.
  return OSSL_HPKE_seal(sender->ctx, ct, ct_len, aad, aad_len, pt, pt_len) == 1;
}
