// The audio control service "com.vesk.Zelvo" (sim/dbus/zelvo_service.py) on the private system bus
// of a test: started on the bus that DBUS_SYSTEM_BUS_ADDRESS names, stopped with the
// object.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "temp_dir.hpp"

namespace testsupport {

class ZelvoService {
public:
  // Serves one channel object per path; a write of each "<path>:<property>" in
  // refused_writes fails. Throws std::runtime_error when the service does not start.
  explicit ZelvoService(const std::vector<std::string> &channel_paths,
                        const std::vector<std::string> &refused_writes = {});
  ~ZelvoService();
  ZelvoService(const ZelvoService &) = delete;
  ZelvoService &operator=(const ZelvoService &) = delete;

  // The writes so far, one "<path> <property> <value>[ refused]" line each.
  std::string record() const;

private:
  TempDir folder_{"zelvo-service"};
  pid_t pid_ = -1;
};

}  // namespace testsupport
