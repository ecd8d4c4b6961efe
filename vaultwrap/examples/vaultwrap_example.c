/* A caller of libvaultwrap, as the firmware's re-encryption programs use it:
 *   vaultwrap-example encrypt FILE START_OFFSET KEY_HEX
 *       encrypts FILE in place from START_OFFSET and prints the IV and the tag;
 *   vaultwrap-example wrap PUBLIC_KEY_PEM INFO CEK_HEX
 *       wraps the content key for the recipient and prints enc and the wrapped key.
 * Values are printed one per line as "name HEX". Exit status 0 on success, 1 on failure,
 * 2 for a bad command line. */
#include <errno.h>
#include <fcntl.h>
#include <openssl/pem.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "vaultwrap.h"

enum { EXAMPLE_FAILED = 1, EXAMPLE_BAD_COMMAND_LINE = 2 };

G_DEFINE_AUTOPTR_CLEANUP_FUNC(EVP_PKEY, EVP_PKEY_free)

/* The example's one way of reporting a failure: the message on standard error, and the
 * exit status to end with. */
static int fail(int status, const char *format, ...) G_GNUC_PRINTF(2, 3);
static int fail(int status, const char *format, ...) {
  va_list args;
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
  return status;
}

/* A failed system call on @what, shown as perror() shows it. */
static int fail_call(const char *what) {
  const int saved_errno = errno;
  return fail(EXAMPLE_FAILED, "%s%s%s\n", what, what[0] != '\0' ? ": " : "", strerror(saved_errno));
}

static void print_hex(const char *name, const guint8 *bytes, guint64 length) {
  g_autofree gchar *hex = vaultwrap_binary_to_hex_string(bytes, length);
  printf("%s %s\n", name, hex);
}

/* The bytes of a hexadecimal argument; NULL, reported, when it is not hexadecimal. */
static guint8 *parse_hex(const char *what, const char *text, gint32 *length) {
  if (!vaultwrap_is_string_valid_hex(text, length)) {
    fail(EXAMPLE_BAD_COMMAND_LINE, "%s is not hexadecimal text: %s\n", what, text);
    return NULL;
  }
  return vaultwrap_hex_string_to_binary(text, length);
}

static int encrypt(const char *path, const char *offset_text, const char *key_hex) {
  gint32 key_length = 0;
  g_autofree guint8 *key = parse_hex("KEY_HEX", key_hex, &key_length);
  if (key == NULL)
    return EXAMPLE_BAD_COMMAND_LINE;
  gint64 start_offset = 0;
  if (key_length != VAULTWRAP_KEY_LENGTH ||
      !g_ascii_string_to_signed(offset_text, 10, 0, G_MAXINT64, &start_offset, NULL))
    return fail(EXAMPLE_BAD_COMMAND_LINE, "need a %d-byte key and a start offset of 0 or more\n",
                VAULTWRAP_KEY_LENGTH);
  int fd = open(path, O_RDWR | O_CLOEXEC);
  if (fd < 0)
    return fail_call(path);
  g_autofree guint8 *iv = NULL;
  g_autofree guint8 *tag = NULL;
  gboolean ok = vaultwrap_encrypt_file(fd, start_offset, key, &iv, &tag);
  close(fd);
  if (iv != NULL) {
    print_hex("iv", iv, VAULTWRAP_IV_LENGTH);
    print_hex("tag", tag, VAULTWRAP_TAG_LENGTH);
  }
  return ok ? 0 : EXAMPLE_FAILED;
}

static int wrap(const char *pem_path, const char *info, const char *cek_hex) {
  gint32 cek_length = 0;
  g_autofree guint8 *cek = parse_hex("CEK_HEX", cek_hex, &cek_length);
  if (cek == NULL)
    return EXAMPLE_BAD_COMMAND_LINE;
  FILE *pem = fopen(pem_path, "r");
  if (pem == NULL)
    return fail_call(pem_path);
  g_autoptr(EVP_PKEY) recipient = PEM_read_PUBKEY(pem, NULL, NULL, NULL);
  fclose(pem);
  if (recipient == NULL)
    return fail(EXAMPLE_FAILED, "%s: no PEM public key\n", pem_path);
  g_autofree guint8 *enc = NULL;
  g_autofree guint8 *wrapped = NULL;
  guint64 enc_length = 0, wrapped_length = 0;
  gboolean ok = vaultwrap_encrypt_cek_with_hpke(recipient, (const guint8 *)info, strlen(info), cek,
                                                (guint64)cek_length, &enc, &enc_length, &wrapped,
                                                &wrapped_length);
  if (!ok)
    return EXAMPLE_FAILED;
  print_hex("enc", enc, enc_length);
  print_hex("wrapped", wrapped, wrapped_length);
  return 0;
}

int main(int argc, char **argv) {
  if (argc == 5 && strcmp(argv[1], "encrypt") == 0)
    return encrypt(argv[2], argv[3], argv[4]);
  if (argc == 5 && strcmp(argv[1], "wrap") == 0)
    return wrap(argv[2], argv[3], argv[4]);
  return fail(EXAMPLE_BAD_COMMAND_LINE,
              "usage: %s encrypt FILE START_OFFSET KEY_HEX\n"
              "       %s wrap PUBLIC_KEY_PEM INFO CEK_HEX\n",
              argv[0], argv[0]);
}
