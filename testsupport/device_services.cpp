/*
 * Runs the device-ctl program once for each command, with the same --dir folder each time, so that
 * the folder carries the state from start to stop. Histories are read straight from that folder,
 * without asking the program.
 */
#include "device_services.hpp"

#include <sstream>
#include <stdexcept>

#include "files.hpp"
#include "process.hpp"

namespace testsupport {

DeviceServices::DeviceServices(const std::vector<std::string> &services) {
  if (services.empty())
    return;
  std::vector<std::string> args = {"start"};
  args.insert(args.end(), services.begin(), services.end());
  ctl(args);
}

DeviceServices::~DeviceServices() {
  // Uses run_process directly and drops its result, because ctl() throws on a failed exit and an
  // exception leaving a destructor ends the process.
  run_process({SIM_DEVICE_CTL, "--dir", folder_.path().string(), "stop"});
}

void DeviceServices::ctl(const std::vector<std::string> &args) const {
  std::vector<std::string> argv = {SIM_DEVICE_CTL, "--dir", folder_.path().string()};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessResult result = run_process(argv);
  if (!result.exited_with(0)) {
    std::ostringstream what;
    what << "device-ctl";
    for (const std::string &arg : args)
      what << ' ' << arg;
    what << ": " << result;
    throw std::runtime_error(what.str());
  }
}

std::vector<std::string> DeviceServices::history(const std::string &service) const {
  std::vector<std::string> lines;
  const std::filesystem::path file = folder_.file(service + ".history");
  // A service without a history file yet has an empty history, not an error.
  if (!std::filesystem::exists(file))
    return lines;
  std::istringstream text(read_file(file));
  for (std::string line; std::getline(text, line);)
    lines.push_back(line);
  return lines;
}

}  // namespace testsupport
