// A private system bus for one test: a dbus-daemon of its own on a socket in a
// temporary folder, which code under test reaches through DBUS_SYSTEM_BUS_ADDRESS.
#pragma once

#include <sys/types.h>

#include <string>

#include "temp_dir.hpp"

namespace simdbus {

class PrivateSystemBus {
public:
  // Starts the daemon, waits until it accepts connections and sets
  // DBUS_SYSTEM_BUS_ADDRESS in this process (and so in the programs it starts).
  // Throws std::runtime_error when the daemon cannot be started.
  PrivateSystemBus();
  // Stops the daemon, removes its folder and restores DBUS_SYSTEM_BUS_ADDRESS.
  ~PrivateSystemBus();
  PrivateSystemBus(const PrivateSystemBus &) = delete;
  PrivateSystemBus &operator=(const PrivateSystemBus &) = delete;

  // "unix:path=...", as busctl --address or gdbus --address take it.
  const std::string &address() const { return address_; }

private:
  testsupport::TempDir folder_{"private-system-bus"};
  std::string address_;
  pid_t pid_ = -1;
  bool had_previous_ = false;
  std::string previous_;
};

}  // namespace simdbus
