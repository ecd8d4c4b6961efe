// The frame and calibration model as one plug-in exports them, called in-process with
// the host played by the test program. The build makes one such program per plug-in,
// naming it in GAINWARDEN_PLUGIN_NAME and its file in GAINWARDEN_PLUGIN.
#include <gtest/gtest.h>

#include <camera/guards.hpp>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "avc_guards.hpp"
#include "avc_settings.h"
#include "elf_exports.hpp"
#include "fake_host.hpp"
#include "files.hpp"
#include "private_bus.hpp"
#include "process.hpp"
#include "schema_namespace.hpp"
#include "skip.hpp"
#include "temp_dir.hpp"

namespace {

using testsupport::StderrCapture;

// A parse failure is reported with the input and the parser's text but does not stop the test; the
// caller then gets a null pointer.
JsonPtr parse_json(const char *text) {
  json_error_t error;
  JsonPtr json(json_loads(text, 0, &error));
  EXPECT_TRUE(json) << text << ": " << error.text;
  return json;
}

// ---- stored settings and names

TEST(AvcSettings, ReadEnabledTakesEitherKeyButOnlyBooleans) {
  // "enabled" is looked up first, wherever it stands in the object, and "gainwarden_enabled"
  // counts when the first is absent. The number 1 is not taken for true.
  struct Case {
    const char *json;
    bool readable;
    bool enabled;
  } cases[] = {
      {R"({"enabled": true})", true, true},
      {R"({"gainwarden_enabled": true})", true, true},
      {R"({"enabled": false, "gainwarden_enabled": true})", true, false},
      {R"({"gainwarden_enabled": false, "enabled": true})", true, true},
      {R"({"enabled": 1})", false, false},
      // The member found first decides, even when the other one would be readable.
      {R"({"enabled": "true", "gainwarden_enabled": true})", false, false},
      {R"({"attenuationRangeDb": 3.0})", false, false},
  };
  for (const Case &c : cases) {
    JsonPtr json = parse_json(c.json);
    // Starts as the opposite of the expected flag, so a call that reports success without writing
    // the result is noticed.
    bool enabled = !c.enabled;
    EXPECT_EQ(avc_settings_read_enabled(json.get(), &enabled), c.readable) << c.json;
    if (c.readable) {
      EXPECT_EQ(enabled, c.enabled) << c.json;
    }
  }
  bool enabled;
  EXPECT_FALSE(avc_settings_read_enabled(nullptr, &enabled));
  // The temporary object lives until the end of the whole expression, so the raw pointer from
  // get() stays valid during the call.
  EXPECT_FALSE(avc_settings_read_enabled(parse_json(R"({"enabled": true})").get(), nullptr));
}

TEST(AvcSettings, DemoModeNamesAreExact) {
  struct Case {
    const char *text;
    bool known;
    avc_demo_mode mode;
  } cases[] = {
      {"off", true, AVC_DEMO_MODE_OFF},
      {"high", true, AVC_DEMO_MODE_HIGH},
      {"low", true, AVC_DEMO_MODE_LOW},
      {"OFF", false, {}},
      {"High", false, {}},
      {"low ", false, {}},
      {"", false, {}},
  };
  for (const Case &c : cases) {
    // 99 belongs to none of the three modes, so a lookup that returns true without setting the
    // mode fails the comparison below.
    auto mode = static_cast<avc_demo_mode>(99);
    EXPECT_EQ(avc_settings_demo_mode_from_string(c.text, &mode), c.known) << c.text;
    if (c.known) {
      EXPECT_EQ(mode, c.mode) << c.text;
      EXPECT_STREQ(avc_settings_demo_mode_to_string(c.mode), c.text);
    }
  }
  avc_demo_mode mode;
  EXPECT_FALSE(avc_settings_demo_mode_from_string(nullptr, &mode));
  EXPECT_FALSE(avc_settings_demo_mode_from_string("off", nullptr));
  // An enum variable can carry a number without a name. The lookup has to check both ends, 3 above
  // and -1 below, and answers null for either.
  EXPECT_EQ(avc_settings_demo_mode_to_string(static_cast<avc_demo_mode>(3)), nullptr);
  EXPECT_EQ(avc_settings_demo_mode_to_string(static_cast<avc_demo_mode>(-1)), nullptr);
}

TEST(AvcCalibration, IndexLookupsCompareOneColumnExactly) {
  ASSERT_EQ(AVC_CALIBRATION_FIELD_COUNT, 5u);
  // The index is a field's place in the calibration table and also in the value arrays: 0 is the
  // attenuation range, 1 the reference minimum, 2 attack, 3 release and 4 the gain ratio. The
  // literal indices in the tests below rely on this order.
  EXPECT_EQ(avc_settings_find_calibration_index_by_key("attenuation_range_db"), 0);
  EXPECT_EQ(avc_settings_find_calibration_index_by_key("gain_ratio"), 4);
  EXPECT_EQ(avc_settings_find_calibration_index_by_dbus_key("RefMinDb"), 1);
  EXPECT_EQ(avc_settings_find_calibration_index_by_dbus_key("ReleaseDbS"), 3);
  // Each lookup knows only its own column.
  EXPECT_EQ(avc_settings_find_calibration_index_by_key("AttackDbS"), -1);
  // "attackDbS" is the name used in stored settings, a third spelling next to "attack_db_s" and
  // "AttackDbS". Neither lookup searches that column.
  EXPECT_EQ(avc_settings_find_calibration_index_by_key("attackDbS"), -1);
  EXPECT_EQ(avc_settings_find_calibration_index_by_dbus_key("attack_db_s"), -1);
  EXPECT_EQ(avc_settings_find_calibration_index_by_dbus_key("attackdbs"), -1);
  EXPECT_EQ(avc_settings_find_calibration_index_by_key(nullptr), -1);
  EXPECT_EQ(avc_settings_find_calibration_index_by_dbus_key(nullptr), -1);
}

// ---- values in settings objects

// Fields 0 to 3 bounded by [0, 10], field 4 unbounded; every value 1.
class AvcCalibrationValues : public testing::Test {
protected:
  // Also called by hand in the parse test to put the values back between cases, so it must set up
  // everything that a parse can change.
  void SetUp() override {
    for (int i = 0; i < 5; ++i)
      values[i] = {1, 0, 10};
    // The full float range is the mark of an unbounded field. Parsing then accepts its absence,
    // and serializing leaves it out.
    values[4] = {1, -FLT_MAX, FLT_MAX};
    settings.host = &host;
    settings.calibration = values;
  }
  // Taking a reference to an array of five lets the compiler refuse an expectation with another
  // number of fields.
  void expect_values(const float (&expected)[5], const std::string &context) {
    for (int i = 0; i < 5; ++i)
      EXPECT_EQ(values[i].value, expected[i]) << context << ", field " << i;
  }

