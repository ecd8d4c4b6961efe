// A private system bus for one test (sim/dbus/private-bus): a dbus-daemon of its own,
// which code under test reaches through DBUS_SYSTEM_BUS_ADDRESS.
#pragma once

#include <string>

#include "started_piece.hpp"

namespace testsupport {

class PrivateSystemBus {
public:
  // Starts the bus and sets DBUS_SYSTEM_BUS_ADDRESS in this process (and so in the
  // programs it starts). Throws std::runtime_error when the bus does not start.
  PrivateSystemBus();

  // "unix:path=...", as busctl --address or gdbus --address take it.
  const std::string &address() const { return address_; }

private:
  StartedPiece bus_;
  std::string address_;
  ScopedEnv env_;
};

}  // namespace testsupport
