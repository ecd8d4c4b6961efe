// The stand-in's promise: the tree of the caps file, laid out as the platform library
// lays it out (NULL-terminated pointer lists, names first), or NULL when there is none.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <string>
#include <vector>

#include "files.hpp"
#include "process.hpp"
#include "temp_dir.hpp"
#include "zelvo.h"

namespace {

using testsupport::StderrCapture;
using testsupport::TempDir;

// What the users of the tree rely on: the name first in every record, the device's
// outputs and the element's gains third, the groups and elements second.
static_assert(offsetof(zv_device_cap, name) == 0);
static_assert(offsetof(zv_device_cap, outputs) == 2 * sizeof(void *));
static_assert(offsetof(zv_output_cap, name) == 0);
static_assert(offsetof(zv_output_cap, groups) == sizeof(void *));
static_assert(offsetof(zv_group_cap, name) == 0);
static_assert(offsetof(zv_group_cap, elements) == sizeof(void *));
static_assert(offsetof(zv_element_cap, name) == 0);
static_assert(offsetof(zv_element_cap, gains) == 2 * sizeof(void *));
static_assert(offsetof(zv_gain_cap, gain) == 0);

class Zelvo : public testing::Test {
protected:
  void TearDown() override { unsetenv("ZELVO_CAPS_FILE"); }

  // Writes the caps file and names it to the library.
  void use_caps(const std::string &json) {
    testsupport::write_file(caps_, json);
    setenv("ZELVO_CAPS_FILE", caps_.c_str(), 1);
  }

  TempDir dir_{"zelvo"};
  std::filesystem::path caps_ = dir_.file("caps.json");
};

template <class T> size_t length(T **list) {
  size_t n = 0;
  while (list[n])
    ++n;
  return n;
}

std::vector<int32_t> gains_of(const zv_element_cap *element) {
  std::vector<int32_t> gains;
  for (zv_gain_cap **gain = element->gains; *gain; ++gain)
    gains.push_back((*gain)->gain);
  return gains;
}

TEST_F(Zelvo, TreeHoldsTheFileInListOrder) {
  use_caps(R"({"devices": [
    {"name": "0", "outputs": [
      {"name": "0", "groups": [
        {"name": "speaker", "elements": [
          {"name": "out", "gains": [0, 6, 12]},
          {"name": "boost"},
          {"name": "line", "gains": []}]},
        {"name": "headset", "elements": []}]},
      {"name": "1", "groups": []}]},
    {"name": "1", "outputs": []}]})");
  zv_device_cap **devices = zv_get_devices_caps(nullptr);
  ASSERT_NE(devices, nullptr);
  ASSERT_EQ(length(devices), 2u);
  EXPECT_STREQ(devices[0]->name, "0");
  EXPECT_STREQ(devices[1]->name, "1");
  EXPECT_EQ(length(devices[1]->outputs), 0u);

  zv_output_cap **outputs = devices[0]->outputs;
  ASSERT_EQ(length(outputs), 2u);
  EXPECT_STREQ(outputs[1]->name, "1");
  EXPECT_EQ(length(outputs[1]->groups), 0u);
  ASSERT_EQ(length(outputs[0]->groups), 2u);
  zv_group_cap *speaker = outputs[0]->groups[0];
  EXPECT_STREQ(speaker->name, "speaker");
  EXPECT_STREQ(outputs[0]->groups[1]->name, "headset");
  EXPECT_EQ(length(outputs[0]->groups[1]->elements), 0u);

  ASSERT_EQ(length(speaker->elements), 3u);
  EXPECT_STREQ(speaker->elements[0]->name, "out");
  EXPECT_EQ(gains_of(speaker->elements[0]), (std::vector<int32_t>{0, 6, 12}));
  // No gain list is no list at all; an empty one is only its terminator.
  EXPECT_STREQ(speaker->elements[1]->name, "boost");
  EXPECT_EQ(speaker->elements[1]->gains, nullptr);
  ASSERT_NE(speaker->elements[2]->gains, nullptr);
  EXPECT_EQ(gains_of(speaker->elements[2]), std::vector<int32_t>{});
  zv_device_cap_free_devices_capabilities(devices);
}

TEST_F(Zelvo, NamedDeviceIsTheOnlyOneReturned) {
  use_caps(R"({"devices": [{"name": "0", "outputs": []}, {"name": "7", "outputs": []}]})");
  zv_device_cap **devices = zv_get_devices_caps("7");
  ASSERT_NE(devices, nullptr);
  ASSERT_EQ(length(devices), 1u);
  EXPECT_STREQ(devices[0]->name, "7");
  zv_device_cap_free_devices_capabilities(devices);
  zv_device_cap_free_devices_capabilities(nullptr);
}

TEST_F(Zelvo, NoTreeWithoutAReadableCapsFile) {
  struct Case {
    const char *caps;  // nullptr: the variable is unset; "": no file at the path
    const char *complaint;
  } cases[] = {
      {nullptr, ""},
      {"", "No such file"},
      {"{\"devices\": [", "libzelvo: "},
      {R"({"devices": {}})", "\"devices\" is not a list"},
      {R"({"devices": [{"outputs": []}]})", "an entry without a \"name\" string"},
      {R"({"devices": [{"name": "0", "outputs": [{"name": "0", "groups": [
           {"name": "g", "elements": [{"name": "e", "gains": [0, "6"]}]}]}]}]})",
       "a gain that is not an integer"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.caps ? c.caps : "(unset)");
    unsetenv("ZELVO_CAPS_FILE");
    std::filesystem::remove(caps_);
    if (c.caps && *c.caps)
      use_caps(c.caps);
    else if (c.caps)
      setenv("ZELVO_CAPS_FILE", caps_.c_str(), 1);
    StderrCapture capture;
    EXPECT_EQ(zv_get_devices_caps(nullptr), nullptr);
    std::string complaint = capture.text();
    if (*c.complaint)
      EXPECT_NE(complaint.find(c.complaint), std::string::npos) << complaint;
    else
      EXPECT_EQ(complaint, "");
  }
}

}  // namespace
