// Plug-ins read their schemas from a fixed folder of the device. On a development
// machine a process gets a private view of that folder instead.
#pragma once

#include <string>

// Moves the calling process into a mount namespace of its own in which
// /usr/share/sonbus/plugin_schemas shows schema_dir; the machine's file systems stay
// untouched. Needs root (CAP_SYS_ADMIN). On failure, error says what failed. The process
// may have entered its private mount namespace already (testsupport's
// enter_private_mounts()); it is the one used then.
bool schema_namespace_enter(const std::string &schema_dir, std::string &error);
