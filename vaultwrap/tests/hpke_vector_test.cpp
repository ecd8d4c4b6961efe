// Our own HPKE sender reproduces the published test vector of its suite when given the
// vector's ephemeral key.
#include <gtest/gtest.h>

#include <jansson.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/param_build.h>

#include "hpke_sender_rfc9180.hpp"
#include "test_support.hpp"

namespace {

using namespace vaultwrap_test;

using JsonPtr = camera::Owned<json_t, json_decref>;
using PkeyPtr = camera::Owned<EVP_PKEY, EVP_PKEY_free>;

// Loads the published vector anew for each test and turns its hex fields into bytes.
class HpkeVector : public ::testing::Test {
protected:
  void SetUp() override {
    json_error_t error;
    vector_.reset(json_load_file(HPKE_VECTOR_FILE, 0, &error));
    ASSERT_TRUE(vector_) << HPKE_VECTOR_FILE << ": " << error.text;
    // The sizes written into the tests, such as 65-byte points and 16-byte tags, fit this suite. A
    // vector for another one stops here instead of failing later as a puzzling mismatch.
    ASSERT_EQ(json_integer_value(json_object_get(vector_.get(), "kem_id")), 0x10);
    ASSERT_EQ(json_integer_value(json_object_get(vector_.get(), "kdf_id")), 0x01);
    ASSERT_EQ(json_integer_value(json_object_get(vector_.get(), "aead_id")), 0x02);
    ASSERT_EQ(json_integer_value(json_object_get(vector_.get(), "mode")), 0);
  }

  // Looks in the vector's top level unless given an object, such as one entry of its encryptions.
  // A missing field records a failure and gives empty bytes, since a function returning a value
  // cannot use ASSERT.
  Bytes field(const char *name, json_t *object = nullptr) const {
    const char *hex = json_string_value(json_object_get(object ? object : vector_.get(), name));
    EXPECT_NE(hex, nullptr) << name;
    return hex ? from_hex(hex) : Bytes{};
  }

  // The ephemeral key pair of the vector, as the sender would have generated it.
  PkeyPtr ephemeral_key() const {
    const Bytes sk = field("skEm"), pk = field("pkEm");
    BIGNUM *priv = BN_bin2bn(sk.data(), static_cast<int>(sk.size()), nullptr);
    OSSL_PARAM_BLD *build = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_utf8_string(build, OSSL_PKEY_PARAM_GROUP_NAME, "P-256", 0);
    OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_PRIV_KEY, priv);
    OSSL_PARAM_BLD_push_octet_string(build, OSSL_PKEY_PARAM_PUB_KEY, pk.data(), pk.size());
    // The builder keeps pointers to the private number and the public bytes until this call copies
    // them, so priv and pk must live at least this long.
    OSSL_PARAM *params = OSSL_PARAM_BLD_to_param(build);
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
    EVP_PKEY *key = nullptr;
    EXPECT_EQ(EVP_PKEY_fromdata_init(ctx), 1);
    // On failure key stays null, and the caller's ASSERT_TRUE on the returned pointer stops the
    // test.
    EXPECT_EQ(EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_KEYPAIR, params), 1);
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(build);
    BN_free(priv);
    return PkeyPtr(key);
  }

  JsonPtr vector_;
};

