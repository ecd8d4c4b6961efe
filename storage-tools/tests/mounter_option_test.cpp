// kop-add-external-mounter-option as shipped, run against a private /etc: the test moves
// into its own mount namespace and lays an overlay over /etc whose upper layer holds the
// test's storage configuration, so the machine's /etc is never written.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "files.hpp"
#include "process.hpp"
#include "sandbox.hpp"
#include "skip.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using testsupport::ProcessResult;
using testsupport::read_file;
using testsupport::run_process;
using testsupport::write_file;

// Starts the built tool as a child process and checks its exit status, its standard error and the
// files it leaves. SetUp covers /etc with an overlay in which the storage folder starts out empty,
// the tests put their configuration there and run the tool, and TearDown takes the mounts away
// again. Where the overlay cannot be mounted, the tests skip.
const std::string kTool = MOUNTER_TOOL;
const fs::path kConfig = "/etc/storage/storages.conf";
const fs::path kMarker = "/etc/storage/.kop-external-mounter-done";
// Holds the tool's path because the tool prints its argv[0], which run() sets to the same path.
const std::string kUsage = "\nUsage: " + kTool +
                           " [opts] -d <device-group>\n\nOptions:\n"
                           "  --device-group -d     Storage device group to update\n"
                           "  --help         -h     This helpful text\n\n";

// Covers both starting points, a group without the key and one with it set to false. The comments
// get lost when the tool rewrites the file, so they also show whether it was left alone.
const std::string kStorages = "# Storage devices of the camera\n"
                              "[sd]\n"
                              "device=/dev/mmcblk1p1\n"
                              "\n"
                              "# the USB port\n"
                              "[usb]\n"
                              "device=/dev/sda1\n"
                              "use_external_mounter=false\n";

class MounterOption : public testing::Test {
protected:
  void SetUp() override {
    // Has to be read before the overlay hides the machine's folder; TearDown compares it after
    // unmounting.
    machine_had_storage_ = fs::exists("/etc/storage");
    TESTSUPPORT_NEED_PRIVATE_MOUNTS();
    upper_ = dir_.path() / "upper";
    // Only the work folder is made here, as overlay_etc creates the upper one along with its
    // storage folder. An overlay needs both on the same file system.
    fs::create_directories(dir_.path() / "work");
    const std::string failed = sandbox::overlay_etc(upper_, dir_.path() / "work", {"storage"});
    // The skip returns from SetUp with mounted_ still false, so TearDown, which runs all the same,
    // does not unmount /etc.
    if (!failed.empty())
      GTEST_SKIP() << failed;
    mounted_ = true;
  }

  void TearDown() override {
    // This mount lies inside the overlay, so it has to go before /etc can be unmounted.
    if (!read_only_.empty())
      simmounts::unmount(read_only_);
    if (mounted_)
      simmounts::unmount("/etc");
    EXPECT_EQ(fs::exists("/etc/storage"), machine_had_storage_) << "the machine's /etc changed";
  }

  // The chmod makes the mode independent of the umask and of a file already there. A failed ASSERT
  // leaves only this helper, not the calling test.
  void install_config(const std::string &text, mode_t mode = 0644) {
    write_file(kConfig, text);
    ASSERT_EQ(chmod(kConfig.c_str(), mode), 0);
  }

  ProcessResult run(std::vector<std::string> args, const testsupport::RunOptions &options = {}) {
    args.insert(args.begin(), kTool);
    return run_process(args, options);
  }

  // Gives 0 for a missing file; the mask keeps the setuid, setgid and sticky bits, as the tool's
  // own 0xfff does.
  static mode_t mode_of(const fs::path &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }

  testsupport::TempDir dir_{"storage-test"};
  fs::path upper_;
  // Set only while a read-only mount has to be undone by TearDown.
  fs::path read_only_;
  bool mounted_ = false;
  bool machine_had_storage_ = false;
};

