/*
 * Starts the service script, which goes to the background and prints its pid, and keeps that pid
 * so the destructor can end it. The script logs to a file in folder_, which record() reads back.
 */
#include "zelvo_service.hpp"

#include <signal.h>

#include <stdexcept>

#include "files.hpp"
#include "process.hpp"

namespace testsupport {

ZelvoService::ZelvoService(const std::vector<std::string> &channel_paths,
                           const std::vector<std::string> &refused_writes) {
  std::vector<std::string> argv = {"/usr/bin/python3", SIM_ZELVO_SERVICE, "--background",
                                   "--record", folder_.file("record").string()};
  for (const std::string &write : refused_writes) {
    argv.push_back("--fail");
    argv.push_back(write);
  }
  argv.insert(argv.end(), channel_paths.begin(), channel_paths.end());
  // Detached once it owns its name, so the caller never races its start.
  ProcessResult started = run_process(argv);
  // A pid of 0 or below is refused because kill() would take it for a group of processes.
  if (!started.exited_with(0) || (pid_ = std::stoi(started.out)) <= 0)
    throw std::runtime_error("com.vesk.Zelvo did not start: " + started.err);
}

ZelvoService::~ZelvoService() { kill(pid_, SIGTERM); }

std::string ZelvoService::record() const { return read_file(folder_.file("record")); }

}  // namespace testsupport