TEST_F(HpkeVector, KeyScheduleAndCiphertextsMatchTheVector) {
  const Bytes recipient_uncompressed = field("pkRm");
  // The recipient's key in compressed form must give the same results: the KEM context
  // always uses the uncompressed encoding.
  Bytes recipient_compressed(recipient_uncompressed.begin(), recipient_uncompressed.begin() + 33);
  // A compressed point is a prefix byte and the 32-byte x coordinate. The prefix carries the
  // parity of y, whose lowest bit is in the last uncompressed byte: 0x03 for odd, 0x02 for even.
  recipient_compressed[0] = (recipient_uncompressed.back() & 1) ? 0x03 : 0x02;

  for (const Bytes &recipient : {recipient_uncompressed, recipient_compressed}) {
    SCOPED_TRACE(recipient.size());
    // Each round needs a new sender, because one sender encapsulates only once.
    PkeyPtr ephemeral = ephemeral_key();
    ASSERT_TRUE(ephemeral);
    HpkeSenderPtr sender(hpke_sender_new());
    ASSERT_TRUE(sender);
    const Bytes info = field("info");
    Bytes enc(65), shared_secret(hpke_rfc9180::secret_length);
    // Passes the buffer's capacity in and receives the length written.
    size_t enc_len = enc.size();
    ASSERT_TRUE(hpke_sender_encap_with_ephemeral(sender.get(), ephemeral.get(), enc.data(),
                                                 &enc_len, recipient.data(), recipient.size(),
                                                 info.data(), info.size(), shared_secret.data()));
    EXPECT_EQ(enc_len, 65u);
    EXPECT_EQ(to_hex(enc), to_hex(field("enc")));
    // The shared secret, the key schedule and the ciphertexts are checked in the order they are
    // derived, so the first mismatch shows which stage went wrong.
    EXPECT_EQ(to_hex(shared_secret), to_hex(field("shared_secret")));

    Bytes key(hpke_rfc9180::secret_length), base_nonce(hpke_rfc9180::nonce_length);
    ASSERT_TRUE(hpke_sender_get_key_schedule(sender.get(), key.data(), base_nonce.data()));
    EXPECT_EQ(to_hex(key), to_hex(field("key")));
    EXPECT_EQ(to_hex(base_nonce), to_hex(field("base_nonce")));

    // Successive seals use successive nonces.
    json_t *encryptions = json_object_get(vector_.get(), "encryptions");
    // A missing array has size 0, and the loop below would then pass without checking anything.
    ASSERT_GE(json_array_size(encryptions), 3u);
    // The sender advances its nonce itself, so the entries must be sealed in the vector's order,
    // without skipping one.
    for (size_t i = 0; i < json_array_size(encryptions); i++) {
      json_t *encryption = json_array_get(encryptions, i);
      const Bytes aad = field("aad", encryption), pt = field("pt", encryption);
      Bytes ct(pt.size() + 16);
      size_t ct_len = ct.size();
      ASSERT_TRUE(hpke_sender_seal(sender.get(), ct.data(), &ct_len, aad.data(), aad.size(),
                                   pt.data(), pt.size()));
      EXPECT_EQ(ct_len, pt.size() + 16);
      EXPECT_EQ(to_hex(ct), to_hex(field("ct", encryption))) << "encryption " << i;
    }
  }
}

TEST_F(HpkeVector, EncapsulationIsOneShotAndSealNeedsIt) {
  const Bytes recipient = field("pkRm");
  // 48 bytes fit the 32-byte plaintext and its 16-byte tag exactly, so the first seal is not
  // refused for lack of room.
  Bytes enc(65), ct(48);
  const Bytes pt(32, 0x11);
  size_t enc_len = enc.size(), ct_len = ct.size();
  HpkeSenderPtr sender(hpke_sender_new());
  EXPECT_FALSE(
      hpke_sender_seal(sender.get(), ct.data(), &ct_len, nullptr, 0, pt.data(), pt.size()));
  ASSERT_TRUE(hpke_sender_encap(sender.get(), enc.data(), &enc_len, recipient.data(),
                                recipient.size(), nullptr, 0));
  EXPECT_FALSE(hpke_sender_encap(sender.get(), enc.data(), &enc_len, recipient.data(),
                                 recipient.size(), nullptr, 0));
  // A buffer too small for the plaintext and its tag is refused.
  ct_len = pt.size() + 15;
  // Offers 32 + 15 = 47 bytes where 48 are needed.
  EXPECT_FALSE(
      hpke_sender_seal(sender.get(), ct.data(), &ct_len, nullptr, 0, pt.data(), pt.size()));
}

TEST_F(HpkeVector, PointsOffTheCurveAreRefused) {
  Bytes recipient = field("pkRm");
  // Changes the lowest bit of y and leaves the length, the prefix and x as they were, so only a
  // check of the curve equation can refuse the key.
  recipient[64] ^= 0x01;
  Bytes enc(65);
  size_t enc_len = enc.size();
  HpkeSenderPtr sender(hpke_sender_new());
  EXPECT_FALSE(hpke_sender_encap(sender.get(), enc.data(), &enc_len, recipient.data(),
                                 recipient.size(), nullptr, 0));
}

}  // namespace
