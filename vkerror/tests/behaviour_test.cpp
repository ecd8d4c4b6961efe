// The calls behave the same whether the library forwards to GLib or serves them itself.
// Built twice: vkerror_own_test (no GLib in the process) and vkerror_glib_test (GLib
// linked after the library, so every call is forwarded).
#ifdef VKERROR_TEST_WITH_GLIB
#include <glib.h>
#endif
#include "vkerror.h"

#include <camera/guards.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "process.hpp"

namespace {

constexpr GQuark kDomain = 1;
constexpr GQuark kOtherDomain = 2;

// The release call both builds have: the library's own build has no g_error_free.
void error_clear(GError *error) { g_clear_error(&error); }
using ErrorPtr = camera::Owned<GError, error_clear>;

TEST(VkError, NewFormatsTheMessageAndClearLeavesNull) {
  GError *error = g_error_new(kDomain, 2, "g_error_new %d", 42);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->domain, kDomain);
  EXPECT_EQ(error->code, 2);
  EXPECT_STREQ(error->message, "g_error_new 42");
  g_clear_error(&error);
  EXPECT_EQ(error, nullptr);
}

TEST(VkError, NewLiteralCopiesTheMessage) {
  char text[] = "literal %d stays as it is";
  ErrorPtr error(g_error_new_literal(kDomain, 1, text));
  text[0] = 'X';
  EXPECT_EQ(error->domain, kDomain);
  EXPECT_EQ(error->code, 1);
  EXPECT_STREQ(error->message, "literal %d stays as it is");
}

TEST(VkError, SetStoresIntoAnEmptyPointer) {
  GError *literal = nullptr;
  g_set_error_literal(&literal, kDomain, 3, "g_set_error_literal");
  ErrorPtr literal_guard(literal);
  ASSERT_NE(literal, nullptr);
  EXPECT_EQ(literal->code, 3);
  EXPECT_STREQ(literal->message, "g_set_error_literal");

  GError *formatted = nullptr;
  g_set_error(&formatted, kDomain, 4, "g_set_error %d %s", 13, "x");
  ErrorPtr formatted_guard(formatted);
  ASSERT_NE(formatted, nullptr);
  EXPECT_EQ(formatted->code, 4);
  EXPECT_STREQ(formatted->message, "g_set_error 13 x");
}

TEST(VkError, SetOnASetPointerWarnsOnceAndKeepsTheFirstError) {
  GError *error = g_error_new_literal(kDomain, 1, "first");
  ErrorPtr guard(error);
  GError *const first = error;

  testsupport::StderrCapture literal_capture;
  g_set_error_literal(&error, kDomain, 2, "second");
  EXPECT_EQ(literal_capture.text(), "<3>error: GError already set\n");

  testsupport::StderrCapture formatted_capture;
  g_set_error(&error, kDomain, 3, "third %d", 3);
  EXPECT_EQ(formatted_capture.text(), "<3>error: GError already set\n");

  EXPECT_EQ(error, first);
  EXPECT_EQ(error->code, 1);
  EXPECT_STREQ(error->message, "first");
}

TEST(VkError, NullPointersAreIgnored) {
  testsupport::StderrCapture capture;
  g_set_error_literal(nullptr, kDomain, 1, "dropped");
  g_set_error(nullptr, kDomain, 1, "dropped %d", 1);
  g_clear_error(nullptr);
  GError *empty = nullptr;
  g_clear_error(&empty);
  EXPECT_EQ(empty, nullptr);
  EXPECT_EQ(capture.text(), "");
}

TEST(VkError, MatchesNeedsBothDomainAndCode) {
  ErrorPtr error(g_error_new_literal(kDomain, 7, "error_match"));
  EXPECT_TRUE(g_error_matches(error.get(), kDomain, 7));
  EXPECT_FALSE(g_error_matches(error.get(), kOtherDomain, 7));
  EXPECT_FALSE(g_error_matches(error.get(), kDomain, 8));
  EXPECT_FALSE(g_error_matches(nullptr, kDomain, 7));
}