  sonbus_plugin_host host;
  avc_calibration_value values[5];
  // The braces zero the whole structure, so members that a test does not set start as zero, false
  // or null.
  avc_settings settings{};
};

// One bad field makes the result false but does not stop the parse. In the third case the string
// "6" is refused, the number under the other spelling is not tried, and field 0 keeps 1 while
// fields 1 to 3 still become 2.
TEST_F(AvcCalibrationValues, ParseTakesEveryGoodFieldAndReportsTheBadOnes) {
  struct Case {
    // The values just outside the bounds stay outside as floats too: near 10 neighbouring floats
    // are about 0.00000095 apart, so 10.000001 becomes the next one above 10, not 10 itself.
    const char *json;
    bool all_taken;
    // A refused or absent field is expected to hold the 1 that SetUp gave it.
    float values[5];
  } cases[] = {
      {R"({"attenuationRangeDb": 2, "refMinDb": 3.5, "attackDbS": 4, "releaseDbS": 5, "gainRatio": -7e30})",
       true,
       {2, 3.5, 4, 5, -7e30f}},
      // The key form is read only when the settings name is absent.
      {R"({"attenuation_range_db": 6, "ref_min_db": 7, "attack_db_s": 8, "release_db_s": 9, "gain_ratio": 2})",
       true,
       {6, 7, 8, 9, 2}},
      {R"({"attenuationRangeDb": "6", "attenuation_range_db": 6, "refMinDb": 2, "attackDbS": 2, "releaseDbS": 2})",
       false,
       {1, 2, 2, 2, 1}},
      // Bounds are included; just outside is refused and the old value stays.
      {R"({"attenuationRangeDb": 0, "refMinDb": 10, "attackDbS": 10.000001, "releaseDbS": -0.000001})",
       false,
       {0, 10, 1, 1, 1}},
      // An unbounded field is never stored, so its absence is no failure; a bounded one's is.
      {R"({"attenuationRangeDb": 2, "refMinDb": 2, "attackDbS": 2, "releaseDbS": 2})",
       true,
       {2, 2, 2, 2, 1}},
      {R"({"attenuationRangeDb": 2, "refMinDb": 2, "attackDbS": 2, "gainRatio": 2})",
       false,
       {2, 2, 2, 1, 2}},
      {R"({"attenuationRangeDb": 2, "refMinDb": 2, "attackDbS": 2, "releaseDbS": 2, "gainRatio": null})",
       false,
       {2, 2, 2, 2, 1}},
      // Beyond the float range is infinite, which not even an unbounded field holds.
      {R"({"attenuationRangeDb": 2, "refMinDb": 2, "attackDbS": 2, "releaseDbS": 2, "gainRatio": 1e39})",
       false,
       {2, 2, 2, 2, 1}},
  };
  for (const Case &c : cases) {
    // The cases share one fixture object, so without this the values taken in one case would show
    // up as kept values in the next.
    SetUp();
    JsonPtr json = parse_json(c.json);
    EXPECT_EQ(avc_settings_parse_calibration(&settings, json.get()), c.all_taken) << c.json;
    expect_values(c.values, c.json);
  }
  EXPECT_FALSE(avc_settings_parse_calibration(nullptr, parse_json("{}").get()));
  EXPECT_FALSE(avc_settings_parse_calibration(&settings, nullptr));
}

TEST_F(AvcCalibrationValues, SerializeWritesBoundedFieldsAsReals) {
  values[0].value = 2.5f;
  // 0.1 has no exact float. Widened to double, the stored float prints as 0.10000000149011612, and
  // narrowing that number again gives the same float.
  values[1].value = 0.1f;
  JsonPtr object(json_object());
  ASSERT_TRUE(avc_settings_serialize_calibration(&settings, object.get()));
  // gainRatio is missing from the text because it is unbounded. The whole number 1 is written as
  // 1.0, which keeps its type real when it is read back.
  FreePtr text(json_dumps(object.get(), JSON_COMPACT));
  EXPECT_STREQ(text.get(), R"({"attenuationRangeDb":2.5,"refMinDb":0.10000000149011612,)"
                           R"("attackDbS":1.0,"releaseDbS":1.0})");
  // Read back, the values are the same floats.
  values[0].value = values[1].value = 0;
  // The two values were cleared first, so equality proves that they came from the object. The
  // result is true although gainRatio is absent, since an unbounded field may be.
  EXPECT_TRUE(avc_settings_parse_calibration(&settings, object.get()));
  EXPECT_EQ(values[0].value, 2.5f);
  EXPECT_EQ(values[1].value, 0.1f);
}

TEST_F(AvcCalibrationValues, WithoutArrayOrArgumentsNothingIsReadOrWritten) {
  JsonPtr object(json_object());
  {
    // The inner scope ends this capture before the next one starts, which keeps the argument
    // errors apart from the missing-array errors.
    StderrCapture capture;
    EXPECT_FALSE(avc_settings_serialize_calibration(nullptr, object.get()));
    EXPECT_FALSE(avc_settings_serialize_calibration(&settings, nullptr));
    EXPECT_EQ(capture.text(), "<3>Invalid arguments when writing AVC calibration\n"
                              "<3>Invalid arguments when writing AVC calibration\n");
  }
  settings.calibration = nullptr;
  StderrCapture capture;
  EXPECT_FALSE(avc_settings_serialize_calibration(&settings, object.get()));
  EXPECT_FALSE(avc_settings_parse_calibration(&settings, parse_json(R"({"refMinDb": 1})").get()));
  EXPECT_EQ(capture.text(), "<3>Calibration data is missing\n<3>Calibration data is missing\n");
  // Neither the refused calls nor the one without an array may leave a partly filled object
  // behind.
  EXPECT_EQ(json_object_size(object.get()), 0u);
}

TEST_F(AvcCalibrationValues, SaveHandsTheFlagAndBoundedValuesToTheHost) {
  settings.enabled = true;
  // The host receives the flag first and then the bounded fields in table order. The unbounded
  // gainRatio is left out, as in serializing.
  ASSERT_TRUE(avc_settings_save(&settings));
  ASSERT_EQ(host.saved.size(), 1u);
  EXPECT_EQ(host.saved[0], R"({"enabled":true,"attenuationRangeDb":1.0,"refMinDb":1.0,)"
                           R"("attackDbS":1.0,"releaseDbS":1.0})");

  // The variants without calibration store the flag alone.
  settings.calibration = nullptr;
  settings.enabled = false;
  ASSERT_TRUE(avc_settings_save(&settings));
  EXPECT_EQ(host.saved.back(), R"({"enabled":false})");

  host.save_result = -5;
  EXPECT_FALSE(avc_settings_save(&settings));
  EXPECT_FALSE(avc_settings_save(nullptr));
  // Three entries: the two successful saves and the one the host answered with -5, which it
  // records before returning. The call with null settings stops before reaching the host.
  EXPECT_EQ(host.saved.size(), 3u);
}

// ---- limits from the schema file

const char *const kSchemaFile = GAINWARDEN_PLUGIN_NAME "_plugin_schema.json";

// The process gets a private view of the schema folder, shared by every test in it.
class AvcSchema : public testing::Test {
protected:
  // gtest builds a new fixture object for each test, so the shared folder is static and is let go
  // here, after the suite's last test.
  static void TearDownTestSuite() { schema_dir_.reset(); }

