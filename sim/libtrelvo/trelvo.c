/* Atomic replacement: the new contents go to a temporary file in the same folder, which
 * is synced and then renamed over the target; the folder is synced last so that the
 * rename itself survives a power cut. */
#include "trelvo.h"

#include <errno.h>
#include <fcntl.h>
#include <glib/gstdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* Takes errno as a saved value because cleanup calls may overwrite it. The constant FALSE lets
   callers report and return in one statement. */
static gboolean set_errno_error(GError **error, int saved_errno, const gchar *what,
                                const gchar *path) {
  g_set_error(error, G_FILE_ERROR, g_file_error_from_errno(saved_errno), "%s '%s': %s", what, path,
              g_strerror(saved_errno));
  return FALSE;
}

/* One write may take only part of the data: if 4 of 10 bytes go out, the loop continues with the
   remaining 6. On failure errno is left for the caller. */
static gboolean write_all(int fd, const gchar *contents, gsize length) {
  while (length > 0) {
    ssize_t written = write(fd, contents, length);
    if (written < 0) {
      if (errno == EINTR)
        continue;
      return FALSE;
    }
    contents += written;
    length -= (gsize)written;
  }
  return TRUE;
}

static gboolean sync_folder(const gchar *folder, GError **error) {
  int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return set_errno_error(error, errno, "Failed to open folder", folder);
  if (fsync(fd) < 0) {
    /* Saved first, because close may change errno. */
    int saved_errno = errno;
    close(fd);
    return set_errno_error(error, saved_errno, "Failed to sync folder", folder);
  }
  close(fd);
  return TRUE;
}

gboolean trelvo_set_file_contents_with_sync_mode(const gchar *path, const gchar *contents,
                                                 gssize length, guint mode, GError **error) {
  g_return_val_if_fail(path != NULL, FALSE);
  g_return_val_if_fail(contents != NULL || length == 0, FALSE);
  g_return_val_if_fail(error == NULL || *error == NULL, FALSE);

  if (length < 0)
    length = (gssize)strlen(contents);

  g_autofree gchar *folder = g_path_get_dirname(path);
  g_autofree gchar *base = g_path_get_basename(path);
  /* The temporary file shares the target's folder because rename cannot cross file systems. For
     "/etc/a.conf" the template is "/etc/.a.conf.XXXXXX", and g_mkstemp_full fills in the X's in
     place, so tmp_path then names the real file. */
  g_autofree gchar *tmp_path = g_strdup_printf("%s/.%s.XXXXXX", folder, base);

  int fd = g_mkstemp_full(tmp_path, O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0)
    return set_errno_error(error, errno, "Failed to create a temporary file for", path);

  const gchar *failed = NULL;
  /* fchmod sets the exact bits, whereas a mode given at creation is reduced by the umask. The
     first step that fails skips the rest of the chain. */
  if (fchmod(fd, mode & 07777) < 0)
    failed = "Failed to set the permissions of";
  else if (!write_all(fd, contents, (gsize)length))
    failed = "Failed to write";
  else if (fsync(fd) < 0)
    failed = "Failed to sync";

  int saved_errno = errno;
  /* A close error counts only when nothing failed earlier, so the first cause is the one reported. */
  if (close(fd) < 0 && failed == NULL) {
    failed = "Failed to close";
    saved_errno = errno;
  }
  if (failed == NULL && rename(tmp_path, path) < 0) {
    failed = "Failed to rename the temporary file over";
    saved_errno = errno;
  }
  if (failed != NULL) {
    g_unlink(tmp_path);
    return set_errno_error(error, saved_errno, failed, path);
  }
  /* The rename has already happened, so FALSE from here comes with the new contents in place. */
  return sync_folder(folder, error);
}
