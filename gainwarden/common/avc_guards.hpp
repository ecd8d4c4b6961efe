// Guards of the C objects the plug-in's modules own: jansson values, and text that the
// C library allocated (asprintf, strdup, json_dumps).
#pragma once

#include <jansson.h>

#include <cstdlib>

#include <camera/guards.hpp>

using JsonPtr = camera::Owned<json_t, json_decref>;
using FreePtr = camera::Owned<char, free>;
