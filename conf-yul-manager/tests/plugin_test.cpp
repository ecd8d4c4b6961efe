// The plug-in as the framework loads it: through the framework's front end, and once
// in-process for the parser factory.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <glib.h>

#include <filesystem>
#include <map>
#include <string>

#include "pertho_plugins.h"
#include "elf_exports.hpp"
#include "files.hpp"
#include "process.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using testsupport::read_file;
using testsupport::run_process;
using testsupport::RunOptions;
using testsupport::write_file;

const std::string kKey = "audit_trail_recording_enabled";

// A private root below which the framework keeps the plug-in's key file.
class YulManagerPlugin : public testing::Test {
protected:
  // Makes only the directory, not the key file, so each test starts from the defaults until it
  // writes one.
  void SetUp() override { fs::create_directories(root_ / "etc/pertho"); }

  // Runs the front end in a process of its own, with the plug-in's path ahead of the command.
  // PERTHO_ROOT puts the plug-in's absolute path below root_, so the machine's own /etc is not
  // touched.
  testsupport::ProcessResult ctl(std::vector<std::string> args) {
    args.insert(args.begin(), {PERTHO_CTL, YUL_PLUGIN});
    RunOptions options;
    options.env = {{"PERTHO_ROOT", root_.string()}};
    return run_process(args, options);
  }

  testsupport::TempDir dir_{"yul-manager"};
  // Members are initialised in the order of their declaration: root_ needs dir_, and conf_ needs
  // root_, so the three must stay in this order.
  const fs::path root_ = dir_.path();
  const fs::path conf_ = root_ / "etc/pertho/yul-manager.cfg";
};

TEST_F(YulManagerPlugin, NamesItselfAndDeclaresOneBooleanKey) {
  auto name = ctl({"name"});
  EXPECT_TRUE(name.exited_with(0)) << name;
  EXPECT_EQ(name.out, "yul-manager\n");

  auto keys = ctl({"keys"});
  EXPECT_TRUE(keys.exited_with(0)) << keys;
  // One line for each key: group, name and default, separated by tabs.
  EXPECT_EQ(keys.out, "GENERAL\t" + kKey + "\tfalse\n");
}

TEST_F(YulManagerPlugin, SetStoresTheValueInItsKeyFileAndGetReadsItBack) {
  auto before = ctl({"get", kKey});
  EXPECT_TRUE(before.exited_with(0)) << before;
  EXPECT_EQ(before.out, "false\n") << "no file yet: the default";

  write_file(conf_, "# kept\n\n[OTHER]\nx=1\n");
  auto set = ctl({"set", kKey, "true"});
  ASSERT_TRUE(set.exited_with(0)) << set;
  // The comment and the foreign group survive the set; the missing group is appended after a blank
  // line.
  EXPECT_EQ(read_file(conf_), "# kept\n\n[OTHER]\nx=1\n\n[GENERAL]\n" + kKey + "=true\n");

  auto after = ctl({"get", kKey});
  EXPECT_EQ(after.out, "true\n") << after;
  // While get prints the value as text, parse prints the boolean made from it, hence the capitals.
  auto parsed = ctl({"parse", kKey});
  EXPECT_EQ(parsed.out, "TRUE\n") << parsed;
}

TEST_F(YulManagerPlugin, RefusedRequestsLeaveTheFileUnchanged) {
  const std::string original = "[GENERAL]\n" + kKey + "=true\n";
  write_file(conf_, original);

  // The first two cases fail the key's value check, the third the lookup of the key. The file
  // holds true, not the default, so a reset to the default would show as well.
  struct Case {
    std::string key, value, message;
  } cases[] = {
      {kKey, "yes", "pertho-ctl: Invalid value 'yes' for GENERAL/" + kKey + "\n"},
      {kKey, "", "pertho-ctl: Invalid value '' for GENERAL/" + kKey + "\n"},
      {"other_key", "true", "pertho-ctl: Unknown key 'other_key'\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.key + "=" + c.value);
    auto result = ctl({"set", c.key, c.value});
    EXPECT_TRUE(result.exited_with(1)) << result;
    EXPECT_EQ(result.err, c.message);
    EXPECT_EQ(read_file(conf_), original);
  }
}

TEST_F(YulManagerPlugin, StoredValueThatIsNoBooleanReadsAsTheDefault) {
  // Written straight to the file, since a set request would refuse this value. Reading it is no
  // failure: the exit status stays 0, the default is printed and the warning goes to standard
  // error.
  write_file(conf_, "[GENERAL]\n" + kKey + "=maybe\n");
  for (const char *command : {"get", "parse"}) {
    auto result = ctl({command, kKey});
    EXPECT_TRUE(result.exited_with(0)) << result;
    EXPECT_EQ(result.out, command == std::string("get") ? "false\n" : "FALSE\n");
    EXPECT_NE(result.err.find("Ignoring invalid value 'maybe'"), std::string::npos) << result.err;
  }
}

TEST_F(YulManagerPlugin, ParserFactoryReadsTheKeyFileInProcess) {
  // Here 1 stands for true, a spelling other than the one the set test stores.
  write_file(conf_, "[GENERAL]\n" + kKey + "=1\n");
  // No child process is started here, so the variable has to be set in the test's own environment,
  // before the parser is created.
  g_setenv("PERTHO_ROOT", root_.c_str(), TRUE);

  // With RTLD_NOW an unresolved symbol makes the load fail here rather than at a later call.
  void *handle = dlopen(YUL_PLUGIN, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  auto create =
      reinterpret_cast<ZkCreateConfParserFunc>(dlsym(handle, "yul_manager_create_conf_parser"));
  ASSERT_NE(create, nullptr);

  ZkConfParser *parser = create();
  gboolean enabled = FALSE;
  GError *error = nullptr;
  EXPECT_TRUE(zk_conf_parser_get(parser, kKey.c_str(), &enabled, &error));
  EXPECT_TRUE(enabled);
  // An unknown key gives FALSE and sets the error, which must still be unset after the successful
  // read above.
  EXPECT_FALSE(zk_conf_parser_get(parser, "nope", &enabled, &error));
  ASSERT_NE(error, nullptr);
  EXPECT_STREQ(error->message, "Unknown key 'nope'");
  g_error_free(error);
  // The parser was made from tables that live inside the library, so it is freed before dlclose
  // can unmap them.
  zk_conf_parser_free(parser);
  dlclose(handle);
  g_unsetenv("PERTHO_ROOT");
}

TEST(YulManagerLibrary, IsFoundByItsFileNameAndExportsTheFrameworkEntriesOnly) {
  EXPECT_TRUE(std::string(YUL_PLUGIN).ends_with("/libconf_yul_manager.so")) << YUL_PLUGIN;
  EXPECT_EQ(testsupport::elf_soname(YUL_PLUGIN), "libconf_yul_manager.so");
  const std::map<std::string, std::string> expected{
      {"zk_func_get_plugin_name", "FUNC"},
      {"zk_func_get_key_list", "FUNC"},
      {"zk_func_set_conf", "FUNC"},
      {"zk_func_get_conf", "FUNC"},
      {"yul_manager_create_conf_parser", "FUNC"},
  };
  // Compares the whole map: an additional export fails the test just as a missing one does, so a
  // new entry point has to be listed above.
  EXPECT_EQ(testsupport::exported_symbols(YUL_PLUGIN), expected);
}

}  // namespace
