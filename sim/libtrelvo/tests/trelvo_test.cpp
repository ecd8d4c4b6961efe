// The stand-in's promise: the target holds the old or the new contents, with the
// requested permission bits, and no temporary file is ever left behind.
#include <gtest/gtest.h>

#include <glib.h>
#include <glib/gstdio.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>

#include "files.hpp"
#include "temp_dir.hpp"
#include "trelvo.h"

namespace {

namespace fs = std::filesystem;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

// Counts direct entries only, but includes names that start with a dot, so a leftover temporary
// file would show.
int entries_in(const fs::path &folder) {
  return static_cast<int>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(Trelvo, ReplacesContentsWithTheGivenModeAndLeavesNoTemporaryFile) {
  TempDir dir("trelvo");
  const fs::path target = dir.path() / "storages.conf";
  // Being longer than the new text, the old text would leave a visible tail if the file were
  // overwritten without being cut.
  write_file(target, "old contents that are longer than the new ones\n");
  ASSERT_EQ(chmod(target.c_str(), 0644), 0);

  GError *error = nullptr;
  // The 16 bytes are the 15 characters shown plus the literal's own terminating NUL. Without the
  // length, the string would stop after "new".
  const std::string contents("new\0with a NUL\n", 16);
  ASSERT_TRUE(trelvo_set_file_contents_with_sync_mode(
      target.c_str(), contents.data(), static_cast<gssize>(contents.size()), 02640, &error))
      << error->message;
  EXPECT_EQ(read_file(target), contents);
  struct stat st {};
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  // The mask keeps the set-group-ID bit of 02640, which a plain 0777 would hide. The mode also
  // differs from the 0644 set earlier, so it must come from the argument.
  EXPECT_EQ(st.st_mode & 07777, 02640u);
  EXPECT_EQ(entries_in(dir.path()), 1);
}

TEST(Trelvo, FailureLeavesTargetAndFolderAsTheyWere) {
  TempDir dir("trelvo");
  // A folder at the path: the rename over it fails after the temporary file was written.
  const fs::path occupied = dir.path() / "occupied";
  fs::create_directory(occupied);
  write_file(occupied / "inside", "kept");

  struct Case {
    fs::path target;
    GFileError code;
    const char *message_start;
  } cases[] = {
      {dir.path() / "missing" / "file.conf", G_FILE_ERROR_NOENT,
       "Failed to create a temporary file for '"},
      {occupied, G_FILE_ERROR_ISDIR, "Failed to rename the temporary file over '"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.target);
    GError *error = nullptr;
    // A length of -1 makes the function measure "x" itself.
    EXPECT_FALSE(trelvo_set_file_contents_with_sync_mode(c.target.c_str(), "x", -1, 0644, &error));
    // Must be an ASSERT, since the lines below dereference error.
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(g_error_matches(error, G_FILE_ERROR, c.code)) << error->message;
    EXPECT_TRUE(g_str_has_prefix(error->message, c.message_start)) << error->message;
    g_error_free(error);
  }
  // Only "occupied" may remain: no temporary file, and no newly made "missing" folder.
  EXPECT_EQ(entries_in(dir.path()), 1);
  EXPECT_EQ(read_file(occupied / "inside"), "kept");
}

}  // namespace
