// The simulated platform behind libkiv, as the applets call it. Each test names its own
// state file, which the library loads on its next call.
#include "case_name.hpp"
#include "kiv.h"
#include "sim_folder.hpp"

#include <camera/guards.hpp>
#include <gtest/gtest.h>

#include <ostream>
#include <jansson.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using camera::ErrorPtr;
using camera::VariantPtr;
using MapPtr = camera::ObjectPtr<KivMap>;
using ChannelPtr = camera::ObjectPtr<KivChannel>;
using InputPtr = camera::ObjectPtr<KivInput>;
using StreamPtr = camera::ObjectPtr<KivStream>;

// Names a private platform for the rest of the test's process.
class Platform : public testing::Test {
protected:
  // Call this before the first library call of a test, since that call loads whatever
  // KIV_SIM_STATE names. An empty state gives a copy of the shipped sample. A second use()
  // replaces the folder, so the paths handed out before it no longer apply.
  void use(const std::string &state = {}) {
    sim_ = std::make_unique<SimFolder>(state);
    setenv("KIV_SIM_STATE", sim_->state_path().c_str(), 1);
    setenv("KIV_SIM_JOURNAL", sim_->journal_path().c_str(), 1);
  }
  std::string journal() const { return sim_->journal(); }
  std::string state() const { return sim_->state(); }

  // Keeps the folder alive as long as the fixture, because the environment variables go on naming
  // paths inside it while the test runs.
  std::unique_ptr<SimFolder> sim_;
};

// Prints with type annotations (the TRUE), so a uint32 90 reads "<uint32 90>" and cannot pass for
// an int32 in a comparison. The printed text is GLib's allocation, hence the copy into a
// std::string before g_free.
std::string map_text(KivMap *map) {
  VariantPtr v(g_variant_ref_sink(kiv_map_to_variant(map)));
  gchar *text = g_variant_print(v.get(), TRUE);
  std::string s = text;
  g_free(text);
  return s;
}

// Text that does not parse as an "a{sv}" records a test failure but does not end the test: the
// caller gets a null map and carries on.
MapPtr map_from(const char *text) {
  GVariant *v = g_variant_parse(G_VARIANT_TYPE_VARDICT, text, nullptr, nullptr, nullptr);
  if (!v) {
    ADD_FAILURE() << "not a dictionary: " << text;
    return nullptr;
  }
  // g_variant_parse returns a full reference rather than a floating one, so it is taken over here
  // without a ref_sink.
  VariantPtr owned(v);
  return MapPtr(kiv_map_new_from_variant(v, nullptr));
}

// One filter applied to one channel. The outcome is a single string, so lists, empty results and
// errors can share one table.
struct ResolutionCase {
  guint32 channel;
  const char *filter;
  const char *expected;  // "WxH,WxH", "" for no block, or "error: message"
};

// Shown in test names and failures in place of the raw bytes.
void PrintTo(const ResolutionCase &c, std::ostream *os) { *os << c.filter; }

// Platform supplies the private state file and is the testing::Test base. WithParamInterface only
// adds GetParam().
class Resolutions : public Platform, public testing::WithParamInterface<ResolutionCase> {};

// Folds the three possible outcomes into one string: an error becomes "error: " plus its message,
// a list becomes sizes joined by commas, and both a null list and a list of count 0 become "".
TEST_P(Resolutions, FilterTheChannelsList) {
  use();
  ChannelPtr channel(kiv_channel_get(GetParam().channel, nullptr));
  ASSERT_TRUE(channel);
  MapPtr filter = map_from(GetParam().filter);
  GError *error = nullptr;
  KivResolutionList *list = kiv_channel_get_resolutions(channel.get(), filter.get(), &error);
  ErrorPtr owned(error);
  std::string got;
  if (error) {
    got = std::string("error: ") + error->message;
  } else if (list) {
    for (guint64 i = 0; i < list->count; i++)
      got += (i ? "," : "") + std::to_string(list->resolutions[i].width) + "x" +
             std::to_string(list->resolutions[i].height);
  }
  // g_free accepts NULL, so the error and no-list outcomes need no branch of their own.
  g_free(list);
  EXPECT_EQ(got, GetParam().expected);
}