  // Writes into the temporary folder that the process sees as the plug-in schema folder. The
  // default name is the one the loader derives for the plug-in under test; writing it again
  // replaces the schema for the next load.
  void write_schema(const std::string &text, const std::string &file = kSchemaFile) {
    testsupport::write_file(schema_dir_->file(file), text);
  }
  // Loads the schema of the plug-in under test into values; returns what it logged.
  std::string load(bool expected_result, const char *plugin = GAINWARDEN_PLUGIN_NAME) {
    StderrCapture capture;
    EXPECT_EQ(avc_settings_load_schema_calibration_limits(plugin, values), expected_result);
    return capture.text();
  }

  // Distinct markers so that anything the loading touches shows.
  void reset_values() {
    // Field i gets the value i + 1 and the bounds 91 + 2i and 92 + 2i. Field 1 therefore starts as
    // 2 within 93 to 94, numbers that no schema below uses as bounds.
    for (int i = 0; i < 5; ++i)
      values[i] = {static_cast<float>(i + 1), 91.0f + 2 * i, 92.0f + 2 * i};
  }

  static std::unique_ptr<testsupport::TempDir> schema_dir_;
  avc_calibration_value values[5];
  void SetUp() override {
    // Comes first because entering the schema namespace below depends on private mounts.
    TESTSUPPORT_NEED_PRIVATE_MOUNTS();
    // The namespace is entered once for the process; later tests find the folder set and just
    // reset their values.
    if (!schema_dir_) {
      auto dir = std::make_unique<testsupport::TempDir>("avc-schema-test");
      std::string error;
      ASSERT_TRUE(schema_namespace_enter(dir->path(), error)) << error;
      // Stored after the namespace was entered, so a failed attempt leaves the pointer null and
      // the next test tries again.
      schema_dir_ = std::move(dir);
    }
    reset_values();
  }
};
std::unique_ptr<testsupport::TempDir> AvcSchema::schema_dir_;

// Equal bounds, 3 and 3, are valid. Values are not pulled into the new range: refMinDb keeps 2
// although its maximum becomes 0.25.
TEST_F(AvcSchema, ReadsIntegerAndRealBoundsAndLeavesValues) {
  write_schema(R"({"properties": {
      "attenuationRangeDb": {"type": "number", "minimum": 0, "maximum": 40},
      "refMinDb": {"minimum": -90.5, "maximum": 0.25},
      "attackDbS": {"minimum": 3, "maximum": 3},
      "releaseDbS": {"minimum": 0.1, "maximum": 1e3},
      "gainRatio": {"minimum": -1, "maximum": 10}}})");
  EXPECT_EQ(load(true), "");
  const avc_calibration_value expected[] = {
      {1, 0, 40}, {2, -90.5f, 0.25f}, {3, 3, 3}, {4, 0.1f, 1000}, {5, -1, 10}};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(values[i].value, expected[i].value) << i;
    EXPECT_EQ(values[i].minimum, expected[i].minimum) << i;
    EXPECT_EQ(values[i].maximum, expected[i].maximum) << i;
  }
}

