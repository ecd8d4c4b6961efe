// A simulated piece for one test, run by its starter program in sim/: the starter starts
// the piece's daemons, prints what a caller needs as NAME=value lines once they serve, and
// stops them when it is stopped. The piece ends with the test, even when the test crashes.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace testsupport {

class StartedPiece {
public:
  // Runs the starter (argv, to which --die-with-parent is added) and reads its values.
  // Throws std::runtime_error with what the starter said when the piece does not start.
  explicit StartedPiece(std::vector<std::string> argv);
  // Stops the starter, and so the piece, and waits for it.
  ~StartedPiece() { stop(); }
  StartedPiece(const StartedPiece &) = delete;
  StartedPiece &operator=(const StartedPiece &) = delete;

  // A value the starter printed; throws std::out_of_range when it printed none of that name.
  const std::string &value(const std::string &name) const { return values_.at(name); }

  // Stops the starter now; returns its exit status (0 once every daemon of the piece has
  // ended cleanly), or -1 when it was killed or stopped before.
  int stop();

private:
  pid_t pid_ = -1;
  std::map<std::string, std::string> values_;
};

// Starts argv[0] (a path) with its standard output and error on the descriptors given. It
// ends (SIGTERM) when this process does, however this process ends: a test that crashes
// leaves nothing behind. Throws std::runtime_error when it cannot fork.
pid_t spawn_tied(std::vector<std::string> argv, int out_fd, int err_fd);

// Sets an environment variable of this process (and so of the programs it starts) for the
// object's lifetime, then restores what was there.
class ScopedEnv {
public:
  ScopedEnv(std::string name, const std::string &value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv &) = delete;
  ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
  std::string name_;
  bool had_previous_ = false;
  std::string previous_;
};

}  // namespace testsupport