// Sizes are expected in the channel's own order, except that 'minmax' gives the smallest first. A
// limit of 400000 pixels keeps 640x480 (307200) and 640x360 (230400) but drops 1024x768 (786432).
// '1920:1080' has to match as the ratio 16:9 does, not as text. A plain <3> is an int32, so it is
// refused where 'u' is needed. The 'most' case adds a limit that no size meets: the bad word must
// still be reported instead of an empty result. The trailing blank in '16:9 ' must be refused as
// well.
INSTANTIATE_TEST_SUITE_P(
    Cases, Resolutions,
    testing::Values(
        ResolutionCase{1, "{}", "1920x1080,1280x720,1440x1080,1024x768,640x480,640x360"},
        ResolutionCase{1, "{'select': <'max'>}", "1920x1080"},
        ResolutionCase{1, "{'select': <'minmax'>}", "640x360,1920x1080"},
        ResolutionCase{1, "{'select': <'default'>}", "1280x720"},
        ResolutionCase{1, "{'format': <uint32 1>}", "1920x1080,1280x720,1024x768,640x480,640x360"},
        ResolutionCase{1, "{'aspect_ratio': <'16:9'>}", "1920x1080,1280x720,640x360"},
        ResolutionCase{1, "{'aspect_ratio': <'1920:1080'>, 'select': <'max'>}", "1920x1080"},
        ResolutionCase{1, "{'format': <uint32 3>, 'pixel.limit': <uint32 400000>}",
                       "640x480,640x360"},
        ResolutionCase{1, "{'dptz': <true>, 'aspect_ratio': <'4:3'>}",
                       "1440x1080,1024x768,640x480"},
        ResolutionCase{1, "{'pixel.limit': <uint32 1>}", ""},
        ResolutionCase{1, "{'format': <3>}",
                       "error: Resolution filter 'format' must be of type 'u'"},
        ResolutionCase{1, "{'colour': <'red'>}", "error: Unknown resolution filter 'colour'"},
        ResolutionCase{1, "{'select': <'most'>, 'pixel.limit': <uint32 1>}",
                       "error: Unknown resolution select 'most'"},
        ResolutionCase{1, "{'aspect_ratio': <'wide'>}", "error: Invalid aspect ratio 'wide'"},
        ResolutionCase{1, "{'aspect_ratio': <'16:9 '>}", "error: Invalid aspect ratio '16:9 '"}),
    testsupport::CaseIndex());

