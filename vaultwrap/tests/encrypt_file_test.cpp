// In-place encryption of segment files: the result checked by decrypting with OpenSSL,
// and every failure path, with faults injected into the library's system calls.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include "files.hpp"
#include "injected_faults.h"
#include "log_capture.hpp"
#include "temp_dir.hpp"
#include "test_support.hpp"
#include "vaultwrap.h"

namespace {

using namespace vaultwrap_test;

// With the library's 4096-byte chunks, offset 0 leaves 4096, 4096 and 1808 bytes to encrypt, so
// the read and copy loops run with full and partial chunks.
constexpr gsize segment_size = 10000;  // two full chunks and a part

// The key bytes count up, so a key that was shifted or reordered on its way to the cipher would no
// longer decrypt the result.
Bytes test_key() {
  Bytes key(VAULTWRAP_KEY_LENGTH);
  for (gsize i = 0; i < key.size(); i++)
    key[i] = static_cast<guint8>(0xA0 + i);
  return key;
}

// The fixed seed gives the same bytes on every call, while their noise makes a chunk written to
// the wrong position show up in a comparison.
Bytes segment_content() {
  Bytes content(segment_size);
  GRand *rand = g_rand_new_with_seed(20261215);
  for (auto &byte : content)
    byte = static_cast<guint8>(g_rand_int(rand));
  g_rand_free(rand);
  return content;
}

Bytes read_file(const std::string &path) {
  const std::string text = testsupport::read_file(path);
  return Bytes(text.begin(), text.end());
}

// AES-256-GCM in OpenSSL, independently of the library. With a tag, the result is the
// plaintext only if the tag checks; without one, the keystream is applied unchecked.
std::optional<Bytes> gcm_decrypt(const Bytes &key, const Bytes &iv, const Bytes &ciphertext,
                                 const Bytes *tag) {
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  // The 16 bytes are slack for a block cipher's final output; the resize at the end trims the
  // buffer to what was produced.
  Bytes plaintext(ciphertext.size() + 16);
  int length = 0, final_length = 0;
  // No IV length is set, because OpenSSL's GCM default of 12 bytes is the length the library
  // returns.
  bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), iv.data()) == 1 &&
            EVP_DecryptUpdate(ctx, plaintext.data(), &length, ciphertext.data(),
                              static_cast<int>(ciphertext.size())) == 1;
  // The tag has to be set before the final call, which is where OpenSSL compares it. Without a tag
  // the final call is skipped, since it would fail. GCM encrypts as a stream, so even a leading
  // part of a message decrypts correctly that way.
  if (ok && tag != nullptr) {
    ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, const_cast<guint8 *>(tag->data())) ==
             1 &&
         EVP_DecryptFinal_ex(ctx, plaintext.data() + length, &final_length) == 1;
  }
  EVP_CIPHER_CTX_free(ctx);
  if (!ok)
    return std::nullopt;
  plaintext.resize(static_cast<size_t>(length + final_length));
  return plaintext;
}

// What one library call left behind, copied out so that tests can check it after the library's
// buffers are freed.
struct Outcome {
  bool ok = false;
  Bytes iv, tag;  // empty when the library handed none
  // Taken from the returned pointers rather than from the result, so buffers handed out together
  // with FALSE are seen as well.
  bool handed_iv = false, handed_tag = false;
  std::vector<std::string> warnings, messages, criticals;
};

// Gives each test a segment holding original_ and a clean fault state. Tests that loop over cases
// call SetUp and TearDown themselves for each round, so both must stand being repeated on one
// fixture object.
class EncryptFile : public ::testing::Test {
protected:
  // Rewrites the segment at the same path, undoing the encryption of an earlier round, and resets
  // the faults so that temporary files are counted from zero.
  void SetUp() override {
    faults_reset();
    path_ = dir_.file("segment.mp4");
    ASSERT_TRUE(g_file_set_contents(path_.c_str(),
                                    reinterpret_cast<const gchar *>(original_.data()),
                                    static_cast<gssize>(original_.size()), nullptr));
  }
  // The paths must be checked before faults_reset, which clears the record of temporary files.
  void TearDown() override {
    // Whatever happened, the staging file is gone.
    for (int i = 0; i < faults_temp_file_count(); i++)
      EXPECT_FALSE(g_file_test(faults_temp_file_path(i), G_FILE_TEST_EXISTS))
          << faults_temp_file_path(i);
    faults_reset();
  }

