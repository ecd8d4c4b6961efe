// Channel control's parser of channel descriptions, shared with its fuzz target.
#pragma once

#include "kiv_util.hpp"

// A channel description, a name of up to 30 non-digits followed by a number of up to two
// digits ("input1"; what follows them is ignored), as the selector { name: number }; or
// nothing when either part is missing.
MapPtr channel_desc_parse(const char *desc);
