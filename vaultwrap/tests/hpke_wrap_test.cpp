// Key wrapping through the library: sizes, failures, and keys that an independent HPKE
// implementation (the npm package @hpke/core, pinned in hpke-peer/) opens.
#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>

#include "process.hpp"
#include "log_capture.hpp"
#include "test_support.hpp"
#include "vaultwrap.h"

namespace {

using namespace vaultwrap_test;
using testsupport::run_process;

using PkeyPtr = camera::Owned<EVP_PKEY, EVP_PKEY_free>;

// EVP_PKEY_Q_keygen is variadic: it reads a curve name for "EC" but no further argument for
// "X25519", hence the two calls. A failed generation gives an empty pointer.
PkeyPtr generate_key(const char *type, const char *curve = nullptr) {
  return PkeyPtr(curve ? EVP_PKEY_Q_keygen(nullptr, nullptr, type, curve)
                       : EVP_PKEY_Q_keygen(nullptr, nullptr, type));
}

// Gives the scalar as exactly 64 digits. A BIGNUM drops leading zero bytes, so BN_bn2binpad pads
// on the left: a scalar of 31 significant bytes comes out as "00" and 62 digits.
std::string private_scalar_hex(EVP_PKEY *key) {
  BIGNUM *priv = nullptr;
  EXPECT_EQ(EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_PRIV_KEY, &priv), 1);
  Bytes scalar(32);
  BN_bn2binpad(priv, scalar.data(), 32);
  BN_clear_free(priv);
  return to_hex(scalar);
}

struct Wrapped {
  bool ok = false;
  Bytes enc, sealed;
  // 99 is no length the tests expect, so a failing call that leaves the lengths unwritten shows up
  // where a test looks for 0.
  guint64 enc_len = 99, sealed_len = 99;
  std::vector<std::string> warnings, criticals;
};

// Copies both results into vectors and frees the library's buffers, so that the tests own nothing
// from GLib. On failure both pointers must still be null; g_free accepts null, so the same two
// calls serve both paths.
Wrapped wrap(EVP_PKEY *recipient, const std::string &info, const Bytes &cek) {
  Wrapped out;
  guint8 *enc = nullptr, *sealed = nullptr;
  testsupport::LogCapture log;
  // An empty key goes in as null with length 0, so the empty key case also covers a null key
  // pointer.
  out.ok = vaultwrap_encrypt_cek_with_hpke(
      recipient, reinterpret_cast<const guint8 *>(info.data()), info.size(),
      cek.empty() ? nullptr : cek.data(), cek.size(), &enc, &out.enc_len, &sealed, &out.sealed_len);
  out.warnings = log.messages(G_LOG_LEVEL_WARNING);
  out.criticals = log.messages(G_LOG_LEVEL_CRITICAL);
  if (out.ok) {
    out.enc.assign(enc, enc + out.enc_len);
    out.sealed.assign(sealed, sealed + out.sealed_len);
  } else {
    EXPECT_EQ(enc, nullptr);
    EXPECT_EQ(sealed, nullptr);
  }
  g_free(enc);
  g_free(sealed);
  return out;
}

// Opens with @hpke/core; the plaintext as hex, or nullopt when it does not open.
std::optional<std::string> open_independently(const std::string &sk_hex, const Bytes &enc,
                                              const Bytes &sealed, const std::string &info) {
  const std::string peer = HPKE_PEER_DIR;
  // CI installs it with scripts/install-deps; a missing package must fail, not skip.
  EXPECT_TRUE(
      g_file_test((peer + "/node_modules/@hpke/core/package.json").c_str(), G_FILE_TEST_EXISTS))
      << "the npm package @hpke/core is not installed in " << peer << ": run scripts/install-deps";
  // Hexadecimal arguments let zero bytes pass through the command line.
  auto result =
      run_process({NODE_EXECUTABLE, peer + "/open.mjs", sk_hex, to_hex(enc), to_hex(sealed),
                   to_hex(reinterpret_cast<const guint8 *>(info.data()), info.size())});
  // An empty key that opens gives an empty string, which differs from nullopt.
  if (result.exited_with(0))
    return result.out.substr(0, result.out.find('\n'));
  // A refusal has to come with status 1 and this message. Without the two checks, a crash of the
  // peer would also end in nullopt and let the tests that expect a refusal pass.
  EXPECT_TRUE(result.exited_with(1)) << result;
  EXPECT_NE(result.err.find("open failed"), std::string::npos) << result;
  return std::nullopt;
}

