// sonbus-host: runs one audio mixer plug-in the way the device's audio mixer service
// does, on the system bus, until SIGTERM or SIGINT.
#include <dlfcn.h>
#include <getopt.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <systemd/sd-event.h>

#include <camera/guards.hpp>

#include "host.hpp"

namespace {

using BusPtr = camera::Owned<sd_bus, sd_bus_flush_close_unref>;
using EventPtr = camera::Owned<sd_event, sd_event_unref>;
using SlotPtr = camera::Owned<sd_bus_slot, sd_bus_slot_unref>;
using JsonPtr = camera::Owned<json_t, json_decref>;
using LibraryPtr = camera::Owned<void, dlclose>;

// Loads one plug-in library, lets it create an instance and publishes that instance on the bus
// through the descriptor's vtable. parse_options turns the command line into Options, whose host
// member is the handle the plug-in gets, and main then runs one event loop for signals and bus
// traffic. Teardown runs backwards: object slot, bus, instance, and last the library, because the
// descriptor, the vtable and the destroy function all live in it.
constexpr const char *kUsage =
    "Usage: sonbus-host --plugin FILE --settings FILE --metadata-journal FILE [OPTION]...\n"
    "Loads one plug-in and serves its D-Bus object on the system bus until SIGTERM or SIGINT.\n"
    "\n"
    "  --plugin FILE             plug-in library to load\n"
    "  --settings FILE           stored settings of the plug-in (JSON; absent: none yet)\n"
    "  --product-config FILE     product default configuration (JSON; absent: none)\n"
    "  --metadata-journal FILE   where PipeWire metadata entries are appended\n"
    "  --device-id ID            device id given to the plug-in (default 0)\n"
    "  --io-type TYPE            io type given to the plug-in (default output)\n"
    "  --io-id ID                io id given to the plug-in (default 0)\n"
    "  --bus-name NAME           bus name to own (default com.vesk.Sonbus)\n"
    "  --object-path PATH        object path of the plug-in (default /com/vesk/Sonbus/Plugin)\n"
    "  --fail-saves-while FILE   storing settings fails while FILE exists\n";

struct Options {
  std::string plugin;
  std::string product_config;
  std::string metadata_journal;
  std::string bus_name = "com.vesk.Sonbus";
  std::string object_path = "/com/vesk/Sonbus/Plugin";
  // Filled by position, in the order of the struct's fields: settings path and fail-while path
  // empty, device id 0, io type output, io id 0. Reordering the fields in host.hpp would shift
  // these defaults without a compile error.
  sonbus_plugin_host host{"", "", "0", "output", "0"};
};

// Status 2 sets a refused command line apart from the EXIT_FAILURE that main's own failures end
// with.
[[noreturn]] void usage_error(const char *message) {
  fprintf(stderr, "sonbus-host: %s\n%s", message, kUsage);
  exit(2);
}

// A repeated option overwrites its earlier value, so the last one wins.
Options parse_options(int argc, char **argv) {
  // The values run from 1 to 10, clear of 'h' (104) and of '?' (63), which getopt_long returns for
  // an option it refuses.
  enum {
    kPlugin = 1,
    kSettings,
    kProduct,
    kJournal,
    kDevice,
    kIoType,
    kIoId,
    kBusName,
    kPath,
    kFail
  };
  static const option long_options[] = {
      {"plugin", required_argument, nullptr, kPlugin},
      {"settings", required_argument, nullptr, kSettings},
      {"product-config", required_argument, nullptr, kProduct},
      {"metadata-journal", required_argument, nullptr, kJournal},
      {"device-id", required_argument, nullptr, kDevice},
      {"io-type", required_argument, nullptr, kIoType},
      {"io-id", required_argument, nullptr, kIoId},
      {"bus-name", required_argument, nullptr, kBusName},
      {"object-path", required_argument, nullptr, kPath},
      {"fail-saves-while", required_argument, nullptr, kFail},
      {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0},
  };
  Options options;
  for (int c; (c = getopt_long(argc, argv, "h", long_options, nullptr)) != -1;) {
    switch (c) {
    case kPlugin:
      options.plugin = optarg;
      break;
    case kSettings:
      options.host.settings_path = optarg;
      break;
    case kProduct:
      options.product_config = optarg;
      break;
    case kJournal:
      options.metadata_journal = optarg;
      break;
    case kDevice:
      options.host.device_id = optarg;
      break;
    case kIoType:
      options.host.io_type = optarg;
      break;
    case kIoId:
      options.host.io_id = optarg;
      break;
    case kBusName:
      options.bus_name = optarg;
      break;
    case kPath:
      options.object_path = optarg;
      break;
    case kFail:
      options.host.fail_saves_while = optarg;
      break;
    case 'h':
      fputs(kUsage, stdout);
      exit(0);
    // A missing argument ends here too, since getopt_long answers '?' for both.
    default:
      usage_error("unknown option");
    }
  }
  // Operands are not options, so they leave optind short of argc: with "--plugin a.so extra",
  // optind is 3 and argc 4.
  if (optind != argc)
    usage_error("unexpected argument");
  // An option given with an empty argument counts as missing.
  if (options.plugin.empty() || options.host.settings_path.empty() ||
      options.metadata_journal.empty())
    usage_error("--plugin, --settings and --metadata-journal are required");
  return options;
}

// Takes r as the sd-* calls return it, a negative errno value: -13 prints the text of errno 13.
// exit() skips the destructors of main's locals.
[[noreturn]] void fail(const char *what, int r) {
  fprintf(stderr, "sonbus-host: %s: %s\n", what, strerror(-r));
  exit(EXIT_FAILURE);
}

}  // namespace

