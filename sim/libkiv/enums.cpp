// The library's enumerations and its error domain.
#include "kiv.h"

namespace {

// GLib keeps a pointer to this table instead of copying it, so it must live as long as the
// process. The third column is the nickname that lookups compare exactly.
const GEnumValue format_values[] = {
    {KIV_FORMAT_JPEG, "KIV_FORMAT_JPEG", "jpeg"},
    {KIV_FORMAT_H264, "KIV_FORMAT_H264", "h264"},
    {KIV_FORMAT_H265, "KIV_FORMAT_H265", "h265"},
    {KIV_FORMAT_YUV, "KIV_FORMAT_YUV", "yuv"},
    {KIV_FORMAT_RGB, "KIV_FORMAT_RGB", "rgb"},
    {KIV_FORMAT_PLANAR_RGB, "KIV_FORMAT_PLANAR_RGB", "planar_rgb"},
    {KIV_FORMAT_NV12, "KIV_FORMAT_NV12", "nv12"},
    {0, nullptr, nullptr},
};

// The end of the table is found by the null name, not by the value 0, which KIV_WDR_MODE_LINEAR
// also has.
const GEnumValue wdr_mode_values[] = {
    {KIV_WDR_MODE_LINEAR, "KIV_WDR_MODE_LINEAR", "linear"},
    {KIV_WDR_MODE_DOL2, "KIV_WDR_MODE_DOL2", "dol2"},
    {KIV_WDR_MODE_DOL3, "KIV_WDR_MODE_DOL3", "dol3"},
    {KIV_WDR_MODE_LCE, "KIV_WDR_MODE_LCE", "lce"},
    {KIV_WDR_MODE_HDR_X2, "KIV_WDR_MODE_HDR_X2", "hdr-x2"},
    {KIV_WDR_MODE_EXTERNAL, "KIV_WDR_MODE_EXTERNAL", "external"},
    {KIV_WDR_MODE_UNSET, "KIV_WDR_MODE_UNSET", "unset"},
    {0, nullptr, nullptr},
};

}  // namespace

extern "C" {

// A type name can be registered only once per process; the function-local static ensures that,
// even when threads make the first call together.
GType kiv_format_get_type(void) {
  static const GType type = g_enum_register_static("KivFormat", format_values);
  return type;
}

GType kiv_wdr_mode_get_type(void) {
  static const GType type = g_enum_register_static("KivWdrMode", wdr_mode_values);
  return type;
}

// Equal strings give the same quark, so each call returns the same domain.
GQuark kiv_error_quark(void) { return g_quark_from_static_string("kiv-error-quark"); }

}  // extern "C"
