// In-place AES-256-GCM encryption of recording segment files, and HPKE wrapping of
// content encryption keys.
#include "vaultwrap.h"

#include <fcntl.h>
#include <glib/gstdio.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <camera/guards.hpp>

#include "hpke_sender.hpp"
#include "vaultwrap_private.hpp"

using vaultwrap::BufferPtr;
using vaultwrap::log_prefix;

namespace {

constexpr gsize chunk_size = 4096;
// GCM never outputs more than it is given; the margin keeps the fixed buffer safe for
// any block cipher mode.
constexpr gsize output_size = chunk_size + 32;
constexpr gsize hpke_overhead = 32;

using CipherPtr = camera::Owned<EVP_CIPHER, EVP_CIPHER_free>;
using CipherCtxPtr = camera::Owned<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;

// Plaintext passes through these buffers; they are wiped when they go out of scope.
template <gsize N> struct WipedBuffer {
  guint8 bytes[N];
  ~WipedBuffer() { OPENSSL_cleanse(bytes, N); }
};

// System calls interrupted by a signal before transferring anything are repeated; any
// other outcome is the caller's to judge.
template <class Call> ssize_t retry_interrupted(Call call) {
  ssize_t result;
  do
    result = call();
  while (result < 0 && errno == EINTR);
  return result;
}

// The staging file holds ciphertext only; it is closed and removed on every path.
struct TempFile {
  int fd = -1;
  std::string path;
  TempFile(const TempFile &) = delete;
  TempFile &operator=(const TempFile &) = delete;
  TempFile() = default;
  ~TempFile() {
    if (fd >= 0) {
      close(fd);
      g_unlink(path.c_str());
    }
  }
};

bool write_all(int fd, const guint8 *data, gsize length) {
  return retry_interrupted([&] { return write(fd, data, length); }) == static_cast<ssize_t>(length);
}

// Encrypts the segment from its current position to its end into the staging file and
// takes the tag.
bool encrypt_to_temp(EVP_CIPHER_CTX *ctx, int fd, int temp_fd, guint8 *tag) {
  WipedBuffer<chunk_size> in;
  guint8 out[output_size];
  int out_length = 0;
  for (;;) {
    const ssize_t n = retry_interrupted([&] { return read(fd, in.bytes, chunk_size); });
    if (n < 0) {
      g_warning("%sFailed to read source file for encryption", log_prefix);
      return false;
    }
    if (n == 0)
      break;
    if (EVP_EncryptUpdate(ctx, out, &out_length, in.bytes, static_cast<int>(n)) != 1) {
      g_warning("%sEncryption failed during update", log_prefix);
      return false;
    }
    if (!write_all(temp_fd, out, static_cast<gsize>(out_length))) {
      g_warning("%sFailed to write encrypted chunk to temp file", log_prefix);
      return false;
    }
  }
  if (EVP_EncryptFinal_ex(ctx, out, &out_length) != 1) {
    g_warning("%sFailed to finalize encryption", log_prefix);
    return false;
  }
  if (out_length > 0 && !write_all(temp_fd, out, static_cast<gsize>(out_length))) {
    g_warning("%sFailed to write final encrypted block to temp file", log_prefix);
    return false;
  }
  if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, VAULTWRAP_TAG_LENGTH, tag) != 1) {
    g_warning("%sFailed to get GCM authentication tag", log_prefix);
    return false;
  }
  return true;
}

// Copies the staging file over the segment from the start offset, reporting the step that
// failed; the caller then reports the failed copy as a whole. *written counts the bytes
// that reached the segment, a partial last write included.
bool copy_back(int temp_fd, int fd, gint64 start_offset, gint64 size, gint64 *written) {
  guint8 buffer[chunk_size];
  *written = 0;
  for (gint64 position = 0; position < size;) {
    const gsize wanted = static_cast<gsize>(MIN(static_cast<gint64>(chunk_size), size - position));
    // End of file before the size read earlier is a failure too, or the loop never ends.
    const ssize_t n = retry_interrupted([&] { return pread(temp_fd, buffer, wanted, position); });
    if (n <= 0) {
      g_warning("%sFailed to read during fd copy", log_prefix);
      return false;
    }
    const ssize_t w = retry_interrupted(
        [&] { return pwrite(fd, buffer, static_cast<gsize>(n), start_offset + position); });
    if (w > 0)
      *written += w;
    if (w != n) {
      g_warning("%sFailed to write during fd copy (wrote %zd of %zd)", log_prefix, w, n);
      return false;
    }
    position += n;
  }
  return true;
}

