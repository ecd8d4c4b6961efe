/* Configuration-plugin framework: a plug-in declares the settings it owns in a key table
 * and names their key file; the framework reads, checks, parses and writes them.
 *
 * When the environment variable PERTHO_ROOT is set, every key-file path is taken below
 * that folder (PERTHO_ROOT=/tmp/x turns "/etc/a.cfg" into "/tmp/x/etc/a.cfg"), so that a
 * plug-in can be exercised without touching the machine's own settings. */
#pragma once

#include <glib.h>

G_BEGIN_DECLS

#define ZK_EXPORT __attribute__((visibility("default")))

/* TRUE when @value is an acceptable text for the key. */
typedef gboolean (*ZkCheckFunc)(const gchar *value);
/* Converts an acceptable @value into the key's native type at @out. */
typedef gboolean (*ZkParseFunc)(const gchar *value, gpointer out);

typedef struct {
  const gchar *key;
  const gchar *group;
  const gchar *default_value;
  ZkCheckFunc check;
  ZkParseFunc parse;
  /* Reserved for later members; plug-ins leave them null. */
  gconstpointer reserved[4];
} ZkKey;

typedef struct {
  guint n_keys;
  const ZkKey *keys;
} ZkKeyTable;

/* A get request names one key; a set request also carries the new value as text. */
typedef struct {
  const gchar *key;
  const gchar *value;
} ZkRequest;

/* The answer to a request, owned by the caller (zk_reply_free). On success @value holds
 * the value in force after the request; otherwise @error says why. */
typedef struct {
  gboolean ok;
  gchar *value;
  GError *error;
} ZkReply;

/* Opaque reader of a plug-in's settings, typed by the keys' parse functions. */
typedef struct ZkConfParser ZkConfParser;

/* What a plug-in exports; the framework finds the parser factory under the plug-in's
 * name with "-" turned into "_" and "_create_conf_parser" appended. */
typedef const gchar *(*ZkGetPluginNameFunc)(void);
typedef GVariant *(*ZkGetKeyListFunc)(void);
typedef ZkReply *(*ZkConfRequestFunc)(const ZkRequest *request);
typedef ZkConfParser *(*ZkCreateConfParserFunc)(void);

#define ZK_ERROR (zk_error_quark())
typedef enum {
  ZK_ERROR_UNKNOWN_KEY,
  ZK_ERROR_INVALID_VALUE,
  ZK_ERROR_FILE,
} ZkError;

ZK_EXPORT GQuark zk_error_quark(void);

/* The keys as an array of (group, key, default value), type "a(sss)"; release with
 * g_variant_unref. */
ZK_EXPORT GVariant *zk_get_key_list(const ZkKeyTable *table);

/* The value of the request's key in @path: the stored text when the key's check function
 * accepts it, else the key's default. A missing file or key also yields the default. */
ZK_EXPORT ZkReply *zk_get_conf(const ZkKeyTable *table, const gchar *path,
                               const ZkRequest *request);

/* Stores the request's value under its key in @path (comments and other keys are kept),
 * replacing the file atomically. A value the key's check function refuses, an unknown key
 * or an unreadable file fails and leaves the file as it was. */
ZK_EXPORT ZkReply *zk_set_conf(const ZkKeyTable *table, const gchar *path,
                               const ZkRequest *request);

ZK_EXPORT void zk_reply_free(ZkReply *reply);

/* Reads @path once. Keys the file does not hold, or holds with a value their check
 * function refuses, take their defaults; so does every key when the file is missing or
 * cannot be parsed (a warning is logged then). */
ZK_EXPORT ZkConfParser *zk_create_conf_parser(const ZkKeyTable *table, const gchar *path);

/* Parses the value of @key into @out with the key's parse function; fails only for a key
 * that is not in the table. */
ZK_EXPORT gboolean zk_conf_parser_get(ZkConfParser *parser, const gchar *key, gpointer out,
                                      GError **error);

ZK_EXPORT void zk_conf_parser_free(ZkConfParser *parser);

/* Booleans as key files write them: "true", "false", "1" or "0". */
ZK_EXPORT gboolean zk_check_gboolean(const gchar *value);
/* Parses an accepted boolean text into the gboolean at @out. */
ZK_EXPORT gboolean zk_parse_gboolean(const gchar *value, gpointer out);

G_DEFINE_AUTOPTR_CLEANUP_FUNC(ZkReply, zk_reply_free)
G_DEFINE_AUTOPTR_CLEANUP_FUNC(ZkConfParser, zk_conf_parser_free)

G_END_DECLS