TEST_F(AvcSchema, FieldMissingFromSchemaIsUnbounded) {
  write_schema(R"({"properties": {
      "attenuationRangeDb": {"minimum": 0, "maximum": 40},
      "refMinDb": "not an object",
      "attackDbS": {"minimum": 1, "maximum": 2},
      "releaseDbS": {"minimum": 1, "maximum": 2}}})");
  // A member that is not an object counts as missing, like one that is absent. Both give an
  // information line and do not fail the load, unlike an object with incomplete bounds.
  EXPECT_EQ(load(true), "<6>AVC schema missing calibration field 'refMinDb', skipping\n"
                        "<6>AVC schema missing calibration field 'gainRatio', skipping\n");
  EXPECT_EQ(values[1].minimum, -FLT_MAX);
  EXPECT_EQ(values[1].maximum, FLT_MAX);
  EXPECT_EQ(values[4].minimum, -FLT_MAX);
  EXPECT_EQ(values[4].maximum, FLT_MAX);
  // The value keeps its marker; loading widens the bounds and nothing else.
  EXPECT_EQ(values[1].value, 2);
}

// Fields are handled in table order and the load stops at the first fault. In the last case
// attackDbS has minimum 4.5 above maximum 4, so fields 0 and 1 have their new bounds and fields 2
// to 4 keep their markers.
TEST_F(AvcSchema, BrokenSchemasFailAndKeepTheFieldsAfterTheFault) {
  struct Case {
    const char *schema;
    const char *log;
    int fields_bounded;  // fields before the fault, which keep their new bounds
  } cases[] = {
      {R"({"type": "object"})", "<4>AVC plugin schema is missing 'properties' object\n", 0},
      {R"({"properties": []})", "<4>AVC plugin schema is missing 'properties' object\n", 0},
      {R"({"properties": {"attenuationRangeDb": {"maximum": 4}}})",
       "<4>AVC schema field 'attenuationRangeDb' is missing minimum\n", 0},
      {R"({"properties": {"attenuationRangeDb": {"minimum": 0, "maximum": 4},
                          "refMinDb": {"minimum": 0, "maximum": "4"}}})",
       "<4>AVC schema field 'refMinDb' is missing maximum\n", 1},
      {R"({"properties": {"attenuationRangeDb": {"minimum": 0, "maximum": 4},
                          "refMinDb": {"minimum": 0, "maximum": 4},
                          "attackDbS": {"minimum": 4.5, "maximum": 4}}})",
       "<4>AVC schema field 'attackDbS' has invalid bounds\n", 2},
  };
  for (const Case &c : cases) {
    reset_values();
    write_schema(c.schema);
    EXPECT_EQ(load(false), c.log) << c.schema;
    for (int i = 0; i < 5; ++i) {
      // The schemas give the good fields a minimum of 0 while the markers start at 91, so a
      // minimum of 0 tells that a field was reached.
      EXPECT_EQ(values[i].minimum == 0, i < c.fields_bounded) << c.schema << ", field " << i;
      EXPECT_EQ(values[i].value, i + 1) << c.schema;
    }
  }
}

