// The stream and buffering tables of kiv-stream-ctrl, through the shipped program.
#include "kiv_sim.hpp"

#include <gtest/gtest.h>

namespace {

// The escape pair encloses the text and the newline stays outside it, so the expected headers must
// match the program's output byte for byte, padding included.
std::string bold(const std::string &line) { return "\033[1m" + line + "\033[0m\n"; }

// Takes the stream dictionaries as comma-separated GVariant text and wraps them in the one
// 'streams' array of the simulated platform. Values must carry their type where it matters: a bare
// 5 is an int32, and an empty map is written @a{sv} {} because GVariant cannot infer the type of
// an empty dictionary.
std::string platform_with_streams(const std::string &streams) {
  return "{'streams': <[" + streams + "]>}";
}

// The platform holds one stream, with id 0 and an empty debug map, and neither table gives it a
// row. The headers still appear and the exit status is 0. With no rows, -e changes nothing: the
// list keeps the plain header, without Peers, Unique or the extra columns.
TEST(StreamTable, NoStreamsPrintOnlyTheHeaders) {
  KivSim sim(platform_with_streams("{'id': <uint32 0>, 'debug': <@a{sv} {}>}"));
  auto r = sim.run("kiv-stream-ctrl", {"-l"});
  EXPECT_TRUE(r.exited_with(0)) << r;
  EXPECT_EQ(r.out, bold("Channel  Id  Resolution  Format  Framerate  Bitrate  Identity"));
  r = sim.run("kiv-stream-ctrl", {"-l", "-e"});
  EXPECT_EQ(r.out, bold("Channel  Id  Resolution  Format  Framerate  Bitrate  Identity"));
  r = sim.run("kiv-stream-ctrl", {"-D"});
  EXPECT_TRUE(r.exited_with(0)) << r;
  EXPECT_EQ(r.out, bold("Id  BufCount  us  Bytes  Framerate"));
  EXPECT_EQ(r.err, "");
}

// Formats by exact type and subformat, the sharing column, long ids, a stream without a
// debug map between its neighbours, and statistics overriding the info's rates.
const char listed_streams[] = R"(
  {'id': <uint32 42>,
   'info': <{'channel': <uint32 3>, 'resolution': <(uint32 1920, uint32 1080)>,
             'framerate': <30.0>, 'bitrate': <uint32 4000000>, 'peers': <uint32 2>,
             'subformat': <'planar_rgb'>}>,
   'settings': <{'format': <uint32 99>, 'identity': <'live'>}>,
   'debug': <@a{sv} {}>},
  {'id': <uint32 7>, 'info': <@a{sv} {}>, 'settings': <@a{sv} {}>},
  {'id': <uint32 74565>,
   'info': <{'channel': <uint32 1>, 'resolution': <(uint32 640, uint32 360)>,
             'framerate': <29.97>, 'bitrate': <uint32 1>}>,
   'settings': <{'format': <uint16 3>}>,
   'debug': <{'sharing.incompatible': <'scaler'>, 'idd.reclaim_count': <uint32 6>}>,
   'statistics': <{'bitrate': <uint32 5>, 'framerate': <7.5>, 'total_frames': <uint64 4294967297>}>},
  {'id': <uint32 8>, 'info': <{'subformat': <'slimflow'>}>,
   'settings': <{'format': <2>}>, 'debug': <@a{sv} {}>},
  {'id': <uint32 9>, 'info': <@a{sv} {}>, 'settings': <{'format': <uint32 6>}>,
   'debug': <{'idd.duration': <int64 -3723999999>, 'backend.canvas.id': <5>,
              'backend.scaler_instance': <uint32 4>}>},
  {'id': <uint32 10>, 'info': <@a{sv} {}>, 'settings': <{'format': <int32 2>}>,
   'debug': <{'idd.duration': <int32 5>, 'backend.canvas.id': <uint32 11>,
              'idd.reclaim_count': <uint32 7>}>},
  {'id': <uint32 11>, 'info': <@a{sv} {}>, 'settings': <@a{sv} {}>,
   'debug': <{'idd.duration': <int64 360000000000>}>}
)";