  // Arms the fault just before the call and leaves it armed; faults_reset, normally in TearDown,
  // ends it. Tests call this directly when the descriptor is not the segment's.
  Outcome encrypt_fd(int fd, gint64 offset, const struct fault *fault = nullptr) {
    if (fault != nullptr)
      faults_arm(fault);
    Outcome outcome;
    // Starting from null would hide a path that returns without clearing them. Here such a path
    // leaves a non-null pointer, which counts as a buffer handed out.
    guint8 *iv = reinterpret_cast<guint8 *>(0x1);  // the library must overwrite these
    guint8 *tag = reinterpret_cast<guint8 *>(0x1);
    {
      // The capture lasts for this block only, so its messages are copied into the outcome before
      // it ends.
      testsupport::LogCapture log;
      outcome.ok = vaultwrap_encrypt_file(fd, offset, key_.data(), &iv, &tag);
      outcome.warnings = log.messages(G_LOG_LEVEL_WARNING);
      outcome.messages = log.messages(G_LOG_LEVEL_MESSAGE);
      outcome.criticals = log.messages(G_LOG_LEVEL_CRITICAL);
    }
    outcome.handed_iv = iv != nullptr;
    outcome.handed_tag = tag != nullptr;
    if (iv != nullptr)
      outcome.iv.assign(iv, iv + VAULTWRAP_IV_LENGTH);
    if (tag != nullptr)
      outcome.tag.assign(tag, tag + VAULTWRAP_TAG_LENGTH);
    // The caller owns both buffers. Freeing comes after the copies above, and g_free accepts the
    // null left by an ordinary failure.
    g_free(iv);
    g_free(tag);
    return outcome;
  }

