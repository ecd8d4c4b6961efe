/*
 * Initialisation order matters: start the bus, read its address, then export it.
 */
#include "private_bus.hpp"

namespace testsupport {

PrivateSystemBus::PrivateSystemBus()
    : bus_({SIM_PRIVATE_BUS}), address_(bus_.value("DBUS_SYSTEM_BUS_ADDRESS")),
      env_("DBUS_SYSTEM_BUS_ADDRESS", address_) {}

}  // namespace testsupport
