// The audio mixer host as the frame's tests play it: host functions exported from the
// test program, recording what the plug-in hands over.
#pragma once

#include <string>
#include <vector>

#include "sonbus-plugin.h"

struct sonbus_plugin_host {
  int save_result = 0;
  std::vector<std::string> saved;  // compact JSON of each object given to store
  std::string device_id = "0";
};