// The calls below are made in exactly the order of the expected journal, so adding, moving or
// removing one means changing that text too. Refused calls are part of it, each with its reason.
TEST_F(Platform, ChangesAreJournalledInOrderAndWrittenBack) {
  use();
  ChannelPtr channel(kiv_channel_get(1, nullptr));
  InputPtr input(kiv_input_new(1, nullptr));
  StreamPtr stream(kiv_stream_get(42, nullptr));
  ASSERT_TRUE(channel && input && stream);
  GError *error = nullptr;
  // The window fits the 1920x1080 frame: 4 + 480 = 484 across and 406 + 268 = 674 down.
  EXPECT_TRUE(kiv_channel_set_crop(channel.get(), 4, 406, 480, 268, &error));
  // Here the right edge would be 1500 + 480 = 1980, beyond 1920, so the call must fail and leave
  // the first crop in place.
  EXPECT_FALSE(kiv_channel_set_crop(channel.get(), 1500, 0, 480, 268, &error));
  ASSERT_TRUE(error);
  EXPECT_STREQ(error->message, "Crop window 480x268 at 1500,0 exceeds 1920x1080");
  // The same variable receives the next error, and GLib requires it to be NULL before it is passed
  // on again.
  g_clear_error(&error);
  // 'enabled' is a boolean in the channel's settings. An entry of another type is refused, not
  // converted, even though 1 could be read as true.
  MapPtr enable = map_from("{'enabled': <uint32 1>}");
  EXPECT_FALSE(kiv_channel_set_settings(channel.get(), enable.get(), &error));
  EXPECT_STREQ(error->message, "Wrong type for 'enabled': expected 'b', got 'u'");
  g_clear_error(&error);
  MapPtr mirror = map_from("{'mirror': <true>}");
  EXPECT_TRUE(kiv_channel_set_stream_profile(channel.get(), "default", KIV_FORMAT_H265,
                                             mirror.get(), nullptr));
  // The journal writes this double as "0", without a fraction.
  EXPECT_TRUE(kiv_channel_set_framerate(channel.get(), 0.0, nullptr));
  EXPECT_TRUE(kiv_input_stop(input.get(), nullptr));
  EXPECT_TRUE(kiv_stream_set_bitrate(stream.get(), 1000, nullptr));
  // A null map is a valid argument here and is journalled as NULL, unlike an empty dictionary.
  EXPECT_TRUE(kiv_stream_attach(stream.get(), nullptr, nullptr));
  EXPECT_TRUE(kiv_stream_force_key_frame(stream.get(), nullptr));
  MapPtr quota = map_from("{'global.buffering.limit': <uint32 0>}");
  EXPECT_TRUE(kiv_stream_set_quota(quota.get(), nullptr));

  // Compares the whole journal, so an extra line, a missing line or a changed order fails as well
  // as wrong wording.
  EXPECT_EQ(journal(),
            "kiv_channel_set_crop(channel 1, 4, 406, 480, 268)\n"
            "kiv_channel_set_crop(channel 1, 1500, 0, 480, 268) failed: Crop window 480x268 at "
            "1500,0 exceeds 1920x1080\n"
            "kiv_channel_set_settings(channel 1, {'enabled': <uint32 1>}) failed: Wrong type for "
            "'enabled': expected 'b', got 'u'\n"
            "kiv_channel_set_stream_profile(channel 1, 'default', 3, {'mirror': <true>})\n"
            "kiv_channel_set_framerate(channel 1, 0)\n"
            "kiv_input_stop(input 1)\n"
            "kiv_stream_set_bitrate(stream 42, 1000)\n"
            "kiv_stream_attach(stream 42, NULL)\n"
            "kiv_stream_force_key_frame(stream 42)\n"
            "kiv_stream_set_quota({'global.buffering.limit': <uint32 0>})\n");

  // What the next process would load.
  VariantPtr saved(
      g_variant_parse(G_VARIANT_TYPE_VARDICT, state().c_str(), nullptr, nullptr, nullptr));
  // The written file must parse again as one dictionary. The searches that follow look for
  // fragments only and would not notice broken syntax around them.
  ASSERT_TRUE(saved);
  const std::string text = state();
  EXPECT_NE(text.find("'crop': <(uint32 4, uint32 406, uint32 480, uint32 268)>"),
            std::string::npos);
  EXPECT_NE(text.find("'global.buffering.limit': <uint32 0>"), std::string::npos);
  EXPECT_NE(text.find("'bitrate': <uint32 1000>"), std::string::npos);
  // Reads the profile back through the library. The default passed below is FALSE, so the check
  // holds only if the 'mirror' entry was really stored as a boolean.
  MapPtr profile(
      kiv_channel_get_stream_profile(channel.get(), "default", KIV_FORMAT_H265, nullptr));
  ASSERT_TRUE(profile);
  EXPECT_TRUE(kiv_map_get_boolean(profile.get(), "mirror", FALSE));
}

// Both streams have a 'debug' map, so the difference between them can come only from the
// 'failures' entry, which names the call and id 42.
TEST_F(Platform, InjectedFailureHitsOnlyTheNamedCallAndId) {
  use(R"({'streams': <[{'id': <uint32 3>, 'debug': <{'a': <1>}>}, {'id': <uint32 42>, 'debug': <{'a': <1>}>}]>,
          'failures': <[{'call': <'kiv_stream_get_debug'>, 'id': <uint32 42>, 'message': <'no debug today'>,
                         'code': <uint32 5>}]>})");
  StreamPtr s3(kiv_stream_get(3, nullptr));
  StreamPtr s42(kiv_stream_get(42, nullptr));
  ASSERT_TRUE(s3 && s42);
  MapPtr ok(kiv_stream_get_debug(s3.get(), nullptr));
  EXPECT_TRUE(ok);
  GError *error = nullptr;
  MapPtr failed(kiv_stream_get_debug(s42.get(), &error));
  ErrorPtr owned(error);
  EXPECT_FALSE(failed);
  ASSERT_TRUE(error);
  // The 'code' 5 and the 'message' in the state file must come out as the code and text of an
  // error in the KIV_ERROR domain.
  EXPECT_TRUE(g_error_matches(error, KIV_ERROR, KIV_ERROR_NOT_SUPPORTED));
  EXPECT_STREQ(error->message, "no debug today");
  // Neither stream has an 'info' field, and no failure is injected for this call: the null result
  // stands for absent data.
  MapPtr info(kiv_stream_get_info(s3.get(), nullptr));
  EXPECT_FALSE(info) << "a stream without an info map has none";
}

