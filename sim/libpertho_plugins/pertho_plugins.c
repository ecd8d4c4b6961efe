/* The framework's side of a configuration plug-in: a GLib key file per plug-in, whose
 * values are checked with the key's check function before they are used or stored. */
#include "pertho_plugins.h"

#include <string.h>
#include <sys/stat.h>

// The quark's name is the first argument as spelt: no spaces around its hyphens.
// clang-format off
G_DEFINE_QUARK(zk-error-quark, zk_error)
// clang-format on

struct ZkConfParser {
  // The table is borrowed and must outlive the parser. The key file is owned and is a snapshot: a
  // later zk_set_conf does not show in it.
  const ZkKeyTable *table;
  GKeyFile *file;
};

/* The key file's path, below PERTHO_ROOT when that is set. */
static gchar *resolve_path(const gchar *path) {
  const gchar *root = g_getenv("PERTHO_ROOT");
  // An empty variable counts as unset. Both branches return a new string, so the caller frees the
  // result either way.
  if (root == NULL || *root == '\0')
    return g_strdup(path);
  // g_build_filename puts exactly one separator at the joint, so an absolute path can follow the
  // root as it is.
  return g_build_filename(root, path, NULL);
}

// Matches on the key name alone and ignores the group, so a name used in two groups finds just the
// entry listed first. The result points into the table and must not be freed.
static const ZkKey *find_key(const ZkKeyTable *table, const gchar *key, GError **error) {
  for (guint i = 0; i < table->n_keys; i++) {
    if (g_strcmp0(table->keys[i].key, key) == 0)
      return &table->keys[i];
  }
  g_set_error(error, ZK_ERROR, ZK_ERROR_UNKNOWN_KEY, "Unknown key '%s'", key ? key : "(null)");
  return NULL;
}

/* Loads the plug-in's key file, a missing file as an empty one; *@real_path (when asked
 * for) receives where it lives. */
static GKeyFile *load_key_file(const gchar *path, gchar **real_path, GError **error) {
  g_autofree gchar *resolved = resolve_path(path);
  g_autoptr(GKeyFile) file = g_key_file_new();
  g_autoptr(GError) local = NULL;
  // A missing file must pass, or zk_set_conf could not create the first one. Other read and parse
  // errors stop here, which keeps zk_set_conf from replacing a damaged file with a nearly empty
  // one.
  if (!g_key_file_load_from_file(file, resolved, G_KEY_FILE_KEEP_COMMENTS, &local) &&
      !g_error_matches(local, G_FILE_ERROR, G_FILE_ERROR_NOENT)) {
    g_set_error(error, ZK_ERROR, ZK_ERROR_FILE, "Unable to read '%s': %s", resolved,
                local->message);
    return NULL;
  }
  if (real_path != NULL)
    *real_path = g_steal_pointer(&resolved);
  return g_steal_pointer(&file);
}

/* The stored text of @key when its check function accepts it, else its default. */
static gchar *effective_value(const ZkKey *key, GKeyFile *file) {
  // NULL for an absent group or key, which yields the default without a warning. With
  // zk_check_gboolean as the check, a stored "yes" is logged and replaced by the default. The
  // default itself is not checked.
  g_autofree gchar *stored = g_key_file_get_value(file, key->group, key->key, NULL);
  if (stored != NULL && (key->check == NULL || key->check(stored)))
    return g_steal_pointer(&stored);
  if (stored != NULL)
    g_warning("Ignoring invalid value '%s' of %s/%s, using the default '%s'", stored, key->group,
              key->key, key->default_value);
  return g_strdup(key->default_value);
}

// Takes ownership of both value and error, which zk_reply_free releases later. Success is judged
// by the error alone.
static ZkReply *reply_new(gchar *value, GError *error) {
  ZkReply *reply = g_new0(ZkReply, 1);
  reply->ok = error == NULL;
  reply->value = value;
  reply->error = error;
  return reply;
}

GVariant *zk_get_key_list(const ZkKeyTable *table) {
  g_return_val_if_fail(table != NULL, NULL);

  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(sss)"));
  for (guint i = 0; i < table->n_keys; i++) {
    const ZkKey *key = &table->keys[i];
    // The "s" format takes no NULL, so each table entry needs a group, a key and a default value.
    g_variant_builder_add(&builder, "(sss)", key->group, key->key, key->default_value);
  }
  // The builder returns a floating reference; sinking it gives the caller a full one to release.
  return g_variant_ref_sink(g_variant_builder_end(&builder));
}

// A NULL argument returns NULL, not a failed reply. The file is read again on each call, so the
// answer follows what is on disk.
ZkReply *zk_get_conf(const ZkKeyTable *table, const gchar *path, const ZkRequest *request) {
  g_return_val_if_fail(table != NULL, NULL);
  g_return_val_if_fail(path != NULL, NULL);
  g_return_val_if_fail(request != NULL, NULL);

  GError *error = NULL;
  const ZkKey *key = find_key(table, request->key, &error);
  if (key == NULL)
    return reply_new(NULL, error);

  g_autoptr(GKeyFile) file = load_key_file(path, NULL, &error);
  return file ? reply_new(effective_value(key, file), NULL) : reply_new(NULL, error);
}