TEST(VkErrorDeathTest, NullMessageOrFormatIsAProgrammingError) {
  // Called through pointers, out of the compiler's sight, so that it lets the null
  // arguments through.
  const char *volatile null_text = nullptr;
  auto *volatile new_formatted = &g_error_new;
  auto *volatile set_formatted = &g_set_error;
  EXPECT_DEATH(g_error_new_literal(kDomain, 1, null_text), "message != NULL");
  EXPECT_DEATH(new_formatted(kDomain, 1, null_text), "format != NULL");
  GError *error = nullptr;
  EXPECT_DEATH(g_set_error_literal(&error, kDomain, 1, null_text), "message != NULL");
  EXPECT_DEATH(set_formatted(&error, kDomain, 1, null_text), "format != NULL");
}

// CTest runs every test in a process of its own, so here the threads really race for
// the library's first use.
TEST(VkError, ConcurrentFirstUseFromSeveralThreads) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 200;
  std::latch start(kThreads);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int i = 0; i < kRounds; ++i) {
        GError *error = nullptr;
        g_set_error(&error, kDomain, t, "thread %d round %d", t, i);
        std::string expected = "thread " + std::to_string(t) + " round " + std::to_string(i);
        if (error == nullptr || error->message != expected || !g_error_matches(error, kDomain, t))
          ++wrong;
        g_clear_error(&error);
      }
    });
  }
  for (auto &thread : threads)
    thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

#ifdef VKERROR_TEST_WITH_GLIB

// An extended error domain makes GLib's construction observable: GLib runs the
// domain's init function on every error it makes, and its clear function on every
// error it frees. Errors the library made itself would run neither.
struct ProbeErrorPrivate {
  int marker;
};

std::atomic<int> probe_inits{0};
std::atomic<int> probe_clears{0};

void probe_error_private_init(ProbeErrorPrivate *priv) {
  priv->marker = 1;
  ++probe_inits;
}
void probe_error_private_copy(const ProbeErrorPrivate *src, ProbeErrorPrivate *dest) {
  dest->marker = src->marker;
}
void probe_error_private_clear(ProbeErrorPrivate *) { ++probe_clears; }

GQuark probe_error_quark(void);
G_DEFINE_EXTENDED_ERROR(ProbeError, probe_error)

TEST(VkErrorForwarding, EveryConstructorAndClearReachesGLib) {
  const GQuark domain = probe_error_quark();
  GError *literal = g_error_new_literal(domain, 1, "literal");
  GError *formatted = g_error_new(domain, 2, "formatted %d", 2);
  GError *set_literal = nullptr;
  g_set_error_literal(&set_literal, domain, 3, "set literal");
  GError *set_formatted = nullptr;
  g_set_error(&set_formatted, domain, 4, "set %s", "formatted");
  EXPECT_EQ(probe_inits.load(), 4);

  g_clear_error(&literal);
  g_clear_error(&formatted);
  g_clear_error(&set_literal);
  g_clear_error(&set_formatted);
  EXPECT_EQ(probe_clears.load(), 4);
}

TEST(VkErrorForwarding, ErrorsPassBetweenTheLibraryAndGLib) {
  // Made through the library, freed by GLib.
  GError *made_here = g_error_new_literal(kDomain, 1, "made by the library");
  g_error_free(made_here);

  // Made by GLib alone (the library has no g_error_copy), released through the library.
  GError *original = g_error_new_literal(kDomain, 2, "original");
  GError *made_by_glib = g_error_copy(original);
  EXPECT_TRUE(g_error_matches(made_by_glib, kDomain, 2));
  g_clear_error(&made_by_glib);
  EXPECT_EQ(made_by_glib, nullptr);
  g_clear_error(&original);
}

#endif

}  // namespace
