// The drovix plug-in's service call, in-process, for what the host stand-in never makes
// it do: missing path parts, an overlong path, no bus, no service, a change of device.
#include <gtest/gtest.h>

#include <camera/guards.hpp>

#include <cstdlib>
#include <cstring>
#include <string>

#include "avc_drovix.h"
#include "avc_guards.hpp"
#include "fake_host.hpp"
#include "private_bus.hpp"
#include "process.hpp"

namespace {

using testsupport::StderrCapture;

constexpr const char *kMissing = "<3>Cannot make dbus call due to missing part(s) of the path.\n";

TEST(DrovixCall, RefusesMissingOrOverlongPathPartsWithoutCalling) {
  testsupport::PrivateSystemBus bus;
  const std::string long_id(230, '9');  // the path would need 257 bytes
  struct Case {
    const char *device_id;
    const char *io_type;
    const char *io_id;
    const char *log;
  } cases[] = {
      {nullptr, "output", "0", kMissing},
      {"0", nullptr, "0", kMissing},
      {"0", "output", nullptr, kMissing},
      {long_id.c_str(), "output", "0", nullptr},
  };
  const std::string too_long = "<3>Path of drovix device " + long_id + " is too long\n";
  for (const Case &c : cases) {
    StderrCapture capture;
    FreePtr reply(avc_drovix_call(c.device_id, c.io_type, c.io_id, "Get", "{}"));
    EXPECT_EQ(reply, nullptr);
    EXPECT_EQ(capture.text(), c.log ? c.log : too_long);
  }
}

TEST(DrovixCall, OpensTheBusBeforeLookingAtThePath) {
  const char *previous = getenv("DBUS_SYSTEM_BUS_ADDRESS");
  std::string saved = previous ? previous : "";
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/socket", 1);
  StderrCapture capture;
  FreePtr reply(avc_drovix_call("0", "output", nullptr, "Get", "{}"));
  std::string log = capture.text();
  if (previous)
    setenv("DBUS_SYSTEM_BUS_ADDRESS", saved.c_str(), 1);
  else
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  EXPECT_EQ(reply, nullptr);
  EXPECT_EQ(log, "<3>Unable to open system bus: No such file or directory\n");
}

// Both methods report a failed call under the same words.
TEST(DrovixCall, AbsentServiceFailsEitherMethod) {
  testsupport::PrivateSystemBus bus;
  StderrCapture capture;
  FreePtr reply(avc_drovix_call("3", "input", "1", "Get", "{}"));
  EXPECT_EQ(reply, nullptr);
  EXPECT_FALSE(avc_drovix_set_enabled("3", "input", "1", true));
  const std::string line = "<3>Unable to call Get in service com.vesk.drovix at path "
                           "/com/vesk/drovix/Device/3/input/1 for interface "
                           "com.vesk.drovix.Gainwarden: No route to host\n";
  EXPECT_EQ(capture.text(), line + line);
}

// The host may hand the plug-in another device between two writes of Enabled: each
// write asks it again for the object path.
TEST(DrovixCall, EnabledAsksTheHostForThePathAtEveryWrite) {
  testsupport::PrivateSystemBus private_bus;
  BusPtr bus;
  ASSERT_TRUE(dbus_open_dbus(camera::out(bus)));
  const sd_bus_vtable *setter = nullptr;
  for (const sd_bus_vtable *entry = sonbus_declare_plugin()->interface->vtable;
       entry->type != _SD_BUS_VTABLE_END; ++entry)
    if (entry->type == _SD_BUS_VTABLE_WRITABLE_PROPERTY &&
        strcmp(entry->x.property.member, "Enabled") == 0)
      setter = entry;
  ASSERT_NE(setter, nullptr);

  sonbus_plugin_host host;
  avc_settings settings{};
  settings.backend = AVC_BACKEND_DROVIX;
  settings.host = &host;
  std::string log;
  for (const char *device_id : {"0", "5"}) {
    host.device_id = device_id;
    BusMessagePtr value;
    ASSERT_GE(sd_bus_message_new_signal(bus.get(), camera::out(value), "/p", "i.f", "S"), 0);
    ASSERT_GE(sd_bus_message_append(value.get(), "b", 1), 0);
    ASSERT_GE(sd_bus_message_seal(value.get(), 1, 0), 0);
    ASSERT_GE(sd_bus_message_rewind(value.get(), 1), 0);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    BusErrorGuard error_guard(&error);
    StderrCapture capture;
    // No service answers: the write fails and the log names the path it was sent to.
    EXPECT_LT(
        setter->x.property.set(bus.get(), "/p", "i.f", "Enabled", value.get(), &settings, &error),
        0);
    log += capture.text();
  }
  EXPECT_FALSE(settings.enabled);
  EXPECT_EQ(log, "<3>Unable to call Get in service com.vesk.drovix at path "
                 "/com/vesk/drovix/Device/0/output/0 for interface com.vesk.drovix.Gainwarden: "
                 "No route to host\n"
                 "<3>Unable to call Get in service com.vesk.drovix at path "
                 "/com/vesk/drovix/Device/5/output/0 for interface com.vesk.drovix.Gainwarden: "
                 "No route to host\n");
}

}  // namespace
