/* libvaultwrap: in-place encryption of recording segment files and key wrapping.
 *
 * Ownership: every buffer or string a function returns is a new GLib allocation that
 * belongs to the caller, who releases it with g_free(). Byte buffers carry no
 * terminator; their length is returned separately or is fixed. Arguments are borrowed
 * for the duration of the call only.
 *
 * Diagnostics are logged through GLib at warning level, without a log domain.
 * Arguments that break a documented precondition are programming errors: the function
 * logs a GLib critical naming the failed check and returns its failure result (null,
 * FALSE) without touching memory it was not given.
 *
 * No function keeps state between calls; calls on different files may run in parallel.
 */
#ifndef VAULTWRAP_H
#define VAULTWRAP_H

#include <glib.h>
#include <openssl/evp.h>

G_BEGIN_DECLS

#if defined(VAULTWRAP_COMPILATION)
#define VAULTWRAP_API __attribute__((visibility("default")))
#else
#define VAULTWRAP_API
#endif

/* Sizes of the fixed-length items. */
#define VAULTWRAP_KEY_LENGTH 32      /* AES-256-GCM content encryption key */
#define VAULTWRAP_IV_LENGTH 12       /* IV returned by vaultwrap_encrypt_file() */
#define VAULTWRAP_TAG_LENGTH 16      /* GCM authentication tag */
#define VAULTWRAP_UUID_LENGTH 16     /* raw identifier */
#define VAULTWRAP_HPKE_ENC_LENGTH 65 /* uncompressed P-256 point */

/* ---- Encoding and identifier utilities ---------------------------------------------- */

/* Returns a new buffer of @length bytes from OpenSSL's private random generator (the one
 * meant for secret values), or NULL when the generator fails (a warning is logged).
 * A @length of 0 gives a non-NULL buffer that holds no bytes. Free with g_free(). */
VAULTWRAP_API guint8 *vaultwrap_generate_random_bytes(guint32 length);

/* Returns a new NUL-terminated upper-case hexadecimal text of 2 x @length characters for
 * the @length bytes at @bytes (an empty text for a @length of 0), or NULL on failure.
 * @bytes may be NULL only when @length is 0. Free with g_free(). */
VAULTWRAP_API gchar *vaultwrap_binary_to_hex_string(const guint8 *bytes, guint64 length);

/* Tells whether @hex_str is hexadecimal text: an even number of characters from 0-9,
 * A-F, a-f (the empty text is valid). On TRUE, @out_length (if not NULL) receives the
 * number of bytes it encodes; it is left untouched on FALSE. Text whose byte count does
 * not fit @out_length's type is not valid. */
VAULTWRAP_API gboolean vaultwrap_is_string_valid_hex(const gchar *hex_str, gint32 *out_length);

/* Returns a new buffer of the bytes that the hexadecimal text @hex_str encodes (upper or
 * lower case); @out_length (if not NULL) receives their count. The empty text gives a
 * non-NULL buffer of 0 bytes.
 * Precondition: vaultwrap_is_string_valid_hex(@hex_str) is TRUE. Otherwise a critical is
 * logged, NULL is returned and @out_length receives 0. Free with g_free(). */
VAULTWRAP_API guint8 *vaultwrap_hex_string_to_binary(const gchar *hex_str, gint32 *out_length);

/* Returns a new 16-byte buffer with the identifier written as @uuid_str, the canonical
 * 36-character UUID text in upper or lower case; @out_length (if not NULL) receives 16.
 * Precondition: g_uuid_string_is_valid(@uuid_str) is TRUE. Otherwise a critical is
 * logged, NULL is returned and @out_length receives 0. Free with g_free(). */
VAULTWRAP_API guint8 *vaultwrap_uuid_to_binary(const gchar *uuid_str, gint32 *out_length);

/* Returns the 16 bytes at @uuid as a new lower-case canonical UUID text, or NULL when
 * @uuid is NULL. Free with g_free(). */
VAULTWRAP_API gchar *vaultwrap_binary_to_uuid_string(const guint8 *uuid);

/* Returns a new buffer of 16 random bytes (no UUID version or variant bits are set), or
 * NULL when the random generator fails. Free with g_free(). */
VAULTWRAP_API guint8 *vaultwrap_generate_uuid(void);

/* ---- Segment encryption and key wrapping -------------------------------------------- */

/* Encrypts in place, with AES-256-GCM under the 32-byte @key, a fresh random 12-byte IV
 * and no additional authenticated data, the bytes of the file open at @fd (for reading
 * and writing) from @start_offset to its end. The file keeps its size and the bytes
 * before @start_offset. The ciphertext is staged in a private temporary file under /tmp
 * and copied back; the file must not be written by anyone else meanwhile. A @start_offset
 * at or past the end encrypts nothing and still succeeds.
 *
 * @iv and @tag must not be NULL. On TRUE, *@iv receives a new 12-byte buffer with the IV
 * and *@tag a new 16-byte buffer with the authentication tag; free both with g_free().
 *
 * On FALSE the failure has been logged and, as a rule, *@iv and *@tag are NULL and the
 * file holds its original bytes: a failure while copying the ciphertext back, or while
 * flushing it to disk, is undone by writing the original bytes back (they are recomputed
 * from the staged ciphertext).
 * Exception: when that restore fails too, the file is left partly or wholly encrypted and
 * FALSE is returned with *@iv and *@tag set (to be freed by the caller) so that the data
 * can still be recovered: the logged warning gives the byte range, relative to
 * @start_offset, that may hold ciphertext. Decrypting the keystream from @start_offset up
 * to the end of that range with @key and the IV recovers it; the tag cannot be verified.
 * A caller must therefore check and free *@iv and *@tag after FALSE too. */
VAULTWRAP_API gboolean vaultwrap_encrypt_file(int fd, gint64 start_offset, const guint8 *key,
                                              guint8 **iv, guint8 **tag);

/* Wraps the @cek_len bytes of @cek for @recipient_pubkey (an EC key on P-256; only its
 * public part is used) with HPKE in base mode, suite DHKEM(P-256, HKDF-SHA256),
 * HKDF-SHA256 and AES-256-GCM, with the @info_len bytes of @info and no additional
 * authenticated data.
 *
 * Preconditions: @enc and @encrypted_cek are not NULL and point to NULL; @enc_len and
 * @encrypted_cek_len are not NULL; @info (resp. @cek) may be NULL only when its length
 * is 0. A broken precondition logs a critical and returns FALSE with nothing written.
 *
 * On TRUE, *@enc receives a new buffer with the 65-byte encapsulated key (an
 * uncompressed P-256 point) and *@encrypted_cek a new buffer with the wrapped key
 * (@cek_len + 16 bytes); *@enc_len and *@encrypted_cek_len receive their sizes. Free both
 * buffers with g_free().
 * On FALSE the failure has been logged, *@enc and *@encrypted_cek stay NULL and the two
 * lengths are 0 (they are left untouched when a precondition fails). */
VAULTWRAP_API gboolean vaultwrap_encrypt_cek_with_hpke(EVP_PKEY *recipient_pubkey,
                                                       const guint8 *info, guint64 info_len,
                                                       const guint8 *cek, guint64 cek_len,
                                                       guint8 **enc, guint64 *enc_len,
                                                       guint8 **encrypted_cek,
                                                       guint64 *encrypted_cek_len);

G_END_DECLS

#endif /* VAULTWRAP_H */
