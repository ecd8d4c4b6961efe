// The host side of one loaded plug-in: what the host functions work on.
#pragma once

#include <string>

#include "sonbus-plugin.h"

struct sonbus_plugin_host {
  std::string settings_path;
  // While this file exists, storing settings fails (empty: never).
  std::string fail_saves_while;
  std::string device_id;
  std::string io_type;
  std::string io_id;
};

// Where sb_pipewire_set_metadata appends its entries, one "key type value" line each.
// The call carries no host handle, so this is one per process.
void host_set_metadata_journal(const std::string &path);

// The JSON object in the file, or null when there is no file. Exits on a file that is
// present but not a JSON object: the host would otherwise start a plug-in on nothing.
json_t *host_load_json_file(const std::string &path, const char *what);
