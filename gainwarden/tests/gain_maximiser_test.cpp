// The output gain maximiser against the audio control library's stand-in (caps file) and
// the audio control service on a private system bus: what it writes, in which order,
// and what it logs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "avc_variant.hpp"
#include "avc_gain_maximiser.h"
#include "case_name.hpp"
#include "fake_host.hpp"
#include "files.hpp"
#include "private_bus.hpp"
#include "process.hpp"
#include "temp_dir.hpp"
#include "zelvo_service.hpp"

// The frame's objects need a variant; the maximiser neither switches the back end nor
// starts an instance.
const avc_variant avc_variant_ops = {
    .apply_enabled =
        [](avc_settings *, bool) {
          // Any call marks the running test as failed without ending it, so the remaining
          // expectations still report.
          ADD_FAILURE() << "the back end was switched";
          return false;
        },
    .maximize_outputs = nullptr,
    .create = {},
};

namespace {

using testsupport::PrintTo;

// In these paths the names from the caps file appear with a capital first letter: device "0",
// output "0", group "speaker" and element "out" give Device0/Output0/Speaker/Out.
const std::string kSpeakerOut = "/com/vesk/Zelvo/Device0/Output0/Speaker/Out/Channel0";
const std::string kSpeakerBoost = "/com/vesk/Zelvo/Device0/Output0/Speaker/Boost/Channel0";
const std::string kLong = std::string(70, 'l');
// Each long part is "L" plus 62 "l", 63 characters in all: what remains of the 70 in kLong after
// the cut, with the first one capitalised.
const std::string kLongPath = "/com/vesk/Zelvo/Device1/Output2/L" + std::string(62, 'l') + "/L" +
                              std::string(62, 'l') + "/Channel0";
// A path beyond 255 characters is cut there: the service is asked at the cut path.
const std::string kLongOutput = std::string(230, 'o');
// The fixed part up to "Output" is 30 characters, so 225 of the 230 "o" fit into 255. The last
// five are lost, and with them the whole group, element and channel part.
const std::string kCutPath = "/com/vesk/Zelvo/Device0/Output" + std::string(225, 'o');

// The line announcing one element. The expected logs carry it even when the gain write that
// follows is refused, so it is printed before the write. The leading <6> is the syslog level for
// information; the failures below use <3>, for errors.
std::string sets(int gain, const std::string &path) {
  return "<6>Automatic volume control plugin sets (gain:" + std::to_string(gain) +
         ", mute:disabled) to " + path + "\n";
}

// One group "speaker" on device 0, output 0, with these elements.
std::string speaker(const std::string &elements) {
  // The elements are pasted into the JSON array as they are, so the argument must be complete
  // objects separated by commas.
  return R"({"devices": [{"name": "0", "outputs": [{"name": "0", "groups": [
           {"name": "speaker", "elements": [)" +
         elements + "]}]}]}]}";
}

// "out" has to end at 12, the highest of its list. "boost" has no list at all and is expected at
// gain 0.
const std::string kOutAndBoost =
    speaker(R"({"name": "out", "gains": [0, 6, 12]}, {"name": "boost"})");

// One run of the maximiser: the set-up it meets, then the return value, writes and log it must
// produce. Record and log are compared as whole texts, so an extra line or another order fails the
// case.
struct Case {
  const char *name;
  std::string caps;  // empty: no caps file, the library returns no tree
  // The object paths the service is started with.
  std::vector<std::string> channels;
  // Writes the service turns down, each given as "<path>:<property>", for example kSpeakerBoost +
  // ":Mute".
  std::vector<std::string> refused;
  bool result;
  // One "<path> <property> <value>" line for each write in the order of arrival, with " refused"
  // added to one turned down. Empty means that no write came.
  std::string record;
  std::string log;
};

// The table is built at start-up from the strings above, and objects in one source file are
// initialised from top to bottom. Those constants must therefore stay above it, or the cases would
// be built from strings that do not exist yet.
const Case kCases[] = {
    {"no_devices_sends_nothing", R"({"devices": []})", {kSpeakerOut}, {}, true, "", ""},
    {"no_tree",
     "",
     {kSpeakerOut},
     {},
     false,
     "",
     "<3>Failed to get device capabilities for gain maximization\n"},
    {"highest_gain_and_unmute_in_list_order",
     kOutAndBoost,
     {kSpeakerOut, kSpeakerBoost},
     {},
     true,
     kSpeakerOut + " Gain 12\n" + kSpeakerOut + " Mute false\n" + kSpeakerBoost + " Gain 0\n" +
         kSpeakerBoost + " Mute false\n",
     sets(12, kSpeakerOut) + sets(0, kSpeakerBoost)},
    {"empty_gain_list_gives_0",
     speaker(R"({"name": "out", "gains": []})"),
     {kSpeakerOut},
     {},
     true,
     kSpeakerOut + " Gain 0\n" + kSpeakerOut + " Mute false\n",
     sets(0, kSpeakerOut)},
    {"names_capitalised_and_cut_at_63",
     R"({"devices": [{"name": "1", "outputs": [{"name": "2", "groups": [
         {"name": ")" +
         kLong + R"(", "elements": [{"name": ")" + kLong + R"(", "gains": [-3]}]}]}]}]})",
     {kLongPath},
     {},
     true,
     kLongPath + " Gain -3\n" + kLongPath + " Mute false\n",
     sets(-3, kLongPath)},
    {"path_cut_at_255",
     R"({"devices": [{"name": "0", "outputs": [{"name": ")" + kLongOutput + R"(", "groups": [
         {"name": "speaker", "elements": [{"name": "out", "gains": [6]}]}]}]}]})",
     {kCutPath},
     {},
     true,
     kCutPath + " Gain 6\n" + kCutPath + " Mute false\n",
     sets(6, kCutPath)},
    // The first element stays as set: nothing is undone.
    {"second_mute_failing_stops",
     kOutAndBoost,
     {kSpeakerOut, kSpeakerBoost},
     {kSpeakerBoost + ":Mute"},
     false,
     kSpeakerOut + " Gain 12\n" + kSpeakerOut + " Mute false\n" + kSpeakerBoost + " Gain 0\n" +
         kSpeakerBoost + " Mute false refused\n",
     sets(12, kSpeakerOut) + sets(0, kSpeakerBoost) + "<3>Unable to set mute to com.vesk.Zelvo: " +
         kSpeakerBoost + ", com.vesk.AudioChannel, Input/output error\n" +
         "<3>Failed to maximized gain and unmute\n"},
    {"failing_gain_leaves_mute_alone",
     kOutAndBoost,
     {kSpeakerOut, kSpeakerBoost},
     {kSpeakerOut + ":Gain"},
     false,
     kSpeakerOut + " Gain 12 refused\n",
     sets(12, kSpeakerOut) + "<3>Unable to set gain to com.vesk.Zelvo: " + kSpeakerOut +
         ", com.vesk.AudioChannel, Input/output error\n" +
         "<3>Failed to maximized gain and unmute\n"},
};