// With 'global' set, the failure applies to the call made without a channel, while the same
// function on channel 1 must still work.
TEST_F(Platform, GlobalInjectedFailureSparesTheElements) {
  use(R"({'channel.info': <{'channel.count': <uint32 1>}>,
          'channels': <[{'id': <uint32 1>, 'info': <{'key': <'input'>}>}]>,
          'failures': <[{'call': <'kiv_channel_get_info'>, 'global': <true>}]>})");
  GError *error = nullptr;
  MapPtr global(kiv_channel_get_info(nullptr, &error));
  ErrorPtr owned(error);
  EXPECT_FALSE(global);
  ASSERT_TRUE(error);
  // The injected entry gives no 'message', so the text is built from the name of the call.
  EXPECT_STREQ(error->message, "kiv_channel_get_info failed");
  ChannelPtr channel(kiv_channel_get(1, nullptr));
  MapPtr info(kiv_channel_get_info(channel.get(), nullptr));
  EXPECT_TRUE(info);
}

// The temporary map made by map_from lives until the end of the full expression, so the pointer
// from get() stays valid throughout each call it is passed to.
TEST_F(Platform, ChannelsBySelectorAndFilterAndStreamsWithoutTheGlobalOne) {
  use();
  ChannelPtr by_input(kiv_channel_get_ex(map_from("{'input': <uint32 1>}").get(), nullptr));
  ASSERT_TRUE(by_input);
  EXPECT_EQ(kiv_channel_get_id(by_input.get()), 1u);
  GError *error = nullptr;
  ChannelPtr none(kiv_channel_get_ex(map_from("{'input': <uint32 9>}").get(), &error));
  ErrorPtr owned(error);
  EXPECT_FALSE(none);
  EXPECT_STREQ(error->message, "No channel matches {'input': <uint32 9>}");

  // Both conditions must hold for a channel to be listed. The result is a list whose elements each
  // carry a reference, so it is released with g_object_unref per element.
  GList *views =
      kiv_channel_get_filtered(map_from("{'key': <'view'>, 'source': <uint32 1>}").get(), nullptr);
  std::string ids;
  for (GList *l = views; l; l = l->next)
    ids += std::to_string(kiv_channel_get_id(static_cast<KivChannel *>(l->data))) + " ";
  g_list_free_full(views, g_object_unref);
  EXPECT_EQ(ids, "2 3 ");

  // Stream 0 is left out of the listing but can still be fetched by its id, as the end of this
  // test checks.
  GList *streams = kiv_stream_get_all(nullptr);
  ids.clear();
  for (GList *l = streams; l; l = l->next)
    ids += std::to_string(kiv_stream_get_id(static_cast<KivStream *>(l->data))) + " ";
  g_list_free_full(streams, g_object_unref);
  EXPECT_EQ(ids, "3 42 ");
  StreamPtr global(kiv_stream_get(0, nullptr));
  EXPECT_TRUE(global);
}