TEST(VaultwrapHpke, WrappedKeysOpenWithAnIndependentImplementation) {
  struct Case {
    const char *name;
    size_t cek_len;
    std::string info;
    bool compressed;  // the recipient's key set to encode its point compressed
  };
  const Case cases[] = {
      {"32-byte key", 32, "segment 0001", false},
      {"16-byte key, empty info", 16, "", false},
      {"empty key", 0, "x", false},
      {"recipient key in compressed form", 32, "segment 0002", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    PkeyPtr recipient = generate_key("EC", "P-256");
    ASSERT_TRUE(recipient);
    if (c.compressed) {
      ASSERT_EQ(EVP_PKEY_set_utf8_string_param(
                    recipient.get(), OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT, "compressed"),
                1);
      size_t pub_len = 0;
      EVP_PKEY_get_octet_string_param(recipient.get(), OSSL_PKEY_PARAM_PUB_KEY, nullptr, 0,
                                      &pub_len);
      // 33 bytes are one prefix byte and the 32-byte X coordinate. Without this check, a setting
      // that had no effect would go unnoticed and the case would repeat the first one.
      ASSERT_EQ(pub_len, 33u);
    }
    Bytes cek(c.cek_len);
    for (size_t i = 0; i < cek.size(); i++)
      cek[i] = static_cast<guint8>(i * 7 + 1);

    Wrapped wrapped = wrap(recipient.get(), c.info, cek);
    ASSERT_TRUE(wrapped.ok);
    EXPECT_TRUE(wrapped.warnings.empty());
    // One format byte and two 32-byte coordinates, also when the recipient's own key is set to the
    // compressed form.
    EXPECT_EQ(wrapped.enc_len, 65u);
    ASSERT_EQ(wrapped.enc.size(), 65u);
    EXPECT_EQ(wrapped.enc[0], 0x04) << "uncompressed point";
    // The 16 extra bytes are the authentication tag, so 32 bytes seal to 48 and an empty key to
    // 16.
    EXPECT_EQ(wrapped.sealed_len, c.cek_len + 16);

    const std::string sk = private_scalar_hex(recipient.get());
    EXPECT_EQ(open_independently(sk, wrapped.enc, wrapped.sealed, c.info), to_hex(cek));
  }
}

TEST(VaultwrapHpke, WrongInfoOrAFlippedByteDoesNotOpen) {
  PkeyPtr recipient = generate_key("EC", "P-256");
  const Bytes cek(32, 0x5A);
  Wrapped wrapped = wrap(recipient.get(), "segment 0001", cek);
  ASSERT_TRUE(wrapped.ok);
  const std::string sk = private_scalar_hex(recipient.get());

  // The untouched key must open first, so that the refusals below come from the one thing changed.
  EXPECT_EQ(open_independently(sk, wrapped.enc, wrapped.sealed, "segment 0001"), to_hex(cek));
  EXPECT_EQ(open_independently(sk, wrapped.enc, wrapped.sealed, "segment 0002"), std::nullopt);
  // Of the 48 sealed bytes, 0 and 31 are the first and last of the ciphertext and 47 is the last
  // of the tag.
  for (size_t at : {size_t{0}, size_t{31}, size_t{47}}) {
    Bytes flipped = wrapped.sealed;
    flipped[at] ^= 0x01;
    EXPECT_EQ(open_independently(sk, wrapped.enc, flipped, "segment 0001"), std::nullopt) << at;
  }
  Bytes other_enc = wrapped.enc;
  other_enc[40] ^= 0x01;  // another point, or none at all
  EXPECT_EQ(open_independently(sk, other_enc, wrapped.sealed, "segment 0001"), std::nullopt);
  // Someone else's key does not open it.
  PkeyPtr other = generate_key("EC", "P-256");
  EXPECT_EQ(open_independently(private_scalar_hex(other.get()), wrapped.enc, wrapped.sealed,
                               "segment 0001"),
            std::nullopt);
}

// Recipient, info and key are equal, so the difference has to come from the ephemeral key. The
// sealed bytes differ too, because their key is derived from the shared secret.
TEST(VaultwrapHpke, EachWrapUsesAFreshEphemeralKey) {
  PkeyPtr recipient = generate_key("EC", "P-256");
  const Bytes cek(32, 0x01);
  Wrapped first = wrap(recipient.get(), "i", cek), second = wrap(recipient.get(), "i", cek);
  ASSERT_TRUE(first.ok && second.ok);
  EXPECT_NE(first.enc, second.enc);
  EXPECT_NE(first.sealed, second.sealed);
}

TEST(VaultwrapHpke, KeysOfOtherTypesFailWithTheirWarning) {
  struct Case {
    const char *name;
    PkeyPtr key;
    const char *warning;
  };
  // RSA's variadic argument must have the type size_t, since a plain int could be read with the
  // wrong width. The warnings show where each type stops: P-384 and RSA at the extraction of the
  // point, X25519 later, at encapsulation.
  Case cases[] = {
      {"P-384", generate_key("EC", "P-384"), "Failed to extract raw public key from EVP_PKEY"},
      {"RSA", PkeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{1024})),
       "Failed to extract raw public key from EVP_PKEY"},
      {"X25519", generate_key("X25519"), "HPKE encapsulation failed"},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.key);
    Wrapped wrapped = wrap(c.key.get(), "info", Bytes(32, 1));
    EXPECT_FALSE(wrapped.ok);
    EXPECT_EQ(wrapped.warnings, std::vector<std::string>{c.warning});
    // A failure past the preconditions sets the lengths to 0, whereas a broken precondition, as in
    // the next test, leaves them as they were.
    EXPECT_EQ(wrapped.enc_len, 0u);
    EXPECT_EQ(wrapped.sealed_len, 0u);
  }
}