class GainMaximiser : public testing::TestWithParam<Case> {
protected:
  // The environment outlives a test. Without this, the case with no caps file would find the path
  // an earlier case had set.
  void TearDown() override { unsetenv("ZELVO_CAPS_FILE"); }

  // Both members are destroyed after TearDown, the bus before the directory, so the variable is
  // already gone when the file it named is removed.
  testsupport::TempDir dir_{"gain-maximiser"};
  testsupport::PrivateSystemBus bus_;
};

TEST_P(GainMaximiser, WritesEveryChannelUntilTheFirstFailure) {
  const Case &c = GetParam();
  // With no caps text the variable stays unset, which is how the case without a device tree is
  // made.
  if (!c.caps.empty()) {
    testsupport::write_file(dir_.file("caps.json"), c.caps);
    setenv("ZELVO_CAPS_FILE", dir_.file("caps.json").c_str(), 1);
  }
  // The service needs the fixture's bus, and must be up before the maximiser makes its first
  // write.
  testsupport::ZelvoService service(c.channels, c.refused);
  testsupport::StderrCapture capture;
  bool result = unmute_and_maximized_output_gains();
  EXPECT_EQ(capture.text(), c.log);
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(service.record(), c.record);
}

INSTANTIATE_TEST_SUITE_P(Cases, GainMaximiser, testing::ValuesIn(kCases), testsupport::CaseName());

// The path the service is told about is what the services' own tools read back.
TEST(GainMaximiserChannel, StaysMaximisedAndUnmuted) {
  // The bus comes first because the service and the busctl calls below both use it.
  testsupport::PrivateSystemBus bus;
  testsupport::TempDir dir("gain-maximiser");
  testsupport::write_file(dir.file("caps.json"), kOutAndBoost);
  setenv("ZELVO_CAPS_FILE", dir.file("caps.json").c_str(), 1);
  // Refusing only the last of the four writes leaves a partly finished result to read back.
  testsupport::ZelvoService service({kSpeakerOut, kSpeakerBoost}, {kSpeakerBoost + ":Mute"});
  testsupport::StderrCapture capture;
  EXPECT_FALSE(unmute_and_maximized_output_gains());
  capture.text();
  unsetenv("ZELVO_CAPS_FILE");
  // busctl prints the type letter before the value. The last row stays "b true": the refused write
  // left the channel muted, while the three writes before it hold.
  for (const auto &[path, property, value] :
       {std::tuple{kSpeakerOut, "Gain", "i 12\n"}, std::tuple{kSpeakerOut, "Mute", "b false\n"},
        std::tuple{kSpeakerBoost, "Gain", "i 0\n"},
        std::tuple{kSpeakerBoost, "Mute", "b true\n"}}) {
    testsupport::ProcessResult read =
        testsupport::run_process({"busctl", "--address=" + bus.address(), "get-property",
                                  "com.vesk.Zelvo", path, "com.vesk.AudioChannel", property});
    // Stops at the first failed read, since its output would say nothing about the property.
    ASSERT_TRUE(read.exited_with(0)) << read;
    EXPECT_EQ(read.out, value) << path << " " << property;
  }
}

// Without a bus the first element already fails: nothing is announced or written.
TEST(GainMaximiserChannel, NoBusStopsBeforeTheFirstElement) {
  testsupport::PrivateSystemBus bus;
  testsupport::TempDir dir("gain-maximiser");
  testsupport::write_file(dir.file("caps.json"), kOutAndBoost);
  setenv("ZELVO_CAPS_FILE", dir.file("caps.json").c_str(), 1);
  // Started while the address still names the working bus, so that it could record a write if one
  // came.
  testsupport::ZelvoService service({kSpeakerOut, kSpeakerBoost}, {});
  // The maximiser finds the system bus through this variable. No socket exists at this path, hence
  // the "No such file or directory" expected below.
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/socket", 1);
  testsupport::StderrCapture capture;
  bool result = unmute_and_maximized_output_gains();
  std::string log = capture.text();
  // The working address is put back before the checks and before the service and the bus are torn
  // down.
  setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
  unsetenv("ZELVO_CAPS_FILE");
  EXPECT_FALSE(result);
  // No "sets" line comes first, so the bus is opened before the element is announced.
  EXPECT_EQ(log, "<3>Unable to open system bus: No such file or directory\n"
                 "<3>Failed to maximized gain and unmute\n");
  EXPECT_EQ(service.record(), "");
}

}  // namespace