TEST_F(AvcSchema, DuplicatedMemberOrMissingFileFailsToLoad) {
  // The path as the loader builds and logs it. The test writes the same file through the temporary
  // folder.
  const std::string path = "/usr/share/sonbus/plugin_schemas/" + std::string(kSchemaFile);
  write_schema(R"({"properties": {"refMinDb": {"minimum": 0, "minimum": 1, "maximum": 4}}})");
  std::string log = load(false);
  // Searching backwards from position 0 can match at the start alone, so this is a prefix test.
  // The parser's remaining text, such as the position of the error, is not compared.
  EXPECT_EQ(log.rfind("<4>Failed to load AVC plugin schema " + path + ": duplicate object key", 0),
            0u)
      << log;

  std::filesystem::remove(schema_dir_->file(kSchemaFile));
  log = load(false);
  EXPECT_EQ(log.rfind("<4>Failed to load AVC plugin schema " + path + ": unable to open", 0), 0u)
      << log;
  // Still the marker, 91 + 2 * 1: both loads failed before the bounds of this field were changed.
  EXPECT_EQ(values[1].minimum, 93);
}

TEST_F(AvcSchema, WithoutValuesOnlyTheLoadingCounts) {
  write_schema(R"({"no properties": true})");
  StderrCapture capture;
  // With no array to fill, the load stops after reading the file. The missing 'properties' object,
  // an error when values are given, is neither checked nor logged.
  EXPECT_TRUE(avc_settings_load_schema_calibration_limits(GAINWARDEN_PLUGIN_NAME, nullptr));
  EXPECT_EQ(capture.text(), "");
}

TEST_F(AvcSchema, PathOf256CharactersIsRefusedEvenWhenTheFileExists) {
  // "/usr/share/sonbus/plugin_schemas/" + name + "_plugin_schema.json": 52 + name.
  const std::string name_255(203, 'n');
  // 52 + 203 is 255 characters, which still fits, and 52 + 204 is 256. The file names themselves
  // have 222 and 223 characters, so both files can be created.
  const std::string name_256(204, 'n');
  const std::string schema = R"({"properties": {}})";
  write_schema(schema, name_255 + "_plugin_schema.json");
  // Both files exist, so a refusal of the longer one must come from its path length and not from a
  // missing file.
  write_schema(schema, name_256 + "_plugin_schema.json");
  // The five notices show that the file was really opened and its empty 'properties' object
  // searched for each field.
  EXPECT_EQ(load(true, name_255.c_str()),
            "<6>AVC schema missing calibration field 'attenuationRangeDb', skipping\n"
            "<6>AVC schema missing calibration field 'refMinDb', skipping\n"
            "<6>AVC schema missing calibration field 'attackDbS', skipping\n"
            "<6>AVC schema missing calibration field 'releaseDbS', skipping\n"
            "<6>AVC schema missing calibration field 'gainRatio', skipping\n");
  EXPECT_EQ(load(false, name_256.c_str()), "<4>Failed to construct AVC schema path\n");
  EXPECT_EQ(load(false, nullptr), "<4>Failed to construct AVC schema path\n");
}

// ---- the bus helpers