  // Opens the segment with @flags and encrypts it; a @fault whose fd is -1 hits the
  // segment's descriptor.
  Outcome encrypt(gint64 offset, int flags = O_RDWR, const struct fault *fault = nullptr) {
    int fd = open(path_.c_str(), flags | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    // A copy, because the case tables are const and the segment's descriptor number is known only
    // after the open above.
    std::optional<struct fault> aimed;
    if (fault != nullptr) {
      aimed = *fault;
      if (aimed->fd == -1)
        aimed->fd = fd;
    }
    Outcome outcome = encrypt_fd(fd, offset, aimed ? &*aimed : nullptr);
    // The library leaves the caller's descriptor open on success and on failure, so it is closed
    // here.
    close(fd);
    return outcome;
  }

  // Lives as long as the fixture object, so repeated SetUp calls reuse one directory.
  testsupport::TempDir dir_{"vaultwrap-test"};
  std::string path_;
  const Bytes key_ = test_key();
  const Bytes original_ = segment_content();
};

TEST_F(EncryptFile, DecryptsBackWithTheReturnedIvAndTagAndKeepsThePrefix) {
  // Offset 0 encrypts everything, 1 and 100 start inside a chunk, 4096 starts on a chunk boundary,
  // and 8191 leaves 1809 bytes, less than one chunk.
  for (gint64 offset : {0, 1, 100, 4096, 8191}) {
    SetUp();
    Outcome outcome = encrypt(offset);
    ASSERT_TRUE(outcome.ok) << offset;
    EXPECT_TRUE(outcome.warnings.empty() && outcome.messages.empty()) << offset;
    ASSERT_EQ(outcome.iv.size(), 12u);
    ASSERT_EQ(outcome.tag.size(), 16u);
    EXPECT_EQ(faults_temp_file_count(), 1);

    const Bytes now = read_file(path_);
    // GCM output is as long as its input and the tag is returned separately, so the segment must
    // neither grow nor shrink.
    ASSERT_EQ(now.size(), original_.size()) << offset;
    EXPECT_TRUE(std::equal(original_.begin(), original_.begin() + offset, now.begin())) << offset;
    const Bytes ciphertext(now.begin() + offset, now.end());
    const Bytes plaintext(original_.begin() + offset, original_.end());
    EXPECT_NE(ciphertext, plaintext);
    EXPECT_EQ(gcm_decrypt(key_, outcome.iv, ciphertext, &outcome.tag), plaintext) << offset;

    // One flipped bit anywhere (ciphertext or tag) fails the tag check.
    for (size_t at : {size_t{0}, ciphertext.size() / 2, ciphertext.size() - 1}) {
      Bytes flipped = ciphertext;
      flipped[at] ^= 0x01;
      EXPECT_FALSE(gcm_decrypt(key_, outcome.iv, flipped, &outcome.tag)) << offset << " at " << at;
    }
    Bytes bad_tag = outcome.tag;
    // Changes the last byte of the tag, so a tag of which only the first bytes were right would
    // not pass unnoticed.
    bad_tag[15] ^= 0x80;
    EXPECT_FALSE(gcm_decrypt(key_, outcome.iv, ciphertext, &bad_tag)) << offset;
    TearDown();
  }
}

// Seeking past the end succeeds and the first read then returns 0. The staging file stays empty,
// the copy loop never runs, and the call still returns TRUE with an IV and tag.
TEST_F(EncryptFile, OffsetAtOrPastTheEndChangesNothingAndGivesTheTagOfEmptyInput) {
  for (gint64 offset :
       {static_cast<gint64>(segment_size), static_cast<gint64>(segment_size) + 5000}) {
    Outcome first = encrypt(offset);
    Outcome second = encrypt(offset);
    ASSERT_TRUE(first.ok && second.ok) << offset;
    EXPECT_EQ(read_file(path_), original_);
    EXPECT_NE(first.iv, second.iv) << "each call draws a fresh IV";
    // The tag authenticates an empty message under this IV.
    EXPECT_EQ(gcm_decrypt(key_, first.iv, {}, &first.tag), Bytes{});
    // The library's tag buffer starts out zeroed, so all zeros here would mean that the tag was
    // never fetched.
    EXPECT_NE(first.tag, Bytes(16, 0));
  }
}

TEST_F(EncryptFile, SameContentEncryptsDifferentlyEachTime) {
  Outcome first = encrypt(0);
  const Bytes once = read_file(path_);
  // The plaintext has to be put back first. Otherwise the second call would encrypt ciphertext,
  // and the results would differ even under a repeated IV.
  ASSERT_TRUE(g_file_set_contents(path_.c_str(), reinterpret_cast<const gchar *>(original_.data()),
                                  static_cast<gssize>(original_.size()), nullptr));
  Outcome second = encrypt(0);
  ASSERT_TRUE(first.ok && second.ok);
  EXPECT_NE(first.iv, second.iv);
  EXPECT_NE(read_file(path_), once);
}

// Failures before the segment is written, and write-back failures that are undone:
// FALSE, no IV or tag, the file as it was, the exact warnings.
TEST_F(EncryptFile, FailuresLeaveTheFileAsItWasAndHandNothingOut) {
  const gint64 offset = 100;  // chunks of 4096, 4096 and 1708 bytes are copied back
  const std::string copy_failed = "Failed to copy encrypted data from temp file to original file";
  const std::string restored = "Restored the original data after the failed write back";
  struct Case {
    const char *name;
    int open_flags;
    std::optional<struct fault> fault;  // fd -1 stands for the segment's descriptor
    std::vector<std::string> warnings;
    // True when some bytes reached the segment before the failure, so that the library has
    // something to undo and logs the restored message.
    bool restores;
  };
  // A fault names the call, the descriptor, which matching call is hit, whether later ones fail
  // too, the result and errno. These hit once, so the restore that follows succeeds. In the short
  // write case 4096 + 100 = 4196 bytes reached the segment, and the restore puts them back as 4096
  // and 100. The read-only descriptor fails on its first write, with nothing to undo.
  const Case cases[] = {
      {"temporary file cannot be made",
       O_RDWR,
       fault{FAULT_MKSTEMP, -1, 1, false, -1, EACCES},
       {"Failed to create temporary file for encryption"},
       false},
      {"staging write fails",
       O_RDWR,
       fault{FAULT_WRITE, FAULT_ON_TEMP_FILE, 2, false, -1, ENOSPC},
       {"Failed to write encrypted chunk to temp file"},
       false},
      {"staging write is short",
       O_RDWR,
       fault{FAULT_WRITE, FAULT_ON_TEMP_FILE, 1, false, 10, 0},
       {"Failed to write encrypted chunk to temp file"},
       false},
      {"staging flush fails",
       O_RDWR,
       fault{FAULT_FSYNC, FAULT_ON_TEMP_FILE, 1, false, -1, EIO},
       {"Failed to sync temp encrypted file to disk"},
       false},
      {"staging size unknown",
       O_RDWR,
       fault{FAULT_FSTAT, FAULT_ON_TEMP_FILE, 1, false, -1, EIO},
       {"Failed to get file size for encryption"},
       false},
      {"first copy read fails",
       O_RDWR,
       fault{FAULT_PREAD, FAULT_ON_TEMP_FILE, 1, false, -1, EIO},
       {"Failed to read during fd copy", copy_failed},
       false},
      {"read-only descriptor",
       O_RDONLY,
       std::nullopt,
       {"Failed to write during fd copy (wrote -1 of 4096)", copy_failed},
       false},
      {"staging file ends early",
       O_RDWR,
       fault{FAULT_PREAD, FAULT_ON_TEMP_FILE, 2, false, 0, 0},
       {"Failed to read during fd copy", copy_failed},
       true},
      {"short write in the middle",
       O_RDWR,
       fault{FAULT_PWRITE, -1, 2, false, 100, 0},
       {"Failed to write during fd copy (wrote 100 of 4096)", copy_failed},
       true},
      {"last write fails",
       O_RDWR,
       fault{FAULT_PWRITE, -1, 3, false, -1, EIO},
       {"Failed to write during fd copy (wrote -1 of 1708)", copy_failed},
       true},
      {"segment flush fails",
       O_RDWR,
       fault{FAULT_FSYNC, -1, 1, false, -1, EIO},
       {"Failed to sync encrypted data to disk"},
       true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    Outcome outcome = encrypt(offset, c.open_flags, c.fault ? &*c.fault : nullptr);
    EXPECT_FALSE(outcome.ok);
    EXPECT_FALSE(outcome.handed_iv);
    EXPECT_FALSE(outcome.handed_tag);
    // Compares the whole list, so an additional, missing or reordered warning fails the case.
    EXPECT_EQ(outcome.warnings, c.warnings);
    EXPECT_EQ(outcome.messages,
              c.restores ? std::vector<std::string>{restored} : std::vector<std::string>{});
    EXPECT_EQ(read_file(path_), original_);
    TearDown();
  }
}

// A pipe fails at the seek. A directory can be opened read-only and seeked, but reading it fails,
// which reaches the next step.
TEST_F(EncryptFile, DescriptorsThatCannotBeSeekedOrReadFail) {
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  Outcome piped = encrypt_fd(pipe_fds[0], 0);
  close(pipe_fds[0]);
  close(pipe_fds[1]);
  EXPECT_FALSE(piped.ok || piped.handed_iv || piped.handed_tag);
  EXPECT_EQ(piped.warnings,
            std::vector<std::string>{"Failed to seek to start offset of file for encryption"});

  int dir_fd = open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir_fd, 0);
  Outcome directory = encrypt_fd(dir_fd, 0);
  close(dir_fd);
  EXPECT_FALSE(directory.ok || directory.handed_iv || directory.handed_tag);
  EXPECT_EQ(directory.warnings,
            std::vector<std::string>{"Failed to read source file for encryption"});
  // Both failures come after the staging file is made, so two were created, and TearDown checks
  // that both are gone.
  EXPECT_EQ(faults_temp_file_count(), 2);
}

// When the original bytes cannot be put back either, the IV and tag are the only way to
// recover the data: they are handed out with FALSE, and the warning names the range.
TEST_F(EncryptFile, FailedRestoreHandsOutIvAndTagAndNamesTheEncryptedRange) {
  const gint64 offset = 100;
  const Bytes plaintext(original_.begin() + offset, original_.end());
  struct Case {
    const char *name;
    struct fault fault;
    std::vector<std::string> warnings;
    gsize ciphertext_bytes;  // how many bytes after the offset readers see encrypted
  };
  // In the first case 4096 bytes are copied, then the second write and the restore's first write
  // fail: 0 of 4096 restored. In the second all 9900 bytes are copied and written back as
  // plaintext, but the restore's own flush fails, so it reports 0 restored although readers see
  // the original.
  const Case cases[] = {
      {"the second write back fails, and every write after it",
       {FAULT_PWRITE, -1, 2, true, -1, EIO},
       {"Failed to write during fd copy (wrote -1 of 4096)",
        "Failed to copy encrypted data from temp file to original file",
        "Failed to restore the original data: bytes 0 to 4096 after the start offset may hold "
        "ciphertext; returning the IV and tag"},
       4096},
      // The plaintext was written back, but nothing is known about what reached the disk.
      {"every flush fails",
       {FAULT_FSYNC, -1, 1, true, -1, EIO},
       {"Failed to sync encrypted data to disk",
        "Failed to restore the original data: bytes 0 to 9900 after the start offset may hold "
        "ciphertext; returning the IV and tag"},
       0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    Outcome outcome = encrypt(offset, O_RDWR, &c.fault);
    EXPECT_FALSE(outcome.ok);
    ASSERT_TRUE(outcome.handed_iv && outcome.handed_tag);
    EXPECT_EQ(outcome.warnings, c.warnings);
    const Bytes now = read_file(path_);
    // For the first case this is 100 + 4096 = 4196; from there to the end the segment was never
    // overwritten.
    const gsize encrypted_end = offset + c.ciphertext_bytes;
    EXPECT_TRUE(std::equal(original_.begin(), original_.begin() + offset, now.begin()));
    EXPECT_TRUE(std::equal(original_.begin() + encrypted_end, original_.end(),
                           now.begin() + encrypted_end));
    // The keystream from the start offset recovers what is encrypted.
    const Bytes encrypted(now.begin() + offset, now.begin() + encrypted_end);
    const Bytes expected(plaintext.begin(), plaintext.begin() + c.ciphertext_bytes);
    // With no encrypted bytes both sides are empty and therefore equal.
    if (c.ciphertext_bytes > 0) {
      EXPECT_NE(encrypted, expected);
    }
    // The tag covers all 9900 bytes and cannot be checked against a part of them, so none is
    // passed.
    EXPECT_EQ(gcm_decrypt(key_, outcome.iv, encrypted, nullptr), expected);
    TearDown();
  }
}

// Without random bytes there is no IV: nothing is made, not even the staging file.
TEST_F(EncryptFile, RandomGeneratorFailureIsReportedWithOpenSslsError) {
  // The fault keeps failing, because the block below asks for random data twice under one arming.
  const struct fault random_fails = {FAULT_RANDOM, -1, 1, true, -1, 0};
  std::string warning;
  {
    faults_arm(&random_fails);
    testsupport::LogCapture log;
    EXPECT_EQ(vaultwrap_generate_random_bytes(16), nullptr);
    EXPECT_EQ(vaultwrap_generate_uuid(), nullptr);
    ASSERT_EQ(log.messages(G_LOG_LEVEL_WARNING).size(), 2u);
    warning = log.messages(G_LOG_LEVEL_WARNING)[0];
    // Ends the direct arming before encrypt arms the same fault again.
    faults_reset();
  }
  // The end of the warning is OpenSSL's own error text, so only its start and one phrase are
  // checked.
  EXPECT_TRUE(warning.starts_with("Failed to generate random bytes, error: error:")) << warning;
  EXPECT_NE(warning.find("random number generator"), std::string::npos) << warning;

  Outcome outcome = encrypt(0, O_RDWR, &random_fails);
  EXPECT_FALSE(outcome.ok || outcome.handed_iv || outcome.handed_tag);
  // The IV comes from vaultwrap_generate_random_bytes, so the same single warning is expected,
  // with none added by the encryption.
  EXPECT_EQ(outcome.warnings, std::vector<std::string>{warning});
  EXPECT_EQ(faults_temp_file_count(), 0);
  EXPECT_EQ(read_file(path_), original_);
}

// Calls the library directly because encrypt_fd always passes a key and both output pointers. Each
// call breaks one precondition and so logs one critical, four in all.
TEST_F(EncryptFile, MissingArgumentsAreCriticalsAndTouchNothing) {
  testsupport::LogCapture log;
  guint8 *iv = nullptr, *tag = nullptr;
  int fd = open(path_.c_str(), O_RDWR | O_CLOEXEC);
  EXPECT_FALSE(vaultwrap_encrypt_file(fd, 0, nullptr, &iv, &tag));
  EXPECT_FALSE(vaultwrap_encrypt_file(-1, 0, key_.data(), &iv, &tag));
  EXPECT_FALSE(vaultwrap_encrypt_file(fd, 0, key_.data(), nullptr, &tag));
  EXPECT_FALSE(vaultwrap_encrypt_file(fd, 0, key_.data(), &iv, nullptr));
  close(fd);
  EXPECT_EQ(iv, nullptr);
  EXPECT_EQ(tag, nullptr);
  EXPECT_EQ(log.messages(G_LOG_LEVEL_CRITICAL).size(), 4u);
  EXPECT_EQ(read_file(path_), original_);
  EXPECT_EQ(faults_temp_file_count(), 0);
}

}  // namespace
