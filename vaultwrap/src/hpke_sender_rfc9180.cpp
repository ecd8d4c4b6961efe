// Our own HPKE sender (RFC 9180) for OpenSSL releases without HPKE, built only from
// OpenSSL's EVP primitives: EC key generation, ECDH, HKDF and AES-256-GCM.
#include "hpke_sender_rfc9180.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

using hpke_rfc9180::nonce_length;
using hpke_rfc9180::secret_length;

namespace {

// Buffers that hold secrets are wiped before their memory goes back to the heap,
// including the old storage a vector leaves behind when it grows.
template <class T> struct CleansingAllocator {
  using value_type = T;
  CleansingAllocator() = default;
  template <class U> CleansingAllocator(const CleansingAllocator<U> &) {}
  T *allocate(size_t n) { return std::allocator<T>{}.allocate(n); }
  void deallocate(T *p, size_t n) {
    OPENSSL_cleanse(p, n * sizeof(T));
    std::allocator<T>{}.deallocate(p, n);
  }
  bool operator==(const CleansingAllocator &) const = default;
};
using SecretBytes = std::vector<unsigned char, CleansingAllocator<unsigned char>>;
using Bytes = std::span<const unsigned char>;

using PkeyPtr = camera::Owned<EVP_PKEY, EVP_PKEY_free>;
using PkeyCtxPtr = camera::Owned<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using KdfCtxPtr = camera::Owned<EVP_KDF_CTX, EVP_KDF_CTX_free>;
using CipherCtxPtr = camera::Owned<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;

constexpr size_t point_length = 65;  // 0x04 || x || y
constexpr size_t coordinate_length = 32;
constexpr size_t tag_length = 16;

// "KEM" || kem_id and "HPKE" || kem_id || kdf_id || aead_id.
constexpr unsigned char kem_suite_id[] = {'K', 'E', 'M', 0x00, 0x10};
constexpr unsigned char hpke_suite_id[] = {'H', 'P', 'K', 'E', 0x00, 0x10, 0x00, 0x01, 0x00, 0x02};
constexpr unsigned char mode_base = 0x00;

Bytes text(std::string_view s) {
  return {reinterpret_cast<const unsigned char *>(s.data()), s.size()};
}

SecretBytes concat(std::initializer_list<Bytes> parts) {
  SecretBytes out;
  for (Bytes part : parts)
    out.insert(out.end(), part.begin(), part.end());
  return out;
}

// One HKDF-SHA256 step. OpenSSL 3.0 fails an extract whose salt pointer is null, so an
// empty salt is passed as an empty but real buffer.
// The algorithms are fetched once for the process (a fetch costs as much as a derivation),
// and kept to its end; OpenSSL's algorithm objects may be shared between threads.
const EVP_KDF *hkdf_algorithm() {
  static EVP_KDF *const kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  return kdf;
}

const EVP_CIPHER *aes_256_gcm() {
  static EVP_CIPHER *const cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  return cipher;
}

bool hkdf(const char *mode, Bytes key, Bytes salt_or_info, unsigned char *out, size_t out_len) {
  static const unsigned char empty[1] = {0};
  const bool extract = std::string_view(mode) == "EXTRACT_ONLY";
  const EVP_KDF *kdf = hkdf_algorithm();
  if (kdf == nullptr)
    return false;
  KdfCtxPtr ctx(EVP_KDF_CTX_new(const_cast<EVP_KDF *>(kdf)));
  if (!ctx)
    return false;
  auto *key_data = const_cast<unsigned char *>(key.empty() ? empty : key.data());
  auto *other_data =
      const_cast<unsigned char *>(salt_or_info.empty() ? empty : salt_or_info.data());
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_MODE, const_cast<char *>(mode), 0),
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char *>("SHA256"), 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, key_data, key.size()),
      OSSL_PARAM_construct_octet_string(extract ? OSSL_KDF_PARAM_SALT : OSSL_KDF_PARAM_INFO,
                                        other_data, salt_or_info.size()),
      OSSL_PARAM_construct_end(),
  };
  return EVP_KDF_derive(ctx.get(), out, out_len, params) == 1;
}