TEST(AvcDbus, OpensThePrivateSystemBusAndReportsAMissingOne) {
  {
    // The bus is declared before the connection, so the connection is released first, while its
    // bus is still there. Both are gone before the address is changed below.
    testsupport::PrivateSystemBus private_bus;
    BusPtr bus;
    ASSERT_TRUE(dbus_open_dbus(camera::out(bus)));
    EXPECT_GE(sd_bus_is_bus_client(bus.get()), 0);
  }
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/socket", 1);
  StderrCapture capture;
  BusPtr bus;
  EXPECT_FALSE(dbus_open_dbus(camera::out(bus)));
  EXPECT_EQ(capture.text(), "<3>Unable to open system bus: No such file or directory\n");
  // The environment belongs to the whole process, so the dead address must not remain for later
  // tests.
  unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

// A sealed message holding a string, then a boolean, read from its start.
TEST(AvcDbus, ReadHelpersTakeOneValueAndLogWhatFails) {
  testsupport::PrivateSystemBus private_bus;
  BusPtr bus;
  ASSERT_TRUE(dbus_open_dbus(camera::out(bus)));
  BusMessagePtr message;
  // The signal is not sent; it is merely a message that can be filled and read locally.
  ASSERT_GE(sd_bus_message_new_signal(bus.get(), camera::out(message), "/p", "i.f", "S"), 0);
  // A boolean travels through the variable arguments as an int, hence the 1 and not a bool.
  ASSERT_GE(sd_bus_message_append(message.get(), "sb", "text", 1), 0);
  // sd-bus reads sealed messages, not ones still open for appending. The rewind then puts the read
  // position at the first value.
  ASSERT_GE(sd_bus_message_seal(message.get(), 1, 0), 0);
  ASSERT_GE(sd_bus_message_rewind(message.get(), 1), 0);

  StderrCapture capture;
  bool flag = false;
  const char *text = nullptr;
  // The type mismatch consumes nothing, which is why the string can still be read on the next
  // line. It logs the same text as the read past the end further down.
  EXPECT_FALSE(dbus_read_boolean(message.get(), &flag));  // the next value is the string
  EXPECT_TRUE(dbus_read_string(message.get(), &text));
  EXPECT_STREQ(text, "text");
  EXPECT_TRUE(dbus_read_boolean(message.get(), &flag));
  EXPECT_TRUE(flag);
  EXPECT_FALSE(dbus_read_string(message.get(), &text));  // nothing left
  EXPECT_FALSE(dbus_exit_container(message.get()));      // not inside one
  // Emitting on a closed connection fails.
  BusPtr closed;
  ASSERT_TRUE(dbus_open_dbus(camera::out(closed)));
  // A second connection is closed, so that the failure does not disturb the one on which the
  // message was made.
  sd_bus_close(closed.get());
  EXPECT_FALSE(dbus_emit_property_change(closed.get(), "/p", "i.f", "Enabled"));
  EXPECT_EQ(capture.text(),
            "<3>Unable to read dbus message: No such device or address\n"
            "<3>Unable to read dbus message: No such device or address\n"
            "<3>Failed to exit container: No such device or address\n"
            "<3>Failed to emit Enabled changed signal: Transport endpoint is not connected\n");
}

TEST(AvcDbus, GeneralErrorNamesVerbPropertyInterfaceAndPath) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  BusErrorGuard error_guard(&error);
  // The result is negative, so a property callback can return it directly after the error has been
  // filled in. The last word passed, "get", becomes the verb of the message.
  int r = dbus_set_general_bus_error("/p", "i.f", "Enabled", "get", &error);
  EXPECT_LT(r, 0);
  EXPECT_STREQ(error.name, "com.vesk.Sonbus.Error");
  EXPECT_STREQ(error.message, "Unable to get property Enabled in interface i.f at path /p");
}

// ---- the plug-in file

// What the tests know of each plug-in, independently of how it is built.
struct Variant {
  const char *name;
  avc_backend backend;
  // The functions it exports beyond the frame, separated by spaces.
  const char *own_exports;
  // Its writable properties, in vtable order.
  const char *writable_properties;
};
// Written out by hand, so a change to a plug-in's exports or properties has to be repeated here. A
// further plug-in needs its own row, or the tests that look it up stop at their first assertion.
constexpr Variant kVariants[] = {
    {"gainwarden:pipewire", AVC_BACKEND_PIPEWIRE, "sonbus_declare_plugin",
     "Enabled AttenuationRangeDb RefMinDb AttackDbS ReleaseDbS GainRatio DemoMode"},
    {"gainwarden:ak7755", AVC_BACKEND_CODEC,
     "amixer_helper_close_mixer amixer_helper_get_playback_dB amixer_helper_load_mixer "
     "amixer_helper_set_enum_control amixer_helper_set_playback_dB sonbus_declare_plugin "
     "unmute_and_maximized_output_gains",
     "Enabled"},
    {"gainwarden:drovix", AVC_BACKEND_DROVIX,
     "avc_drovix_call avc_drovix_set_enabled sonbus_declare_plugin unmute_and_maximized_output_gains",
     "Enabled"},
};

// Picks the row by the name the build gave this program. Null means there is no row, and callers
// must assert on it before use.
const Variant *variant_under_test() {
  for (const Variant &variant : kVariants)
    if (strcmp(variant.name, GAINWARDEN_PLUGIN_NAME) == 0)
      return &variant;
  return nullptr;
}

