// The plug-in's diagnostics: one line each on standard error, led by the journal's
// priority prefix ("<3>", "<4>", "<6>") that the caller names.
#pragma once

enum avc_log_priority {
  AVC_LOG_ERR = 3,
  AVC_LOG_WARNING = 4,
  AVC_LOG_INFO = 6,
};

// Writes "<priority>" and the formatted text, which ends in its own newline, in one write.
void avc_log(avc_log_priority priority, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
