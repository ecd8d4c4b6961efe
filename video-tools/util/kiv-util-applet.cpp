// kiv-util-applet: one program, five applets, chosen by the name it was started under.
#include "kiv_util.hpp"

#include <cstring>
#include <exception>

#include <camera/program.hpp>

namespace {

struct Applet {
  const char *name;
  int (*main)(int argc, char **argv);
};

// The names must match the program's file name exactly. A new applet also needs its name added to
// the message in main.
const Applet applets[] = {
    {"kiv-channel-ctrl", channel_ctrl_main}, {"kiv-input-ctrl", input_ctrl_main},
    {"kiv-mode-ctrl", mode_ctrl_main},       {"kiv-res-finder", res_finder_main},
    {"kiv-stream-ctrl", stream_ctrl_main},
};

// Compares only the part after the last slash, so "/usr/bin/kiv-input-ctrl" finds
// "kiv-input-ctrl". Returns nullptr for an unknown name.
const Applet *applet_find(const char *argv0) {
  const char *slash = strrchr(argv0, '/');
  const char *name = slash ? slash + 1 : argv0;
  for (const Applet &applet : applets)
    if (strcmp(name, applet.name) == 0)
      return &applet;
  return nullptr;
}

}  // namespace

int main(int argc, char **argv) {
  // A program can be started with no arguments at all, so argv[0] is checked before use.
  const Applet *applet = argc > 0 && argv && argv[0] ? applet_find(argv[0]) : nullptr;
  camera::program_init(applet ? applet->name : "kiv-util-applet");
  if (!applet)
    return report_failure("kiv-util-applet: Invoke 'kiv-channel-ctrl', 'kiv-input-ctrl', "
                          "'kiv-mode-ctrl', 'kiv-res-finder' or 'kiv-stream-ctrl'!\n");
  int status = 1;
  try {
    status = applet->main(argc, argv);
  } catch (const std::exception &e) {
    status = report_failure("kiv-util-applet: {}\n", e.what());
  }
  // Output that could not be written turns even a successful applet's 0 into 1.
  return camera::program_output_written() ? status : 1;
}