TEST(AvcPlugin, ExportsTheFrameAndItsOwnEntryPointsOnly) {
  const Variant *variant = variant_under_test();
  ASSERT_NE(variant, nullptr) << "no expectations for " GAINWARDEN_PLUGIN_NAME;
  // Symbols expected from each of the plug-ins, with their ELF type; the variant's own functions
  // are added below.
  std::map<std::string, std::string> expected{
      {"AVC_CALIBRATION_FIELD_COUNT", "OBJECT"},
      {"avc_calibration_fields", "OBJECT"},
      {"avc_settings_demo_mode_from_string", "FUNC"},
      {"avc_settings_demo_mode_to_string", "FUNC"},
      {"avc_settings_find_calibration_index_by_dbus_key", "FUNC"},
      {"avc_settings_find_calibration_index_by_key", "FUNC"},
      {"avc_settings_load_schema_calibration_limits", "FUNC"},
      {"avc_settings_parse_calibration", "FUNC"},
      {"avc_settings_read_enabled", "FUNC"},
      {"avc_settings_save", "FUNC"},
      {"avc_settings_serialize_calibration", "FUNC"},
      {"dbus_emit_property_change", "FUNC"},
      {"dbus_exit_container", "FUNC"},
      {"dbus_get_is_external", "FUNC"},
      {"dbus_open_dbus", "FUNC"},
      {"dbus_read_boolean", "FUNC"},
      {"dbus_read_string", "FUNC"},
      {"dbus_set_general_bus_error", "FUNC"},
  };
  // Extraction by >> splits at blanks, so the row's one string yields the names one by one.
  std::istringstream own(variant->own_exports);
  for (std::string name; own >> name;)
    expected.emplace(name, "FUNC");
  // The maps are compared whole: an extra symbol fails the test just as a missing one does, and so
  // does a function exported as an object.
  EXPECT_EQ(testsupport::exported_symbols(GAINWARDEN_PLUGIN), expected);
}

TEST(AvcPlugin, DescriptorNamesTheVariant) {
  const sonbus_plugin_descriptor *descriptor = sonbus_declare_plugin();
  ASSERT_NE(descriptor, nullptr);
  EXPECT_STREQ(descriptor->name, GAINWARDEN_PLUGIN_NAME);
  EXPECT_STREQ(descriptor->feature, "gainwarden");
  EXPECT_STREQ(descriptor->version, "1.0");
  ASSERT_NE(descriptor->interface, nullptr);
  EXPECT_STREQ(descriptor->interface->name, "com.vesk.SonbusPlugin.Gainwarden");
  EXPECT_EQ(descriptor->reserved1, nullptr);
  EXPECT_EQ(descriptor->reserved2, nullptr);
  // Repeated calls must return the same descriptor, not a new copy.
  EXPECT_EQ(sonbus_declare_plugin(), descriptor);
}