bool labeled_extract(Bytes suite_id, Bytes salt, std::string_view label, Bytes ikm,
                     SecretBytes &out) {
  const SecretBytes labeled_ikm = concat({text("HPKE-v1"), suite_id, text(label), ikm});
  out.resize(secret_length);
  return hkdf("EXTRACT_ONLY", labeled_ikm, salt, out.data(), out.size());
}

bool labeled_expand(Bytes suite_id, Bytes prk, std::string_view label, Bytes info, size_t length,
                    SecretBytes &out) {
  const unsigned char encoded_length[2] = {static_cast<unsigned char>(length >> 8),
                                           static_cast<unsigned char>(length)};
  const SecretBytes labeled_info =
      concat({encoded_length, text("HPKE-v1"), suite_id, text(label), info});
  out.resize(length);
  return hkdf("EXPAND_ONLY", prk, labeled_info, out.data(), out.size());
}

// The uncompressed encoding of an EC public key, whatever form it was given in: the
// encapsulated key and the KEM context both use this form.
bool encode_uncompressed(EVP_PKEY *key, unsigned char out[point_length]) {
  size_t length = 0;
  return EVP_PKEY_set_utf8_string_param(key, OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT,
                                        OSSL_PKEY_EC_POINT_CONVERSION_FORMAT_UNCOMPRESSED) == 1 &&
         EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, out, point_length,
                                         &length) == 1 &&
         length == point_length;
}

// Decodes an encoded P-256 point. This is the whole validation of the recipient's key:
// OpenSSL refuses an encoding of the point at infinity, coordinates outside the field and
// points off the curve, and on P-256 (cofactor 1) every other point has the group's order.
PkeyPtr p256_public_key(const unsigned char *pub, size_t pub_len) {
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1)
    return nullptr;
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char *>("P-256"), 0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, const_cast<unsigned char *>(pub),
                                        pub_len),
      OSSL_PARAM_construct_end(),
  };
  PkeyPtr key;
  if (EVP_PKEY_fromdata(ctx.get(), camera::out(key), EVP_PKEY_PUBLIC_KEY, params) != 1)
    return nullptr;
  return key;
}

// peer was validated when it was decoded (p256_public_key): checking it again here, as
// EVP_PKEY_derive_set_peer does, would cost a scalar multiplication for nothing.
bool ecdh(EVP_PKEY *own, EVP_PKEY *peer, SecretBytes &out) {
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, own, nullptr));
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 ||
      EVP_PKEY_derive_set_peer_ex(ctx.get(), peer, /*validate_peer=*/0) != 1)
    return false;
  size_t length = coordinate_length;
  out.resize(length);
  return EVP_PKEY_derive(ctx.get(), out.data(), &length) == 1 && length == coordinate_length;
}

}  // namespace

struct HpkeSender {
  bool encapsulated = false;
  SecretBytes key;
  SecretBytes base_nonce;
  uint64_t sequence = 0;
};

HpkeSender *hpke_sender_new() { return new HpkeSender(); }

void hpke_sender_free(HpkeSender *sender) { delete sender; }

