/* A caller of libvaultwrap, as the firmware's re-encryption programs use it:
 *   vaultwrap-example encrypt FILE START_OFFSET KEY_HEX
 *       encrypts FILE in place from START_OFFSET and prints the IV and the tag;
 *   vaultwrap-example wrap PUBLIC_KEY_PEM INFO CEK_HEX
 *       wraps the content key for the recipient and prints enc and the wrapped key.
 * Values are printed one per line as "name HEX". Exit status 0 on success, 1 on failure,
 * 2 for a bad command line. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <openssl/pem.h>

#include "vaultwrap.h"

static void print_hex(const char *name, const guint8 *bytes, guint64 length) {
  g_autofree gchar *hex = vaultwrap_binary_to_hex_string(bytes, length);
  printf("%s %s\n", name, hex);
}

static guint8 *parse_hex(const char *what, const char *text, gint32 *length) {
  if (!vaultwrap_is_string_valid_hex(text, length)) {
    fprintf(stderr, "%s is not hexadecimal text: %s\n", what, text);
    return NULL;
  }
  return vaultwrap_hex_string_to_binary(text, length);
}

static int encrypt(const char *path, const char *offset_text, const char *key_hex) {
  gint32 key_length = 0;
  g_autofree guint8 *key = parse_hex("KEY_HEX", key_hex, &key_length);
  if (key == NULL)
    return 2;
  gint64 start_offset = 0;
  if (key_length != VAULTWRAP_KEY_LENGTH ||
      !g_ascii_string_to_signed(offset_text, 10, 0, G_MAXINT64, &start_offset, NULL)) {
    fprintf(stderr, "need a %d-byte key and a start offset of 0 or more\n", VAULTWRAP_KEY_LENGTH);
    return 2;
  }
  int fd = open(path, O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    perror(path);
    return 1;
  }
  g_autofree guint8 *iv = NULL;
  g_autofree guint8 *tag = NULL;
  gboolean ok = vaultwrap_encrypt_file(fd, start_offset, key, &iv, &tag);
  close(fd);
  if (iv != NULL) {
    print_hex("iv", iv, VAULTWRAP_IV_LENGTH);
    print_hex("tag", tag, VAULTWRAP_TAG_LENGTH);
  }
  return ok ? 0 : 1;
}

static int wrap(const char *pem_path, const char *info, const char *cek_hex) {
  gint32 cek_length = 0;
  g_autofree guint8 *cek = parse_hex("CEK_HEX", cek_hex, &cek_length);
  if (cek == NULL)
    return 2;
  FILE *pem = fopen(pem_path, "r");
  if (pem == NULL) {
    perror(pem_path);
    return 1;
  }
  EVP_PKEY *recipient = PEM_read_PUBKEY(pem, NULL, NULL, NULL);
  fclose(pem);
  if (recipient == NULL) {
    fprintf(stderr, "%s: no PEM public key\n", pem_path);
    return 1;
  }
  g_autofree guint8 *enc = NULL;
  g_autofree guint8 *wrapped = NULL;
  guint64 enc_length = 0, wrapped_length = 0;
  gboolean ok = vaultwrap_encrypt_cek_with_hpke(recipient, (const guint8 *)info, strlen(info), cek,
                                                (guint64)cek_length, &enc, &enc_length, &wrapped,
                                                &wrapped_length);
  EVP_PKEY_free(recipient);
  if (!ok)
    return 1;
  print_hex("enc", enc, enc_length);
  print_hex("wrapped", wrapped, wrapped_length);
  return 0;
}

int main(int argc, char **argv) {
  if (argc == 5 && strcmp(argv[1], "encrypt") == 0)
    return encrypt(argv[2], argv[3], argv[4]);
  if (argc == 5 && strcmp(argv[1], "wrap") == 0)
    return wrap(argv[2], argv[3], argv[4]);
  fprintf(stderr,
          "usage: %s encrypt FILE START_OFFSET KEY_HEX\n"
          "       %s wrap PUBLIC_KEY_PEM INFO CEK_HEX\n",
          argv[0], argv[0]);
  return 2;
}