/* The permission bits a replaced file keeps; a new file gets 0644. */
static guint file_mode(const gchar *path) {
  struct stat st;
  // The mask drops the file-type bits: a regular file's st_mode of 0100640 gives 0640.
  if (stat(path, &st) == 0)
    return st.st_mode & 07777;
  return 0644;
}

// Key and value are checked before the file is touched. The whole file is then loaded, one value
// changed and the full text written back, which is how the other keys and comments survive.
ZkReply *zk_set_conf(const ZkKeyTable *table, const gchar *path, const ZkRequest *request) {
  g_return_val_if_fail(table != NULL, NULL);
  g_return_val_if_fail(path != NULL, NULL);
  g_return_val_if_fail(request != NULL, NULL);

  GError *error = NULL;
  const ZkKey *key = find_key(table, request->key, &error);
  if (key == NULL)
    return reply_new(NULL, error);
  /* A line break would end the value early and corrupt the key file. */
  if (request->value == NULL || strpbrk(request->value, "\r\n") != NULL ||
      (key->check != NULL && !key->check(request->value))) {
    g_set_error(&error, ZK_ERROR, ZK_ERROR_INVALID_VALUE, "Invalid value '%s' for %s/%s",
                request->value ? request->value : "(null)", key->group, key->key);
    return reply_new(NULL, error);
  }

  // Reading and writing share this resolved path, so both stay below PERTHO_ROOT.
  g_autofree gchar *real_path = NULL;
  g_autoptr(GKeyFile) file = load_key_file(path, &real_path, &error);
  if (file == NULL)
    return reply_new(NULL, error);
  g_key_file_set_value(file, key->group, key->key, request->value);

  gsize length = 0;
  g_autofree gchar *text = g_key_file_to_data(file, &length, NULL);
  g_autoptr(GError) write_error = NULL;
  // The consistent flag replaces the file instead of rewriting it in place, so the old permission
  // bits must be handed over here.
  if (!g_file_set_contents_full(real_path, text, (gssize)length,
                                G_FILE_SET_CONTENTS_CONSISTENT | G_FILE_SET_CONTENTS_DURABLE,
                                (int)file_mode(real_path), &write_error)) {
    g_set_error(&error, ZK_ERROR, ZK_ERROR_FILE, "Unable to write '%s': %s", real_path,
                write_error->message);
    return reply_new(NULL, error);
  }
  return reply_new(g_strdup(request->value), NULL);
}

void zk_reply_free(ZkReply *reply) {
  if (reply == NULL)
    return;
  g_free(reply->value);
  g_clear_error(&reply->error);
  g_free(reply);
}

ZkConfParser *zk_create_conf_parser(const ZkKeyTable *table, const gchar *path) {
  g_return_val_if_fail(table != NULL, NULL);
  g_return_val_if_fail(path != NULL, NULL);

  g_autoptr(GError) error = NULL;
  GKeyFile *file = load_key_file(path, NULL, &error);
  if (file == NULL) {
    // An empty key file makes effective_value find nothing stored, so lookups fall back to the
    // defaults and the caller needs no error path.
    g_warning("%s; using the defaults", error->message);
    file = g_key_file_new();
  }
  ZkConfParser *parser = g_new0(ZkConfParser, 1);
  parser->table = table;
  parser->file = file;
  return parser;
}

gboolean zk_conf_parser_get(ZkConfParser *parser, const gchar *key, gpointer out, GError **error) {
  g_return_val_if_fail(parser != NULL, FALSE);
  g_return_val_if_fail(out != NULL, FALSE);
  g_return_val_if_fail(error == NULL || *error == NULL, FALSE);

  const ZkKey *entry = find_key(parser->table, key, error);
  if (entry == NULL)
    return FALSE;
  g_autofree gchar *value = effective_value(entry, parser->file);
  // The text is either a checked stored value or the unchecked default, so an unusable default
  // shows up here. A key without a parse function fails here too.
  if (entry->parse == NULL || !entry->parse(value, out)) {
    g_set_error(error, ZK_ERROR, ZK_ERROR_INVALID_VALUE, "Cannot parse '%s' for %s/%s", value,
                entry->group, entry->key);
    return FALSE;
  }
  return TRUE;
}

void zk_conf_parser_free(ZkConfParser *parser) {
  if (parser == NULL)
    return;
  g_key_file_unref(parser->file);
  g_free(parser);
}

// Runs the parser and drops its result, so the check and the parser accept exactly the same texts.
gboolean zk_check_gboolean(const gchar *value) {
  gboolean ignored;
  return zk_parse_gboolean(value, &ignored);
}

gboolean zk_parse_gboolean(const gchar *value, gpointer out) {
  g_return_val_if_fail(out != NULL, FALSE);

  gboolean *result = out;
  // The match is exact and case-sensitive: "True" is refused, and so is NULL. A refused text
  // leaves the target of out unchanged.
  if (g_strcmp0(value, "true") == 0 || g_strcmp0(value, "1") == 0)
    *result = TRUE;
  else if (g_strcmp0(value, "false") == 0 || g_strcmp0(value, "0") == 0)
    *result = FALSE;
  else
    return FALSE;
  return TRUE;
}
