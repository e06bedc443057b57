// One frame's conversion on real files: its DPX header, its output written whole with a record of
// what made it, and a rerun that skips it only while nothing that shapes its bytes has changed.

#include "run/frame_job.hpp"

#include "reference_word.hpp"
#include "run/frame_place.hpp"
#include "scratch_folder.hpp"
#include "text/path_text.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using namespace bitrell::frames;
using bitrell::File;
using bitrell::FileTime;

class FrameJob : public bitrell::testing::ScratchFolder {
protected:
  void SetUp() override {
    ScratchFolder::SetUp();
    format_.dpx = true;
    format_.size = FrameSize{3, 2};
    format_.run_created = "1999:12:31:23:59:59Z"; // a pipe's: no frame here takes it
  }

  Outcome convert(const Frame& frame, const OutputFormat& format, bool redo = false) {
    JobContext context;
    context.writer = WriterIdentity("node7", 4242, 1, 1);
    context.redo = redo;
    context.format = format;
    context.pack_chunk = bitrell::best_pack_chunk(format.components, format.rounding);
    context.pack_planes = bitrell::best_pack_planes(format.components, format.rounding);
    context.bytes_converted = &bytes_;
    context.stop_requested = []() noexcept { return 0; };
    const bitrell::ChunkBuffers buffers = bitrell::ChunkBuffers::allocate(48);
    return convert_frame(frame, buffers, context);
  }

  OutputFormat format_;
  std::atomic<std::int64_t> bytes_{0};
};

TEST_F(FrameJob, ADpxOutputIsItsHeaderAndTheWordsAndARerunSkipsIt) {
  std::string data;
  for (int i = 0; i < 48; ++i) {
    data += static_cast<char>(i * 37 + 11);
  }
  Frame frame;
  frame.input = folder_ / "shot.1001.rgba16";
  frame.output = folder_ / "shot.1001.dpx";
  std::ofstream(frame.input, std::ios::binary) << data;
  ASSERT_TRUE(File::open_for_reading(frame.input.c_str()).set_modified({1700000000, 5}));
  const Outcome converted = convert(frame, format_);
  ASSERT_EQ(converted.kind, Outcome::Kind::converted) << converted.message;
  EXPECT_EQ(converted.bytes, 48);
  EXPECT_EQ(bytes_.load(), 48);
  // The header this frame's place and the format make, then each group's word
  // by the format's formula.
  const auto header = frame_header(frame, frame_place(frame, format_), format_, "shot.1001.rgba16",
                                   FileTime{1700000000, 5});
  std::string expected(header.begin(), header.end());
  // Its fields that place the words, at the standard's offsets, big-endian.
  const auto u32 = [&](std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      value = value << 8 | static_cast<unsigned char>(expected[at + i]);
    }
    return value;
  };
  EXPECT_EQ(expected.substr(0, 4), "SDPX");
  EXPECT_EQ(u32(4), 2048U);       // the image's offset
  EXPECT_EQ(u32(16), 2048U + 24); // the file's size: 6 words after the header
  EXPECT_EQ(u32(772), 3U);        // pixels a line
  EXPECT_EQ(u32(776), 2U);        // lines
  // Both creation times are the frame's modification time.
  EXPECT_EQ(expected.substr(136, 20), "2023:11:14:22:13:20Z");
  EXPECT_EQ(expected.substr(1532, 20), "2023:11:14:22:13:20Z");
  for (std::size_t group = 0; group < 6; ++group) {
    const bitrell::reference::Word word = bitrell::reference::word_of(
        reinterpret_cast<const unsigned char*>(data.data()) + 8 * group);
    expected.append(word.begin(), word.end());
  }
  EXPECT_EQ(content(frame.output), expected);
  EXPECT_EQ(dpx_header_digest(header, false),
            dpx_header_digest(std::span(reinterpret_cast<const unsigned char*>(expected.data()),
                                        dpx_header_bytes),
                              false));
  // A rerun by the same options skips it; one whose header would differ does
  // not (where the output's file system keeps records: else its header tells).
  EXPECT_EQ(convert(frame, format_).kind, Outcome::Kind::complete);
  EXPECT_EQ(has_complete_output(frame, format_) != Completeness::incomplete, true);
  OutputFormat slate = format_;
  slate.header.texts[static_cast<std::size_t>(DpxText::slate)] = "Take 2";
  EXPECT_EQ(has_complete_output(frame, slate), Completeness::incomplete);
  EXPECT_EQ(convert(frame, slate).kind, Outcome::Kind::converted);
  EXPECT_EQ(convert(frame, slate).kind, Outcome::Kind::complete);
  EXPECT_EQ(convert(frame, slate, true).kind, Outcome::Kind::converted); // --redo
}

TEST_F(FrameJob, AFrameOfAnotherSizeFailsAndLeavesNoFile) {
  Frame frame;
  frame.input = folder_ / "short.rgba16";
  frame.output = folder_ / "short.dpx";
  std::ofstream(frame.input, std::ios::binary) << std::string(40, 'x');
  const Outcome failed = convert(frame, format_);
  EXPECT_EQ(failed.kind, Outcome::Kind::failed);
  EXPECT_EQ(failed.message, "Input file is 40 bytes; a 3x2 frame is 48 bytes");
  EXPECT_EQ(files(), 1U); // the frame alone
}

} // namespace