int main(int argc, char **argv) {
  Options options = parse_options(argc, argv);
  // Comes before the plug-in is loaded, so entries it writes as early as its create function
  // already have their journal.
  host_set_metadata_journal(options.metadata_journal);

  // RTLD_NOW makes a plug-in that needs a function the host does not export fail here instead of
  // at its first call.
  LibraryPtr library(dlopen(options.plugin.c_str(), RTLD_NOW | RTLD_LOCAL));
  if (!library) {
    fprintf(stderr, "sonbus-host: cannot load %s: %s\n", options.plugin.c_str(), dlerror());
    return EXIT_FAILURE;
  }
  auto declare = reinterpret_cast<sonbus_declare_plugin_fn>(
      dlsym(library.get(), SONBUS_DECLARE_PLUGIN_SYMBOL));
  const sonbus_plugin_descriptor *descriptor = declare ? declare() : nullptr;
  // A missing entry point and one that returns null both arrive here as a null descriptor.
  if (!descriptor || !descriptor->create || !descriptor->destroy || !descriptor->interface) {
    fprintf(stderr, "sonbus-host: %s declares no usable plug-in\n", options.plugin.c_str());
    return EXIT_FAILURE;
  }

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  // sd_event_add_signal needs its signals blocked already. Blocking them before create also lets
  // threads the plug-in starts inherit the mask, and a signal that comes early stays pending until
  // the loop runs.
  sigprocmask(SIG_BLOCK, &signals, nullptr);

  sd_event *raw_event = nullptr;
  int r = sd_event_default(&raw_event);
  EventPtr event(raw_event);
  if (r < 0)
    fail("cannot create the event loop", r);
  // A null handler ends the loop.
  for (int signal : {SIGTERM, SIGINT})
    if ((r = sd_event_add_signal(event.get(), nullptr, signal, nullptr, nullptr)) < 0)
      fail("cannot watch signals", r);

  sd_bus *raw_bus = nullptr;
  r = sd_bus_open_system(&raw_bus);
  BusPtr bus(raw_bus);
  if (r < 0)
    fail("cannot connect to the system bus", r);
  // A host whose bus went away has nobody to serve.
  sd_bus_set_exit_on_disconnect(bus.get(), 1);

  void *instance;
  {
    // Both references are dropped at the end of this block, so a plug-in that keeps either object
    // after create must hold a reference of its own.
    JsonPtr settings(host_load_json_file(options.host.settings_path, "settings file"));
    JsonPtr product(host_load_json_file(options.product_config, "product configuration"));
    // The plug-in may keep the host pointer for its later calls, so options has to outlive the
    // instance.
    instance = descriptor->create(settings.get(), &options.host, nullptr, product.get());
  }
  if (!instance) {
    fprintf(stderr, "sonbus-host: plug-in %s did not start\n", descriptor->name);
    return EXIT_FAILURE;
  }

  sd_bus_slot *raw_slot = nullptr;
  // The object is added before the name is requested, so a client that sees the name appear finds
  // the object there. From here on a failure only skips the remaining steps, because the instance
  // now has to be destroyed below.
  r = sd_bus_add_object_vtable(bus.get(), &raw_slot, options.object_path.c_str(),
                               descriptor->interface->name, descriptor->interface->vtable,
                               instance);
  SlotPtr slot(raw_slot);
  if (r >= 0)
    r = sd_bus_request_name(bus.get(), options.bus_name.c_str(), 0);
  if (r >= 0)
    r = sd_bus_attach_event(bus.get(), event.get(), SD_EVENT_PRIORITY_NORMAL);
  if (r >= 0) {
    // Printed only once the object, the name and the event loop are all in place, so a waiting
    // script can take it as the sign of readiness.
    printf("sonbus-host: serving %s as %s at %s\n", descriptor->name, options.bus_name.c_str(),
           options.object_path.c_str());
    // Output to a pipe is buffered, and the loop below blocks.
    fflush(stdout);
    r = sd_event_loop(event.get());
  }

  // The slot and the bus go before the instance, since a vtable callback would otherwise reach a
  // destroyed one.
  slot.reset();
  bus.reset();
  descriptor->destroy(instance);
  if (r < 0)
    fail("serving the plug-in failed", r);
  // 0 after a signal; the loop's exit code when the bus went away.
  return r;
}