// Stream 7 has no debug map and gets no row. Stream 74565 is 0x12345, which widens the Id column
// to seven, while shorter ids are padded to four hex digits. Its sharing value brings in Peers and
// Unique for every row, blank or 0 elsewhere. Its statistics replace 29.97 with 7.5 and bitrate 1
// with 5. For formats, planar_rgb prints rgbp despite the number 99, a uint32 6 also prints rgbp,
// and an int32 2 without a subformat prints n/a.
TEST(StreamTable, ListShowsPeersAndUniqueWhenSomeStreamHasASharingValue) {
  KivSim sim(platform_with_streams(listed_streams));
  const auto r = sim.run("kiv-stream-ctrl", {"-l"});
  EXPECT_TRUE(r.exited_with(0)) << r;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(
      r.out,
      bold("Channel  Id       Resolution  Format    Framerate  Bitrate  Peers  Identity  Unique") +
          "      3  0x002a    1920x1080  rgbp             30  4000000      2  live            \n"
          "      1  0x12345     640x360  h265            7.5        5      0  N/A       scaler\n"
          "      0  0x0008          0x0  slimflow          0        0      0  N/A             \n"
          "      0  0x0009          0x0  rgbp              0        0      0  N/A             \n"
          "      0  0x000a          0x0  n/a               0        0      0  N/A             \n"
          "      0  0x000b          0x0  n/a               0        0      0  N/A             \n");
}

// The same streams as the plain list, so the differences come from the option alone: Peers and
// Unique are gone although a sharing value is present. The duration is in microseconds:
// -3723999999 drops its fraction to 3723 seconds, printed -01:02:03, and 360000000000 is 100
// hours. 4294967297 frames is 2^32 + 1 and prints 1. The reclaim count 6 shows as Failed beside
// statistics, while stream 10 has a count of 7 without them and shows 0. An int32 canvas id is
// passed over for the scaler instance 4.
TEST(StreamTable, ExtraShowsDurationFramesFailedAndScalerInstead) {
  KivSim sim(platform_with_streams(listed_streams));
  const auto r = sim.run("kiv-stream-ctrl", {"--list", "--extra"});
  EXPECT_TRUE(r.exited_with(0)) << r;
  EXPECT_EQ(r.err, "");
  // Hours do not wrap at a day; a negative duration keeps its sign; a 32-bit duration
  // does not count; frames keep the low 32 bits; without statistics nothing failed.
  EXPECT_EQ(
      r.out,
      bold(
          "Channel  Id       Resolution  Format    Framerate  Bitrate  Duration   Frames  Failed  Scaler  Identity") +
          "      3  0x002a    1920x1080  rgbp             30  4000000  00:00:00        0       0       0  live    \n"
          "      1  0x12345     640x360  h265            7.5        5  00:00:00        1       6       0  N/A     \n"
          "      0  0x0008          0x0  slimflow          0        0  00:00:00        0       0       0  N/A     \n"
          "      0  0x0009          0x0  rgbp              0        0  -01:02:03       0       0       4  N/A     \n"
          "      0  0x000a          0x0  n/a               0        0  00:00:00        0       0      11  N/A     \n"
          "      0  0x000b          0x0  n/a               0        0  100:00:00       0       0       0  N/A     \n");
}

// Stream 43 lacks the map and is left out, while 70000, or 0x11170, has one and gets a row with 0
// for the counts it does not carry. Its buffering.framerate is a double, not a uint32, so it reads
// as 0 as well.
TEST(StreamTable, DebugTableSkipsStreamsWithoutADebugMap) {
  KivSim sim(platform_with_streams(R"(
    {'id': <uint32 42>, 'debug': <{'buffering.count': <uint32 4>, 'buffering.us': <uint32 133333>,
                                   'buffering.bytes': <uint32 524288>, 'buffering.framerate': <uint32 30>}>},
    {'id': <uint32 43>},
    {'id': <uint32 70000>, 'debug': <{'buffering.framerate': <30.0>}>})"));
  const auto r = sim.run("kiv-stream-ctrl", {"-D"});
  EXPECT_TRUE(r.exited_with(0)) << r;
  EXPECT_EQ(r.out, bold("Id       BufCount      us   Bytes  Framerate") +
                       "0x002a          4  133333  524288         30\n"
                       "0x11170         0       0       0          0\n");
}

// Once a statistics map is there, its framerate is required: this one has a bitrate and a frame
// count but no framerate. The run ends with status 1 and names the missing key on stderr. Nothing
// is on stdout, not even the header, so the rows are read before any of the table is printed.
TEST(StreamTable, UnknownStatisticsKeyEndsThroughTheDispatcher) {
  KivSim sim(platform_with_streams(R"(
    {'id': <uint32 1>, 'info': <@a{sv} {}>, 'settings': <@a{sv} {}>, 'debug': <@a{sv} {}>,
     'statistics': <{'bitrate': <uint32 5>, 'total_frames': <uint64 1>}>})"));
  const auto r = sim.run("kiv-stream-ctrl", {"-l"});
  EXPECT_TRUE(r.exited_with(1)) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "kiv-util-applet: framerate\n");
}

}  // namespace