// Puts the original bytes back over the first @written bytes after the start offset,
// decrypting them from the staging file, and flushes them. Returns how many leading
// bytes are known to hold plaintext again; @written on full success.
gint64 restore_plaintext(const EVP_CIPHER *cipher, const guint8 *key, const guint8 *iv, int temp_fd,
                         int fd, gint64 start_offset, gint64 written) {
  CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_DecryptInit_ex2(ctx.get(), cipher, key, iv, nullptr) != 1)
    return 0;
  guint8 in[chunk_size];
  WipedBuffer<output_size> out;
  gint64 restored = 0;
  while (restored < written) {
    const gsize wanted =
        static_cast<gsize>(MIN(static_cast<gint64>(chunk_size), written - restored));
    int out_length = 0;
    // Decrypting without checking the tag is right here: the ciphertext is our own.
    if (retry_interrupted([&] { return pread(temp_fd, in, wanted, restored); }) !=
            static_cast<ssize_t>(wanted) ||
        EVP_DecryptUpdate(ctx.get(), out.bytes, &out_length, in, static_cast<int>(wanted)) != 1 ||
        retry_interrupted([&] { return pwrite(fd, out.bytes, wanted, start_offset + restored); }) !=
            static_cast<ssize_t>(wanted))
      return restored;
    restored += static_cast<gint64>(wanted);
  }
  // Until the plaintext is on disk, nothing is known about what the disk holds.
  return fsync(fd) == 0 ? written : 0;
}

}  // namespace

gboolean vaultwrap_encrypt_file(int fd, gint64 start_offset, const guint8 *key, guint8 **iv,
                                guint8 **tag) {
  g_return_val_if_fail(iv != nullptr, FALSE);
  g_return_val_if_fail(tag != nullptr, FALSE);
  *iv = nullptr;
  *tag = nullptr;
  g_return_val_if_fail(fd >= 0, FALSE);
  g_return_val_if_fail(key != nullptr, FALSE);

  BufferPtr tag_buffer(static_cast<guint8 *>(g_malloc0(VAULTWRAP_TAG_LENGTH)));
  BufferPtr iv_buffer(vaultwrap_generate_random_bytes(VAULTWRAP_IV_LENGTH));
  if (!iv_buffer)
    return FALSE;

  TempFile temp;
  gchar temp_path[] = "/tmp/encrypt_XXXXXX";
  temp.fd = g_mkstemp_full(temp_path, O_RDWR | O_CLOEXEC, 0600);
  if (temp.fd < 0) {
    g_warning("%sFailed to create temporary file for encryption", log_prefix);
    return FALSE;
  }
  temp.path = temp_path;

  CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  if (!ctx) {
    g_warning("%sFailed to create encryption context", log_prefix);
    return FALSE;
  }
  CipherPtr cipher(EVP_CIPHER_fetch(nullptr, "AES-256-GCM", "provider=default"));
  if (!cipher) {
    g_warning("%sFailed to fetch AES-256-GCM cipher from default provider", log_prefix);
    return FALSE;
  }
  if (EVP_EncryptInit_ex2(ctx.get(), cipher.get(), key, iv_buffer.get(), nullptr) != 1) {
    g_warning("%sFailed to initialize encryption", log_prefix);
    return FALSE;
  }
  if (lseek(fd, start_offset, SEEK_SET) < 0) {
    g_warning("%sFailed to seek to start offset of file for encryption", log_prefix);
    return FALSE;
  }
  if (!encrypt_to_temp(ctx.get(), fd, temp.fd, tag_buffer.get()))
    return FALSE;
  if (fsync(temp.fd) != 0) {
    g_warning("%sFailed to sync temp encrypted file to disk", log_prefix);
    return FALSE;
  }
  struct stat temp_stat;
  if (fstat(temp.fd, &temp_stat) != 0) {
    g_warning("%sFailed to get file size for encryption", log_prefix);
    return FALSE;
  }

  // From here on the segment changes; a failure puts its original bytes back.
  gint64 written = 0;
  const bool copied = copy_back(temp.fd, fd, start_offset, temp_stat.st_size, &written);
  if (!copied)
    g_warning("%sFailed to copy encrypted data from temp file to original file", log_prefix);
  const bool synced = copied && fsync(fd) == 0;
  if (copied && !synced)
    g_warning("%sFailed to sync encrypted data to disk", log_prefix);
  if (synced) {
    *iv = iv_buffer.release();
    *tag = tag_buffer.release();
    return TRUE;
  }
  if (written == 0)
    return FALSE;

  const gint64 restored =
      restore_plaintext(cipher.get(), key, iv_buffer.get(), temp.fd, fd, start_offset, written);
  if (restored == written) {
    g_message("%sRestored the original data after the failed write back", log_prefix);
    return FALSE;
  }
  // The IV and tag are the only way left to recover the data: hand them over.
  g_warning("%sFailed to restore the original data: bytes %" G_GINT64_FORMAT " to %" G_GINT64_FORMAT
            " after the start offset may hold ciphertext; returning the IV and tag",
            log_prefix, restored, written);
  *iv = iv_buffer.release();
  *tag = tag_buffer.release();
  return FALSE;
}