TEST_F(Platform, EventDescriptorIsReadableWhilePendingAndHangsUpWhenClosed) {
  use(R"({'inputs': <[{'id': <uint32 0>, 'info': <@a{sv} {}>,
          'events': <[{'rotation': <uint32 90>}, {'rotation': <uint32 180>}]>, 'events.closed': <true>}]>})");
  InputPtr input(kiv_input_new(0, nullptr));
  ASSERT_TRUE(input);
  std::string seen;
  // Each turn takes one event. With two events in the state the loop reads twice, then
  // 'events.closed' makes the third poll return without POLLIN, which ends it. The one-second
  // timeout turns a descriptor that never becomes ready into a failure instead of a hang.
  for (;;) {
    pollfd p{kiv_input_get_event_fd(input.get(), nullptr), POLLIN, 0};
    ASSERT_GE(p.fd, 0);
    ASSERT_EQ(poll(&p, 1, 1000), 1);
    // poll reports a hang-up even though only POLLIN was asked for, so a closed source still wakes
    // it. POLLIN is tested first, so pending events are read before the hang-up counts.
    if (!(p.revents & POLLIN))
      break;
    MapPtr event(kiv_input_get_event(input.get(), nullptr));
    ASSERT_TRUE(event);
    seen += map_text(event.get());
  }
  EXPECT_EQ(seen, "{'rotation': <uint32 90>}{'rotation': <uint32 180>}");
  GError *error = nullptr;
  // Asking again once the events are used up must give an error and no map, not wait for another
  // event.
  MapPtr none(kiv_input_get_event(input.get(), &error));
  ErrorPtr owned(error);
  EXPECT_STREQ(error->message, "No pending event on input 0");
}

