// A stream's frames converted by its writer thread: each output whole, numbered
// from the stream's start, planar frames packed once their third plane comes,
// a frame the stream ends inside named and given no output, and a clip's
// pictures written only as the frames their times say.

#include "stream/stream_run.hpp"

#include "reference_word.hpp"
#include "scratch_folder.hpp"
#include "text/path_text.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace {

using namespace bitrell::frames;

class StreamWriter : public bitrell::testing::ScratchFolder {
protected:
  // Converts the stream `bytes` to outputs numbered from 1001; the outputs'
  // number and the run's exit status.
  // `clip`, where given: the stream is a clip's, its frames `wanted`.
  StreamEnd convert(const std::string& bytes, const OutputFormat& format, int& status,
                    std::optional<ClipSource> clip = std::nullopt,
                    std::vector<std::int64_t> wanted = {}) {
    const fs::path stream_path = folder_ / "clip.raw";
    std::ofstream(stream_path, std::ios::binary) << bytes;
    StreamRequest request;
    request.name = stream_path;
    request.outputs = parse_pattern((folder_ / "out" / "s.%04d.rgb10").native()).pattern;
    request.start = 1001;
    request.clip = clip;
    request.wanted = std::move(wanted);
    bitrell::File stream;
    EXPECT_EQ(open_stream(request, stream), "");
    JobContext context;
    context.writer = WriterIdentity("node7", 4242, 1, 1);
    context.format = format;
    context.pack_chunk = bitrell::best_pack_chunk(format.components, format.rounding);
    context.pack_planes = bitrell::best_pack_planes(format.components, format.rounding);
    context.bytes_converted = &bytes_;
    context.stop_requested = []() noexcept { return 0; };
    RunView view(-1, "node7", Joblog(), false, RunView::Naming::outputs);
    const StreamEnd end = convert_stream(stream, request, context, view);
    status = view.finish(bytes_.load(), false);
    return end;
  }

  std::atomic<std::int64_t> bytes_{0};
};

TEST_F(StreamWriter, PlanarFramesEachToItsOutputAndACutFrameNamed) {
  // 3x2 planar little-endian frames (G, B and R planes of 12 bytes each): two
  // whole frames and 20 bytes of a third.
  OutputFormat format;
  format.size = FrameSize{3, 2};
  format.planar = true;
  format.components = bitrell::ByteOrder::little;
  std::string bytes;
  for (int i = 0; i < 2 * 36 + 20; ++i) {
    bytes += static_cast<char>(i * 53 + 7);
  }
  int status = 0;
  const StreamEnd end = convert(bytes, format, status);
  EXPECT_EQ(status, 1); // the cut frame failed
  EXPECT_EQ(end.bytes, 2 * 36 + 20);
  ASSERT_EQ(end.written.size(), 2U);
  for (int frame = 0; frame < 2; ++frame) {
    // Each pixel's R, G and B from the three planes, as one little-endian
    // group for the format's formula.
    const std::string data = bytes.substr(static_cast<std::size_t>(36 * frame), 36);
    std::string expected;
    for (std::size_t pixel = 0; pixel < 6; ++pixel) {
      const auto component = [&](std::size_t plane) {
        return data.substr(12 * plane + 2 * pixel, 2);
      };
      const std::string group = component(2) + component(0) + component(1) + std::string(2, '\0');
      const auto word =
          bitrell::reference::word_of(reinterpret_cast<const unsigned char*>(group.data()), true);
      expected.append(word.begin(), word.end());
    }
    const fs::path output = folder_ / "out" / ("s.100" + std::to_string(1 + frame) + ".rgb10");
    EXPECT_EQ(end.written[static_cast<std::size_t>(frame)].output, output);
    EXPECT_EQ(content(output), expected) << frame;
  }
  EXPECT_FALSE(fs::exists(folder_ / "out" / "s.1003.rgb10"));
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_ / "out"), {}), 2); // no temporary left
  EXPECT_EQ(ended_inside(20, 1003, format),
            "stream ended 20 bytes into frame 1003; a 3x2 frame is 36 bytes");
}

TEST_F(StreamWriter, AnOutputThatCannotBePlacedEndsTheRun) {
  OutputFormat format;
  format.size = FrameSize{1, 1};
  fs::create_directories(folder_ / "out" / "s.1002.rgb10"); // a folder in its place
  int status = 0;
  const StreamEnd end = convert(std::string(3 * 8, '\x7f'), format, status);
  EXPECT_EQ(status, 1);
  ASSERT_EQ(end.written.size(), 1U);
  EXPECT_TRUE(fs::is_regular_file(folder_ / "out" / "s.1001.rgb10"));
  EXPECT_FALSE(fs::exists(folder_ / "out" / "s.1003.rgb10")); // never begun
  // Said though the reader had read the whole stream (24 bytes, one read)
  // before the writer met the folder: a clip's run counts the rest as not started.
  EXPECT_TRUE(end.writer_ended);
}

#ifndef _WIN32

TEST_F(StreamWriter, AClipsPictureIsWrittenOnlyAsTheFrameItsTimeSays) {
  // Five 1x1 pictures at the times 10, 15, 20, 40 and 50 (in 1/25 s), of a
  // clip whose frames are at 10, 20, 30, 40 and 50: the picture at 15 is
  // none of them, and frame 2 (at 30) never comes, the one at 40 first.
  OutputFormat format;
  format.size = FrameSize{1, 1};
  std::string bytes;
  for (int picture = 0; picture < 5; ++picture) {
    bytes += std::string(8, static_cast<char>(0x11 * (picture + 1)));
  }
  const ClipTable table =
      read_packet_table("10,10,K_\n20,20,__\n30,30,__\n40,40,__\n50,50,__\n", TimeBase{1, 25});
  ChildProcess lister;
  ASSERT_EQ(lister.start(*find_program("sh", std::nullopt),
                         {"sh", "-c",
                          "for t in 10 15 20 40 50; do echo \"0, $t, $t, 1, 8, 0x0\"; done | "
                          "{ echo '#tb 0: 1/25'; cat; } >&3"},
                         {}, true),
            "");
  PictureTimes times(lister.side_output());
  int status = 0;
  const StreamEnd end = convert(
      bytes, format, status,
      ClipSource{bitrell::path_info((folder_ / "clip.raw").c_str()), &times, &table}, {1, 2, 3});
  EXPECT_EQ(status, 0);
  EXPECT_EQ(end.begun, 3);
  EXPECT_EQ(end.passed, std::vector<std::int64_t>{2});
  ASSERT_EQ(end.written.size(), 2U);
  const auto packed = [&](int picture) {
    const std::string group(8, static_cast<char>(0x11 * (picture + 1)));
    const auto word =
        bitrell::reference::word_of(reinterpret_cast<const unsigned char*>(group.data()), false);
    return std::string(word.begin(), word.end());
  };
  EXPECT_EQ(content(folder_ / "out" / "s.1002.rgb10"), packed(2)); // the picture at 20
  EXPECT_EQ(content(folder_ / "out" / "s.1004.rgb10"), packed(3)); // the picture at 40
  EXPECT_FALSE(fs::exists(folder_ / "out" / "s.1003.rgb10"));
  EXPECT_FALSE(fs::exists(folder_ / "out" / "s.1001.rgb10"));
  lister.wait();
}

#endif

} // namespace