// The plug-in's own property callbacks, found in its vtable, called without an instance
// and with an instance of another back end.
TEST(AvcPlugin, PropertyCallbacksRefuseMissingOrForeignInstances) {
  // The variant's row supplies two things here: the back end that the foreign instance must differ
  // from, and the writable properties expected in the vtable.
  const Variant *variant = variant_under_test();
  ASSERT_NE(variant, nullptr) << "no expectations for " GAINWARDEN_PLUGIN_NAME;
  testsupport::PrivateSystemBus private_bus;
  BusPtr bus;
  ASSERT_TRUE(dbus_open_dbus(camera::out(bus)));
  const sd_bus_vtable *vtable = sonbus_declare_plugin()->interface->vtable;
  // The entry type is tested before the member name because x is a union: its property part is
  // valid for the two property types alone. The scan ends at the end marker and gives null for an
  // unknown name.
  auto property = [&](const char *name) -> const sd_bus_vtable * {
    for (const sd_bus_vtable *entry = vtable; entry->type != _SD_BUS_VTABLE_END; ++entry)
      if ((entry->type == _SD_BUS_VTABLE_PROPERTY ||
           entry->type == _SD_BUS_VTABLE_WRITABLE_PROPERTY) &&
          strcmp(entry->x.property.member, name) == 0)
        return entry;
    return nullptr;
  };
  // An open message for a getter to append to.
  auto reply_message = [&]() {
    BusMessagePtr message;
    // EXPECT is used because gtest's ASSERT macros return without a value, which a lambda
    // returning a message cannot do.
    EXPECT_GE(sd_bus_message_new_signal(bus.get(), camera::out(message), "/p", "i.f", "S"), 0);
    return message;
  };
  // A message holding one value of the property's type, ready to be read.
  auto value_message = [&](const char *signature) {
    BusMessagePtr message;
    EXPECT_GE(sd_bus_message_new_signal(bus.get(), camera::out(message), "/p", "i.f", "S"), 0);
    // The first letter of the signature selects the value: a boolean, 5.0 or "high". Both 5.0,
    // within the bounds 0 to 10 below, and "high", a known mode, would be acceptable, so a refusal
    // must come from the instance.
    if (signature[0] == 'b')
      EXPECT_GE(sd_bus_message_append(message.get(), "b", 1), 0);
    else if (signature[0] == 'd')
      EXPECT_GE(sd_bus_message_append(message.get(), "d", 5.0), 0);
    else
      EXPECT_GE(sd_bus_message_append(message.get(), "s", "high"), 0);
    EXPECT_GE(sd_bus_message_seal(message.get(), 1, 0), 0);
    EXPECT_GE(sd_bus_message_rewind(message.get(), 1), 0);
    return message;
  };

  avc_calibration_value values[5] = {{1, 0, 10}, {1, 0, 10}, {1, 0, 10}, {1, 0, 10}, {1, 0, 10}};
  sonbus_plugin_host host;
  avc_settings foreign{};
  // The codec variant gets a pipewire instance and the others a codec one, so the back end differs
  // from the plug-in's own in each case.
  foreign.backend =
      variant->backend == AVC_BACKEND_CODEC ? AVC_BACKEND_PIPEWIRE : AVC_BACKEND_CODEC;
  foreign.host = &host;
  // The foreign instance has a host and an array of values, so what sets it apart is its back end
  // and not missing data.
  foreign.calibration = values;

  // Every writable property without an instance; the variant's own (all but Enabled)
  // also with the foreign one.
  struct Case {
    const char *property;
    avc_settings *instance;
  };
  std::vector<Case> cases;
  std::string writable;
  for (const sd_bus_vtable *entry = vtable; entry->type != _SD_BUS_VTABLE_END; ++entry) {
    if (entry->type != _SD_BUS_VTABLE_WRITABLE_PROPERTY)
      continue;
    // Collects the names in vtable order with single blanks between them, the form in which the
    // row lists them.
    writable += (writable.empty() ? "" : " ") + std::string(entry->x.property.member);
    cases.push_back({entry->x.property.member, nullptr});
    if (strcmp(entry->x.property.member, "Enabled") != 0)
      cases.push_back({entry->x.property.member, &foreign});
  }
  // With the pipewire row this means 7 cases without an instance and 6 with the foreign one, 13
  // together. The other two rows have Enabled alone and give one case.
  EXPECT_EQ(writable, variant->writable_properties);
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.property) +
                 (c.instance ? " on a foreign instance" : " without instance"));
    const sd_bus_vtable *entry = property(c.property);
    ASSERT_NE(entry, nullptr);
    // The common tail of both error messages; the getter's and the setter's differ in the verb
    // before it.
    const std::string where = std::string(" property ") + c.property +
                              " in interface com.vesk.SonbusPlugin.Gainwarden at path /p";

    {
      // The getter has its own message and error object in this scope, so the setter below starts
      // with an empty error and cannot pass on the getter's text.
      BusMessagePtr reply = reply_message();
      sd_bus_error error = SD_BUS_ERROR_NULL;
      BusErrorGuard error_guard(&error);
      EXPECT_LT(entry->x.property.get(bus.get(), "/p", AVC_DBUS_INTERFACE, c.property, reply.get(),
                                      c.instance, &error),
                0);
      EXPECT_STREQ(error.name, "com.vesk.Sonbus.Error");
      // A missing message is turned into an empty string, because building a std::string from a
      // null pointer is undefined.
      EXPECT_EQ(std::string(error.message ? error.message : ""), "Unable to get" + where);
    }

    BusMessagePtr value = value_message(entry->x.property.signature);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    BusErrorGuard error_guard(&error);
    // Started after the getter's check, so the log compared below belongs to the setter.
    StderrCapture capture;
    EXPECT_LT(entry->x.property.set(bus.get(), "/p", AVC_DBUS_INTERFACE, c.property, value.get(),
                                    c.instance, &error),
              0);
    std::string log = capture.text();
    EXPECT_STREQ(error.name, "com.vesk.Sonbus.Error");
    EXPECT_EQ(std::string(error.message ? error.message : ""), "Unable to set" + where);
    // The Enabled setter logs a line of its own when there is no instance. The other setters
    // report through the bus error and log nothing.
    EXPECT_EQ(log, std::string(c.property) == "Enabled"
                       ? "<3>Settings for avc plugin has not been initialized\n"
                       : "");
  }
  // Had a setter gone through, the first or last field would now be 5, the mode would be high, or
  // the host would have recorded a save.
  EXPECT_EQ(values[0].value, 1);
  EXPECT_EQ(values[4].value, 1);
  EXPECT_EQ(foreign.demo_mode, AVC_DEMO_MODE_OFF);
  EXPECT_EQ(host.saved.size(), 0u);

  // IsExternal needs no instance.
  BusMessagePtr reply = reply_message();
  // A new error object, separate from those of the loop, for a getter that is expected to return 0
  // with a null instance.
  sd_bus_error error = SD_BUS_ERROR_NULL;
  BusErrorGuard error_guard(&error);
  EXPECT_EQ(property("IsExternal")
                ->x.property.get(bus.get(), "/p", AVC_DBUS_INTERFACE, "IsExternal", reply.get(),
                                 nullptr, &error),
            0);
}

}  // namespace