TEST_F(Platform, EventFifoHandsOverEachLineAsItArrives) {
  use();
  // The FIFO lives in the test's own folder, so use() has to come first to create it. Its sample
  // state is then overwritten before any library call can load it.
  const std::string fifo = sim_->state_path() + ".events";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  testsupport::write_file(sim_->state_path(),
                          "{'inputs': <[{'id': <uint32 1>, 'events.fifo': <'" + fifo + "'>}]>}");
  InputPtr input(kiv_input_new(1, nullptr));
  ASSERT_TRUE(input);
  pollfd p{kiv_input_get_event_fd(input.get(), nullptr), POLLIN, 0};
  ASSERT_GE(p.fd, 0);
  // A timeout of 0 only samples the descriptor. It must show neither data nor a hang-up before the
  // first writer has come.
  EXPECT_EQ(poll(&p, 1, 0), 0) << "nothing written yet";

  // Opening a FIFO for writing blocks until some process has it open for reading, so the event
  // descriptor has to be fetched before this line.
  int writer = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  // Both lines go out in one write. After the first event is taken, the second must still make the
  // descriptor readable, although no new bytes arrive.
  const std::string lines = "{'rotation': <uint32 90>}\n{'rotation': <uint32 270>}\n";
  ASSERT_EQ(write(writer, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
  std::string seen;
  for (int i = 0; i < 2; i++) {
    ASSERT_EQ(poll(&p, 1, 1000), 1);
    EXPECT_TRUE(p.revents & POLLIN);
    MapPtr event(kiv_input_get_event(input.get(), nullptr));
    ASSERT_TRUE(event);
    seen += map_text(event.get());
  }
  EXPECT_EQ(seen, "{'rotation': <uint32 90>}{'rotation': <uint32 270>}");
  // The writer is still open here, so an idle source must not look closed. Only the close that
  // follows may produce POLLHUP.
  EXPECT_EQ(poll(&p, 1, 0), 0) << "both lines taken";
  close(writer);
  ASSERT_EQ(poll(&p, 1, 1000), 1);
  EXPECT_TRUE(p.revents & POLLHUP);
}

// A key looked up in one snapshot must work in the next, even one of another stream taken after
// the first was destroyed. Key 0 means that there is no such counter.
TEST_F(Platform, StatisticsKeysStayValidAcrossSnapshots) {
  use();
  StreamPtr s3(kiv_stream_get(3, nullptr));
  KivDynamic *first = kiv_stream_get_dynamic_statistics(s3.get(), nullptr);
  ASSERT_TRUE(first);
  const guint frames = kiv_dynamic_key(first, "total_frames");
  EXPECT_NE(frames, 0u);
  EXPECT_EQ(kiv_dynamic_key(first, "no_such_counter"), 0u);
  EXPECT_EQ(kiv_dynamic_u64(first, frames), 111690u);
  EXPECT_DOUBLE_EQ(kiv_dynamic_f64(first, kiv_dynamic_key(first, "framerate")), 29.97);
  kiv_dynamic_destroy(first);
  StreamPtr s42(kiv_stream_get(42, nullptr));
  KivDynamic *second = kiv_stream_get_dynamic_statistics(s42.get(), nullptr);
  // Uses the key found in stream 3's snapshot to read stream 42's: 900 here, against 111690 there.
  EXPECT_EQ(kiv_dynamic_u64(second, frames), 900u);
  kiv_dynamic_destroy(second);
}

TEST_F(Platform, UnreadableStateFailsEveryCallWithTheReason) {
  // The only channel has no 'id', which makes the whole state unusable. A call that has nothing to
  // do with channels must therefore fail too.
  use("{'channels': <[{'settings': <@a{sv} {}>}]>}");
  GError *error = nullptr;
  EXPECT_FALSE(kiv_mode_new(&error));
  ErrorPtr owned(error);
  ASSERT_TRUE(error);
  // Searches for the reason within the message, so the text around it may change.
  EXPECT_NE(
      std::string(error->message).find("every element of 'channels' needs an 'id' of type 'u'"),
      std::string::npos)
      << error->message;
}

// An element given "id" twice is named by the last, as its other fields are: it is found,
// listed and changed under that id alone.
TEST_F(Platform, ElementGivenTwoIdsIsNamedByTheLast) {
  // 'settings' stands between the two ids, so it has to stay with the element whichever id names
  // it.
  use("{'streams': <[{'id': <uint32 5>, 'settings': <{'bitrate': <uint32 1>}>, "
      "'id': <uint32 7>}]>}");
  EXPECT_FALSE(StreamPtr(kiv_stream_get(5, nullptr)));
  GList *streams = kiv_stream_get_all(nullptr);
  // An ASSERT, because the next line dereferences the first node and an empty GList is NULL.
  ASSERT_EQ(g_list_length(streams), 1u);
  EXPECT_EQ(kiv_stream_get_id(static_cast<KivStream *>(streams->data)), 7u);
  g_list_free_full(streams, g_object_unref);
  StreamPtr stream(kiv_stream_get(7, nullptr));
  ASSERT_TRUE(stream);
  EXPECT_TRUE(kiv_stream_set_bitrate(stream.get(), 2, nullptr));
  MapPtr settings(kiv_stream_get_settings(stream.get(), nullptr));
  // The element started with bitrate 1 and the default is 0, so 2 proves that the change reached
  // the element found under id 7.
  EXPECT_EQ(kiv_map_get_uint32(settings.get(), "bitrate", 0), 2u);
}

// A change must outlast the process or fail: here the temporary copy that replaces the
// state file cannot be made, as its name would be too long.
TEST_F(Platform, ChangeThatCannotBeStoredFailsAndIsNotKept) {
  use();
  // A name of 250 bytes still fits the usual limit of 255, so the state itself can be copied and
  // loaded. A temporary name that adds more than five bytes to it does not fit.
  const std::string path =
      std::filesystem::path(sim_->state_path()).replace_filename(std::string(250, 's'));
  std::filesystem::copy_file(sim_->state_path(), path);
  setenv("KIV_SIM_STATE", path.c_str(), 1);
  ChannelPtr channel(kiv_channel_get(1, nullptr));
  ASSERT_TRUE(channel);
  guint32 x = 0, y = 0, w = 0, h = 0;
  // Notes the crop and the file's content before the change. The checks after the failed call
  // compare both the platform in memory and the file with them.
  ASSERT_TRUE(kiv_channel_get_crop(channel.get(), &x, &y, &w, &h, nullptr));
  const std::string before = testsupport::read_file(path);

  GError *error = nullptr;
  EXPECT_FALSE(kiv_channel_set_crop(channel.get(), 4, 406, 480, 268, &error));
  ErrorPtr owned(error);
  const std::string message = "Cannot write platform state " + path + ": File name too long";
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, message);
  guint32 x_after = 0, y_after = 0, w_after = 0, h_after = 0;
  ASSERT_TRUE(kiv_channel_get_crop(channel.get(), &x_after, &y_after, &w_after, &h_after, nullptr));
  EXPECT_EQ(std::vector<guint32>({x_after, y_after, w_after, h_after}),
            std::vector<guint32>({x, y, w, h}));
  EXPECT_EQ(testsupport::read_file(path), before);
  // The journal still goes to the path set by use(), as only KIV_SIM_STATE was changed. The failed
  // change is recorded there with the same reason the caller gets.
  EXPECT_EQ(journal(),
            "kiv_channel_set_crop(channel 1, 4, 406, 480, 268) failed: " + message + "\n");
}

// A device or a pipe as the state file would be read without end.
TEST_F(Platform, StateThatIsNoRegularFileIsRefused) {
  // One path is a character device and the other a folder. Each turn names a new state path, and
  // the next call has to load it afresh.
  for (const char *path : {"/dev/zero", "/tmp"}) {
    SCOPED_TRACE(path);
    setenv("KIV_SIM_STATE", path, 1);
    GError *error = nullptr;
    EXPECT_FALSE(kiv_mode_new(&error));
    ErrorPtr owned(error);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message,
              std::string("Cannot load platform state ") + path + ": not a regular file");
  }
}

