// The device's indicator, input and network services (sim/dbus/device_services.py) on the
// private system bus of a test, started and driven through sim/device-ctl as a person would.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "temp_dir.hpp"

namespace testsupport {

class DeviceServices {
public:
  static inline const std::vector<std::string> kAll = {"indicator", "input", "network"};

  // Starts the named services (none: only makes their folder) on the bus that
  // DBUS_SYSTEM_BUS_ADDRESS names. Throws std::runtime_error when one does not start.
  explicit DeviceServices(const std::vector<std::string> &services = kAll);
  // Stops every service still running.
  ~DeviceServices();
  DeviceServices(const DeviceServices &) = delete;
  DeviceServices &operator=(const DeviceServices &) = delete;

  // Runs device-ctl with args in the services' folder; throws std::runtime_error with what
  // it printed when it fails.
  void ctl(const std::vector<std::string> &args) const;
  // The lines of a service's history so far.
  std::vector<std::string> history(const std::string &service) const;
  // The services' folder (state files and refusal switches).
  std::filesystem::path folder() const { return folder_.path(); }

private:
  TempDir folder_{"device-services"};
};

}  // namespace testsupport
