// The platform used when no state file is named: the shipped "vesk" sample, built in as
// the serialized "a{sv}" value of vesk.state (made by kiv-sample-compiler at build time).
#pragma once

#include <cstddef>

extern const unsigned char kiv_sample_platform[];
extern const std::size_t kiv_sample_platform_size;