TEST(VaultwrapHpke, OutPointersThatAreNotNullAreCriticals) {
  PkeyPtr recipient = generate_key("EC", "P-256");
  const Bytes cek(32, 2);
  guint8 mine = 0;
  // A local's address stands for a caller's buffer: not null, and not from the heap, so the
  // library must not free it.
  guint8 *enc = &mine, *sealed = nullptr;
  guint64 enc_len = 7, sealed_len = 7;
  testsupport::LogCapture log;
  EXPECT_FALSE(vaultwrap_encrypt_cek_with_hpke(recipient.get(), nullptr, 0, cek.data(), cek.size(),
                                               &enc, &enc_len, &sealed, &sealed_len));
  enc = nullptr;
  sealed = &mine;
  EXPECT_FALSE(vaultwrap_encrypt_cek_with_hpke(recipient.get(), nullptr, 0, cek.data(), cek.size(),
                                               &enc, &enc_len, &sealed, &sealed_len));
  // sealed still points to mine here and in the next call, so two preconditions are broken at
  // once. Which one is reported depends on the library's order of checks; the test compares the
  // texts of the first two criticals and just counts the others.
  EXPECT_FALSE(vaultwrap_encrypt_cek_with_hpke(recipient.get(), nullptr, 0, cek.data(), cek.size(),
                                               nullptr, &enc_len, &sealed, &sealed_len));
  EXPECT_FALSE(vaultwrap_encrypt_cek_with_hpke(nullptr, nullptr, 0, cek.data(), cek.size(), &enc,
                                               &enc_len, &sealed, &sealed_len));
  // Nothing the caller gave was touched.
  EXPECT_EQ(enc, nullptr);
  EXPECT_EQ(sealed, &mine);
  EXPECT_EQ(enc_len, 7u);
  EXPECT_EQ(sealed_len, 7u);
  const auto criticals = log.messages(G_LOG_LEVEL_CRITICAL);
  ASSERT_EQ(criticals.size(), 4u);
  EXPECT_NE(criticals[0].find("*enc == nullptr"), std::string::npos) << criticals[0];
  EXPECT_NE(criticals[1].find("*encrypted_cek == nullptr"), std::string::npos) << criticals[1];
}

}  // namespace
