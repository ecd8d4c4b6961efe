/* Configuration-file library: replaces a file's contents so that readers only ever see
 * the old or the new contents, never a mixture or a truncated file. */
#pragma once

#include <glib.h>

G_BEGIN_DECLS

#define TRELVO_EXPORT __attribute__((visibility("default")))

/* Replaces the contents of @path with @length bytes of @contents (-1: a NUL-terminated
 * text) and gives the file the permission bits @mode (permissions with the set-user-id,
 * set-group-id and sticky bits). Returns TRUE once the new file and its folder entry are
 * on the medium; otherwise FALSE with @error set (domain G_FILE_ERROR) and the file at
 * @path as it was. */
TRELVO_EXPORT gboolean trelvo_set_file_contents_with_sync_mode(const gchar *path,
                                                               const gchar *contents, gssize length,
                                                               guint mode, GError **error);

G_END_DECLS
