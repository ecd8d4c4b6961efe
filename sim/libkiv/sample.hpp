// The platform used when no state file is named: the shipped "vesk" sample, built in.
#pragma once

extern const char kiv_sample_platform[];
