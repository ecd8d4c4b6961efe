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
  ~StartedPiece();
  StartedPiece(const StartedPiece &) = delete;
  StartedPiece &operator=(const StartedPiece &) = delete;

  // A value the starter printed; throws std::out_of_range when it printed none of that name.
  const std::string &value(const std::string &name) const { return values_.at(name); }

private:
  pid_t pid_ = -1;
  std::map<std::string, std::string> values_;
};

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