bool hpke_sender_encap_with_ephemeral(HpkeSender *sender, EVP_PKEY *ephemeral, unsigned char *enc,
                                      size_t *enc_len, const unsigned char *pub, size_t pub_len,
                                      const unsigned char *info, size_t info_len,
                                      unsigned char *shared_secret_out) {
  if (sender->encapsulated || *enc_len < point_length)
    return false;
  PkeyPtr recipient = p256_public_key(pub, pub_len);
  if (!recipient)
    return false;

  // A recipient given in the uncompressed form is already encoded as the KEM context needs.
  unsigned char recipient_encoded[point_length];
  const bool given_uncompressed = pub_len == point_length && pub[0] == 0x04;
  if (given_uncompressed)
    memcpy(recipient_encoded, pub, point_length);
  SecretBytes dh;
  if (!encode_uncompressed(ephemeral, enc) ||
      (!given_uncompressed && !encode_uncompressed(recipient.get(), recipient_encoded)) ||
      !ecdh(ephemeral, recipient.get(), dh))
    return false;

  // ExtractAndExpand(dh, enc || pkRm).
  const SecretBytes kem_context = concat({Bytes(enc, point_length), recipient_encoded});
  SecretBytes eae_prk, shared_secret;
  if (!labeled_extract(kem_suite_id, {}, "eae_prk", dh, eae_prk) ||
      !labeled_expand(kem_suite_id, eae_prk, "shared_secret", kem_context, secret_length,
                      shared_secret))
    return false;

  // Key schedule of the base mode: no PSK.
  SecretBytes psk_id_hash, info_hash, secret;
  if (!labeled_extract(hpke_suite_id, {}, "psk_id_hash", {}, psk_id_hash) ||
      !labeled_extract(hpke_suite_id, {}, "info_hash", Bytes(info, info_len), info_hash))
    return false;
  const unsigned char mode[1] = {mode_base};
  const SecretBytes schedule_context = concat({mode, psk_id_hash, info_hash});
  if (!labeled_extract(hpke_suite_id, shared_secret, "secret", {}, secret) ||
      !labeled_expand(hpke_suite_id, secret, "key", schedule_context, secret_length, sender->key) ||
      !labeled_expand(hpke_suite_id, secret, "base_nonce", schedule_context, nonce_length,
                      sender->base_nonce))
    return false;

  if (shared_secret_out != nullptr)
    memcpy(shared_secret_out, shared_secret.data(), secret_length);
  *enc_len = point_length;
  sender->encapsulated = true;
  return true;
}

bool hpke_sender_encap(HpkeSender *sender, unsigned char *enc, size_t *enc_len,
                       const unsigned char *pub, size_t pub_len, const unsigned char *info,
                       size_t info_len) {
  PkeyPtr ephemeral(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!ephemeral)
    return false;
  return hpke_sender_encap_with_ephemeral(sender, ephemeral.get(), enc, enc_len, pub, pub_len, info,
                                          info_len, nullptr);
}

bool hpke_sender_get_key_schedule(const HpkeSender *sender, unsigned char *key,
                                  unsigned char *base_nonce) {
  if (!sender->encapsulated)
    return false;
  memcpy(key, sender->key.data(), secret_length);
  memcpy(base_nonce, sender->base_nonce.data(), nonce_length);
  return true;
}

bool hpke_sender_seal(HpkeSender *sender, unsigned char *ct, size_t *ct_len,
                      const unsigned char *aad, size_t aad_len, const unsigned char *pt,
                      size_t pt_len) {
  if (!sender->encapsulated || sender->sequence == UINT64_MAX || *ct_len < pt_len + tag_length ||
      pt_len > INT_MAX || aad_len > INT_MAX)
    return false;

  // The nonce of message n is base_nonce XOR n, n big-endian in the nonce's last bytes.
  SecretBytes nonce = sender->base_nonce;
  for (size_t i = 0; i < sizeof sender->sequence; i++)
    nonce[nonce_length - 1 - i] ^= static_cast<unsigned char>(sender->sequence >> (8 * i));

  const EVP_CIPHER *cipher = aes_256_gcm();
  CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  int length = 0, final_length = 0;
  if (cipher == nullptr || !ctx ||
      EVP_EncryptInit_ex2(ctx.get(), cipher, sender->key.data(), nonce.data(), nullptr) != 1 ||
      (aad_len > 0 &&
       EVP_EncryptUpdate(ctx.get(), nullptr, &length, aad, static_cast<int>(aad_len)) != 1) ||
      EVP_EncryptUpdate(ctx.get(), ct, &length, pt, static_cast<int>(pt_len)) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), ct + length, &final_length) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, tag_length,
                          ct + length + final_length) != 1)
    return false;
  *ct_len = static_cast<size_t>(length + final_length) + tag_length;
  sender->sequence++;
  return true;
}
