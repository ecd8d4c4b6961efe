// Random bytes, identifiers, and the hexadecimal and UUID conversions.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>

#include "log_capture.hpp"
#include "test_support.hpp"
#include "vaultwrap.h"

namespace {

using namespace vaultwrap_test;

TEST(VaultwrapHex, BytesBecomeUpperCaseTextAndComeBackFromEitherCase) {
  const guint8 bytes[] = {0x00, 0xAB, 0xFF};
  TextPtr text(vaultwrap_binary_to_hex_string(bytes, sizeof bytes));
  ASSERT_TRUE(text);
  EXPECT_STREQ(text.get(), "00ABFF");

  for (const char *input : {"00abff", "00ABFF", "00aBfF"}) {
    // Starts at a value no conversion gives, so that an unwritten count is noticed.
    gint32 count = -1;
    BufferPtr back(vaultwrap_hex_string_to_binary(input, &count));
    ASSERT_TRUE(back) << input;
    EXPECT_EQ(count, 3) << input;
    EXPECT_EQ(Bytes(back.get(), back.get() + 3), Bytes(bytes, bytes + 3)) << input;
  }
}

TEST(VaultwrapHex, EveryByteValueRoundTrips) {
  Bytes all(256);
  for (int i = 0; i < 256; i++)
    all[i] = static_cast<guint8>(i);
  TextPtr text(vaultwrap_binary_to_hex_string(all.data(), all.size()));
  ASSERT_TRUE(text);
  EXPECT_EQ(strlen(text.get()), 512u);
  EXPECT_EQ(std::string(text.get()).substr(0, 8), "00010203");
  // 256 bytes give 512 digits, so position 504 starts the last eight, the bytes 0xFC to 0xFF.
  EXPECT_EQ(std::string(text.get()).substr(504), "FCFDFEFF");
  gint32 count = 0;
  BufferPtr back(vaultwrap_hex_string_to_binary(text.get(), &count));
  ASSERT_EQ(count, 256);
  EXPECT_EQ(Bytes(back.get(), back.get() + 256), all);
}

// Success with nothing to return must stay distinct from failure, which is a null pointer: the
// text is an allocated empty string and the buffer is not null although its count is 0.
TEST(VaultwrapHex, EmptyInputGivesEmptyResultsThatAreNotFailures) {
  TextPtr text(vaultwrap_binary_to_hex_string(nullptr, 0));
  ASSERT_TRUE(text);
  EXPECT_STREQ(text.get(), "");
  gint32 count = -1;
  BufferPtr bytes(vaultwrap_hex_string_to_binary("", &count));
  EXPECT_TRUE(bytes);
  EXPECT_EQ(count, 0);
}

TEST(VaultwrapHex, ValidityTest) {
  struct Case {
    const char *text;
    bool valid;
    gint32 count;
  };
  // The last entry is four bytes long, an even length, so it has to be refused for its characters
  // and not for its size. The counts of the invalid rows are not compared.
  const Case cases[] = {
      {"", true, 0},       {"00", true, 1},   {"aBcDeF09", true, 4},
      {"ABC", false, 0},   {"0G", false, 0},  {"0", false, 0},
      {"00 ", false, 0},   {" 00", false, 0}, {"0x00", false, 0},
      {"00-11", false, 0}, {"zz", false, 0},  {"\xc3\xa9\xc3\xa9", false, 0},
  };
  for (const Case &c : cases) {
    // An invalid text must leave the caller's count alone, so -7 has to survive. For "aBcDeF09" it
    // becomes 4, one for two digits.
    gint32 count = -7;
    EXPECT_EQ(vaultwrap_is_string_valid_hex(c.text, &count), c.valid) << '"' << c.text << '"';
    EXPECT_EQ(count, c.valid ? c.count : -7) << '"' << c.text << '"';
    EXPECT_EQ(vaultwrap_is_string_valid_hex(c.text, nullptr), c.valid) << '"' << c.text << '"';
  }
}

TEST(VaultwrapUuid, EitherCaseGivesTheSameBytesAndComesBackLowerCase) {
  const char *lower = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
  const char *upper = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";
  // The bytes stand in the order of the text. A layout that swaps the first three groups, as some
  // UUID formats do, would fail here.
  const Bytes expected = from_hex("0f1e2d3c4b5a69788796a5b4c3d2e1f0");
  for (const char *text : {lower, upper}) {
    gint32 count = 0;
    BufferPtr bytes(vaultwrap_uuid_to_binary(text, &count));
    ASSERT_TRUE(bytes) << text;
    EXPECT_EQ(count, 16);
    EXPECT_EQ(Bytes(bytes.get(), bytes.get() + 16), expected) << text;
    TextPtr back(vaultwrap_binary_to_uuid_string(bytes.get()));
    EXPECT_STREQ(back.get(), lower);
  }
  EXPECT_EQ(vaultwrap_binary_to_uuid_string(nullptr), nullptr);
}

TEST(VaultwrapUuid, GeneratedIdentifiersAreRandomWithoutVersionBits) {
  // If the version nibble were forced to 4, all 64 would have it; by chance that
  // happens with probability 16^-64.
  std::set<Bytes> seen;
  // Counts texts whose version digit is 4. That digit is at index 14, after eight digits, a
  // hyphen, four digits and a second hyphen.
  int version_four = 0;
  for (int i = 0; i < 64; i++) {
    BufferPtr id(vaultwrap_generate_uuid());
    ASSERT_TRUE(id);
    seen.insert(Bytes(id.get(), id.get() + 16));
    TextPtr text(vaultwrap_binary_to_uuid_string(id.get()));
    ASSERT_TRUE(g_uuid_string_is_valid(text.get())) << text.get();
    version_four += text.get()[14] == '4';
  }
  // The set drops duplicates, so 64 entries mean that no identifier came twice.
  EXPECT_EQ(seen.size(), 64u);
  EXPECT_LT(version_four, 64);
}

TEST(VaultwrapRandom, BuffersHaveTheAskedLengthAndDiffer) {
  BufferPtr a(vaultwrap_generate_random_bytes(4096));
  BufferPtr b(vaultwrap_generate_random_bytes(4096));
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  EXPECT_NE(memcmp(a.get(), b.get(), 4096), 0);
  // Under the sanitizers and valgrind, reading all 4096 bytes shows they were allocated
  // and filled.
  unsigned sum = 0;
  for (int i = 0; i < 4096; i++)
    sum += a.get()[i];
  // The sum is at most 4096 * 255 = 1044480, which cannot wrap to 0. It is 0 just when the whole
  // buffer is zero.
  EXPECT_GT(sum, 0u);
  // Zero bytes still give a pointer that is not null, so callers can tell this from a failure.
  BufferPtr empty(vaultwrap_generate_random_bytes(0));
  EXPECT_TRUE(empty);
}

// Breaking a precondition is a programming error: a critical naming the check, a null
// result, and no memory touched beyond what was given.
TEST(VaultwrapPreconditions, BadTextGivesCriticalAndNull) {
  struct Case {
    const char *name;
    // The functions return different pointer types; void * lets one table hold them all.
    std::function<void *(gint32 *)> call;
    // A part of the critical's text, taken from the condition that failed. Rewording a check in
    // the library breaks the match.
    const char *check;
  };
  const Case cases[] = {
      {"odd hex",
       [](gint32 *n) { return static_cast<void *>(vaultwrap_hex_string_to_binary("ABC", n)); },
       "vaultwrap_is_string_valid_hex"},
      {"non-hex",
       [](gint32 *n) { return static_cast<void *>(vaultwrap_hex_string_to_binary("0G", n)); },
       "vaultwrap_is_string_valid_hex"},
      {"null hex",
       [](gint32 *n) { return static_cast<void *>(vaultwrap_hex_string_to_binary(nullptr, n)); },
       "hex_str != nullptr"},
      {"short uuid",
       [](gint32 *n) {
         return static_cast<void *>(vaultwrap_uuid_to_binary("0f1e2d3c-4b5a-6978-8796", n));
       },
       "g_uuid_string_is_valid"},
      {"uuid without hyphens",
       [](gint32 *n) {
         // 36 characters, the length of a valid UUID, so a check of the length alone would let it
         // through.
         return static_cast<void *>(
             vaultwrap_uuid_to_binary("0f1e2d3c4b5a69788796a5b4c3d2e1f0abcd", n));
       },
       "g_uuid_string_is_valid"},
      {"long uuid",
       [](gint32 *n) {
         // Begins with a complete valid UUID, so a parser that stops after 36 characters would
         // accept it.
         return static_cast<void *>(
             vaultwrap_uuid_to_binary("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0-0000", n));
       },
       "g_uuid_string_is_valid"},
      {"null uuid",
       [](gint32 *n) { return static_cast<void *>(vaultwrap_uuid_to_binary(nullptr, n)); },
       "uuid_str != nullptr"},
      {"null bytes",
       [](gint32 *) { return static_cast<void *>(vaultwrap_binary_to_hex_string(nullptr, 4)); },
       "bytes != nullptr || length == 0"},
  };
  for (const Case &c : cases) {
    testsupport::LogCapture log;
    gint32 count = 99;
    void *result = c.call(&count);
    EXPECT_EQ(result, nullptr) << c.name;
    // Does nothing for the expected null, and avoids a leak if a call returns a buffer after all.
    g_free(result);
    ASSERT_EQ(log.messages(G_LOG_LEVEL_CRITICAL).size(), 1u) << c.name;
    EXPECT_NE(log.messages(G_LOG_LEVEL_CRITICAL)[0].find(c.check), std::string::npos)
        << c.name << ": " << log.messages(G_LOG_LEVEL_CRITICAL)[0];
    // The library may leave the count alone or set it to 0; another value would claim bytes that
    // do not exist.
    if (count != 99) {
      EXPECT_EQ(count, 0) << c.name;
    }
  }
}

}  // namespace