gboolean vaultwrap_encrypt_cek_with_hpke(EVP_PKEY *recipient_pubkey, const guint8 *info,
                                         guint64 info_len, const guint8 *cek, guint64 cek_len,
                                         guint8 **enc, guint64 *enc_len, guint8 **encrypted_cek,
                                         guint64 *encrypted_cek_len) {
  g_return_val_if_fail(recipient_pubkey != nullptr, FALSE);
  g_return_val_if_fail(info != nullptr || info_len == 0, FALSE);
  g_return_val_if_fail(cek != nullptr || cek_len == 0, FALSE);
  g_return_val_if_fail(cek_len <= G_MAXSIZE - hpke_overhead, FALSE);
  g_return_val_if_fail(enc != nullptr && *enc == nullptr, FALSE);
  g_return_val_if_fail(enc_len != nullptr, FALSE);
  g_return_val_if_fail(encrypted_cek != nullptr && *encrypted_cek == nullptr, FALSE);
  g_return_val_if_fail(encrypted_cek_len != nullptr, FALSE);

  *enc_len = VAULTWRAP_HPKE_ENC_LENGTH;
  *encrypted_cek_len = cek_len + hpke_overhead;
  auto fail = [&] {
    *enc_len = 0;
    *encrypted_cek_len = 0;
    return FALSE;
  };

  HpkeSenderPtr sender(hpke_sender_new());
  if (!sender) {
    g_warning("%sFailed to create HPKE context", log_prefix);
    return fail();
  }
  guint8 pub[VAULTWRAP_HPKE_ENC_LENGTH];
  gsize pub_len = 0;
  if (EVP_PKEY_get_octet_string_param(recipient_pubkey, OSSL_PKEY_PARAM_PUB_KEY, pub, sizeof pub,
                                      &pub_len) != 1) {
    g_warning("%sFailed to extract raw public key from EVP_PKEY", log_prefix);
    return fail();
  }
  BufferPtr enc_buffer(static_cast<guint8 *>(g_malloc(*enc_len)));
  gsize enc_size = *enc_len;
  if (!hpke_sender_encap(sender.get(), enc_buffer.get(), &enc_size, pub, pub_len, info, info_len)) {
    g_warning("%sHPKE encapsulation failed", log_prefix);
    return fail();
  }
  BufferPtr sealed_buffer(static_cast<guint8 *>(g_malloc(*encrypted_cek_len)));
  gsize sealed_size = *encrypted_cek_len;
  if (!hpke_sender_seal(sender.get(), sealed_buffer.get(), &sealed_size, nullptr, 0, cek,
                        cek_len)) {
    g_warning("%sHPKE seal failed", log_prefix);
    return fail();
  }
  *enc_len = enc_size;
  *encrypted_cek_len = sealed_size;
  *enc = enc_buffer.release();
  *encrypted_cek = sealed_buffer.release();
  return TRUE;
}