// In the second case -d usb overrides the earlier sd, so the sd group stays without the key.
TEST_F(MounterOption, SetsTheKeyInTheLastNamedGroupKeepingModeAndDroppingComments) {
  struct Case {
    std::vector<std::string> args;
    std::string expected;
  } cases[] = {
      {{"-d", "sd"},
       "[sd]\ndevice=/dev/mmcblk1p1\nuse_external_mounter=true\n\n"
       "[usb]\ndevice=/dev/sda1\nuse_external_mounter=false\n"},
      {{"--device-group", "sd", "-d", "usb"},
       "[sd]\ndevice=/dev/mmcblk1p1\n\n[usb]\ndevice=/dev/sda1\nuse_external_mounter=true\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.args.back());
    // Installed anew for each case, since the run before has changed it. The setgid bit in 02640
    // shows that more than the plain permission bits survives.
    install_config(kStorages, 02640);
    // A marker left by the first case would let the second pass without writing one.
    fs::remove(kMarker);
    auto result = run(c.args);
    EXPECT_TRUE(result.exited_with(0)) << result;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(read_file(kConfig), c.expected);
    EXPECT_EQ(mode_of(kConfig), 02640u);
    EXPECT_TRUE(fs::is_regular_file(kMarker));
    EXPECT_EQ(fs::file_size(kMarker), 0u);
    // Nothing but the two files: no temporary file was left beside them.
    EXPECT_EQ(std::distance(fs::directory_iterator("/etc/storage"), fs::directory_iterator()), 2);
  }
  // Every change landed in the overlay's upper layer.
  EXPECT_TRUE(fs::exists(upper_ / "storage/.kop-external-mounter-done"));
}

TEST_F(MounterOption, KeyAlreadyTrueLeavesTheFileUntouchedAndWritesTheMarker) {
  // The comment and the spaces around the key would not survive a rewrite, so equal text means the
  // file was not written out again.
  const std::string text = "# keep me\n[usb]\n  use_external_mounter = true\ndevice=/dev/sda1\n";
  install_config(text);
  struct stat before {};
  ASSERT_EQ(stat(kConfig.c_str(), &before), 0);

  auto result = run({"-d", "usb"});
  EXPECT_TRUE(result.exited_with(0)) << result;
  EXPECT_EQ(read_file(kConfig), text);
  struct stat after {};
  ASSERT_EQ(stat(kConfig.c_str(), &after), 0);
  // An update goes through a temporary file that takes the old one's place, which would show as a
  // new inode.
  EXPECT_EQ(after.st_ino, before.st_ino) << "the file was replaced";
  EXPECT_TRUE(fs::is_regular_file(kMarker));
}

TEST_F(MounterOption, FailuresExitOneLeaveTheFileAndWriteNoMarker) {
  // The first four cases fail on the command line, before the configuration is read; the last
  // three fail on the configuration itself.
  struct Case {
    const char *name;
    std::vector<std::string> args;
    std::string config;  // empty: no configuration file
    std::string err;
    bool err_is_prefix = false;
  } cases[] = {
      {"unknown option", {"-x"}, kStorages, "\nError: invalid option\n" + kUsage},
      {"-d without a group", {"-d"}, kStorages, "\nError: invalid option\n" + kUsage},
      {"no group", {}, kStorages, "\nError: missing or invalid arguments\n" + kUsage},
      {"extra argument",
       {"-d", "usb", "extra"},
       kStorages,
       "\nError: missing or invalid arguments\n" + kUsage},
      {"group not in the file",
       {"-d", "nvme"},
       kStorages,
       "Storage group 'nvme' not found in '/etc/storage/storages.conf'\n"},
      {"no configuration file",
       {"-d", "usb"},
       "",
       "Unable to load '/etc/storage/storages.conf': No such file or directory\n"},
      {"not a key file",
       {"-d", "usb"},
       "[usb]\nthis is not a key\n",
       "Unable to load '/etc/storage/storages.conf': Key file contains line",
       true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Lets the case without a configuration start with no file. The marker is not removed between
    // cases, as none of them may create it.
    fs::remove(kConfig);
    if (!c.config.empty())
      install_config(c.config);
    auto result = run(c.args);
    EXPECT_TRUE(result.exited_with(1)) << result;
    if (c.err_is_prefix)
      EXPECT_EQ(result.err.substr(0, c.err.size()), c.err);
    else
      EXPECT_EQ(result.err, c.err);
    // A missing file reads as an empty string, so this also checks that the tool creates no file
    // where none was.
    EXPECT_EQ(read_file(kConfig), c.config);
    EXPECT_FALSE(fs::exists(kMarker));
  }
}

// GLib's quotes in its messages come out as quotes in the plain C locale too.
TEST_F(MounterOption, GLibsQuotesStayQuotesInAnyLocale) {
  install_config("[usb]\nthis is not a key\n");
  for (const char *locale : {"C", "C.UTF-8"}) {
    SCOPED_TRACE(locale);
    testsupport::RunOptions options;
    // The curly quotes in the expected text lie outside ASCII, so the C locale is the one that
    // could lose them.
    options.env = {{"LC_ALL", locale}};
    auto result = run({"-d", "usb"}, options);
    EXPECT_TRUE(result.exited_with(1)) << result;
    EXPECT_EQ(result.err, "Unable to load '/etc/storage/storages.conf': Key file contains line "
                          "“this is not a key” which is not a key-value pair, group, or comment\n");
  }
}

TEST_F(MounterOption, HelpPrintsTheUsageAndTouchesNothing) {
  // No configuration is installed, so this passes only if help is answered before the file is
  // loaded.
  auto result = run({"--help"});
  EXPECT_TRUE(result.exited_with(0)) << result;
  EXPECT_EQ(result.err, kUsage);
  EXPECT_EQ(result.out, "");
  EXPECT_FALSE(fs::exists(kMarker));
}

TEST_F(MounterOption, FailedUpdateOnAReadOnlyFolderKeepsTheOldFile) {
  install_config(kStorages);
  read_only_ = "/etc/storage";
  // Shows the same files at the same path, but read-only: loading still works and the update is
  // the step that fails. The configuration has to be installed before this mount.
  const std::string failed = simmounts::bind(upper_ / "storage", read_only_, true);
  if (!failed.empty()) {
    // Nothing was mounted, so TearDown must not try to unmount it.
    read_only_.clear();
    GTEST_SKIP() << failed;
  }
  auto result = run({"-d", "usb"});
  EXPECT_TRUE(result.exited_with(1)) << result;
  EXPECT_EQ(result.err,
            "Unable to update '/etc/storage/storages.conf': Failed to create a temporary file "
            "for '/etc/storage/storages.conf': Read-only file system\n");
  EXPECT_EQ(read_file(kConfig), kStorages);
  EXPECT_FALSE(fs::exists(kMarker));
}

TEST_F(MounterOption, MarkerThatCannotBeWrittenOnlyWarns) {
  install_config(kStorages);
  // A folder with something in it cannot be replaced by a file, not even by root, whom file
  // permissions would not stop.
  fs::create_directories(kMarker / "in-the-way");
  auto result = run({"-d", "usb"});
  EXPECT_TRUE(result.exited_with(0)) << result;
  // Searched for in parts because GLib puts the process id and the time into the line.
  EXPECT_NE(result.err.find("WARNING **: "), std::string::npos) << result;
  EXPECT_NE(result.err.find(": Unable to create marker '" + kMarker.string() + "': "),
            std::string::npos)
      << result;
  // The key is set although the marker failed, because the marker is written last.
  EXPECT_NE(read_file(kConfig).find("use_external_mounter=true"), std::string::npos);
}

TEST_F(MounterOption, RunsCleanUnderMemcheck) {
  const std::string valgrind = VALGRIND;
  if (valgrind.empty())
    GTEST_SKIP() << "no valgrind, or a sanitizer build";
  install_config(kStorages);
  // The configuration is installed once, so the runs take three paths: the first usb run sets the
  // key, the second finds it true, and nvme fails as an unknown group.
  for (const char *group : {"usb", "usb", "nvme"}) {
    auto result = run_process({valgrind, "--quiet", "--error-exitcode=99", "--leak-check=full",
                               "--errors-for-leak-kinds=definite,indirect,possible",
                               "--show-leak-kinds=definite,indirect,possible", kTool, "-d", group});
    // 99 is valgrind's answer to a memory error or leak, distinct from the tool's own 0 and 1.
    EXPECT_NE(result.exit_status, 99) << result;
    EXPECT_TRUE(result.exited_with(std::string(group) == "nvme" ? 1 : 0)) << result;
  }
}

}  // namespace
