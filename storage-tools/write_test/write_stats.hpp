// The history file of the write test: one entry per line, "timestamp;bytes;secs;MiB/s".
#pragma once

#include <glib.h>

#include <camera/guards.hpp>

#include "write_test.hpp"

#define WRITE_STATS_FILE_NAME ".perfstats.txt"

// A new history array that owns its entries.
GPtrArray *write_stats_new(void);

using WriteStatsPtr = camera::Owned<GPtrArray, g_ptr_array_unref>;

// One history line; null with @error set when it does not parse.
WriteEntry *process_write_entry_line(const char *line, GError **error);

// The entries of a whole history text, sorted oldest first; blank lines and lines that
// begin with "#" are skipped. Null with @error set at the first line that does not parse.
GPtrArray *write_stats_parse(const char *contents, GError **error);

// Reads and parses the history file at @path.
GPtrArray *read_stats_file(const char *path, GError **error);

// The history text of @entries, one line each, in array order (g_free the result).
gchar *write_stats_format(GPtrArray *entries);

// Replaces the history file at @path with @entries, in array order.
gboolean write_stats_file(const char *path, GPtrArray *entries, GError **error);