// A value of another type counts as missing: 'i' holds an int32 7, so the uint32 getter returns
// its default 9 instead of converting.
TEST(Map, TypedGettersFallBackToTheDefaultForAnotherType) {
  MapPtr map =
      map_from("{'u': <uint32 7>, 'i': <7>, 'b': <true>, 'p': <(uint32 1, uint32 2)>, 's': <'x'>}");
  EXPECT_EQ(kiv_map_get_uint32(map.get(), "u", 9), 7u);
  EXPECT_EQ(kiv_map_get_uint32(map.get(), "i", 9), 9u);
  EXPECT_EQ(kiv_map_get_boolean(map.get(), "u", FALSE), FALSE);
  // The first number fills the low 32 bits and the second the high ones: (1, 2) becomes 1 + 2 *
  // 2^32 = 8589934593.
  EXPECT_EQ(kiv_map_get_pair32u(map.get(), "p", 0), 1u | (2ull << 32));
  EXPECT_STREQ(kiv_map_get_string(map.get(), "missing", nullptr, "def"), "def");
  EXPECT_STREQ(kiv_map_get_string(map.get(), "s", nullptr, "def"), "x");
  const kiv::NativeMap &native = kiv_map_native_ref(map.get());
  EXPECT_TRUE(std::holds_alternative<std::int32_t>(native.at("i")));
  EXPECT_EQ(native.begin()->first, "b") << "entries are ordered by key";
}

TEST(Map, JsonDumpIsValidJsonWithTypes) {
  MapPtr map = map_from("{'t': <uint64 18446744073709551615>}");
  // Covers the characters that JSON requires to be escaped: a quote, a backslash, a newline and a
  // control character.
  kiv_map_set_string(map.get(), "s", "a \"quoted\"\\ line\n\x01");
  // JSON has no number for infinity, so the dump has to write it as the string "inf".
  kiv_map_set_double(map.get(), "inf", HUGE_VAL);
  kiv_map_set_double(map.get(), "d", 29.97);
  kiv_map_set_quad32u(map.get(), "q", 1, 2, 3, 4);
  ASSERT_TRUE(map);
  char *text = nullptr;
  size_t size = 0;
  // Points stdout at a memory stream while the dump runs. Nothing that prints, such as a failing
  // check, belongs between here and the line that restores it, or it would end up in the JSON.
  FILE *saved = stdout;
  stdout = open_memstream(&text, &size);
  kiv_map_dump_json(map.get());
  // The buffer and its size are final only after the stream is flushed or closed, so this must
  // come before they are parsed.
  fclose(stdout);
  stdout = saved;
  json_error_t error;
  // 64-bit unsigned values exceed what jansson keeps as an integer; read them as reals.
  json_t *root = json_loadb(text, size, JSON_DECODE_INT_AS_REAL, &error);
  free(text);
  ASSERT_TRUE(root) << error.text;
  EXPECT_STREQ(json_string_value(json_object_get(json_object_get(root, "s"), "value")),
               "a \"quoted\"\\ line\n\x01");
  EXPECT_STREQ(json_string_value(json_object_get(json_object_get(root, "inf"), "value")), "inf");
  EXPECT_STREQ(json_string_value(json_object_get(json_object_get(root, "t"), "type")), "t");
  EXPECT_EQ(json_array_size(json_object_get(json_object_get(root, "q"), "value")), 4u);
  EXPECT_DOUBLE_EQ(json_real_value(json_object_get(json_object_get(root, "d"), "value")), 29.97);
  json_decref(root);
}

}  // namespace
