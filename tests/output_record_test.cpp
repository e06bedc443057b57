// The completeness rule, which needs no files: an output's record of what made
// it, and the time rule where it has none.

#include "run/output_record.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace bitrell::frames;
using bitrell::FileKind;
using bitrell::FileTime;
using bitrell::PathInfo;

// In nanoseconds, the unit of the time steps below.
constexpr std::int64_t second = 1000000000;

// Describes an existing regular file without touching the disk; fields not set here keep their
// defaults.
PathInfo file(std::int64_t size, FileTime modified) {
  PathInfo info;
  info.exists = true;
  info.kind = FileKind::regular;
  info.size = size;
  info.modified = modified;
  return info;
}

TEST(Completeness, TheRecordSaysExactlyWhatMadeTheOutput) {
  const FileTime t{1797358143, 123456789};
  const PathInfo frame = file(48, t);
  OutputFormat words;
  // The formats are built as copies that differ in few fields, so a failing row points at the
  // option the record missed. Sizes 3x2 and 2x3 both need 48 bytes, so the frame's length can't
  // tell them apart and the record must.
  OutputFormat sized = words;
  sized.size = FrameSize{3, 2};
  OutputFormat other_size = words;
  other_size.size = FrameSize{2, 3};
  OutputFormat little = words;
  little.components = bitrell::ByteOrder::little;
  OutputFormat dpx = sized;
  dpx.dpx = true;
  OutputFormat planar = sized;
  planar.planar = true;
  OutputFormat planar_le = planar;
  planar_le.components = bitrell::ByteOrder::little;
  const PathInfo planar_frame = file(36, t); // 3 x 2 pixels of 6 bytes
  OutputFormat rounded = words;
  rounded.rounding = bitrell::Rounding::nearest;
  // The record, written out here by its rule: the frame's bytes and time to
  // the nanosecond, then the options.
  EXPECT_EQ(output_record(frame, words), "1 48 1797358143.123456789 be");
  // Seconds and nanoseconds are written side by side, the latter padded to nine digits. The time
  // {-2, 5} becomes -2.000000005, though as a number it is -1.999999995. The header's digest
  // follows in hexadecimal.
  EXPECT_EQ(output_record(file(48, {-2, 5}), dpx, 0x3f2a0c9d41e85b07),
            "1 48 -2.000000005 be 3x2 dpx 3f2a0c9d41e85b07");
  // A small digest is padded with zeros to 16 digits.
  EXPECT_EQ(output_record(frame, dpx, 0x5),
            "1 48 1797358143.123456789 be 3x2 dpx 0000000000000005");
  EXPECT_EQ(output_record(file(8000000000000, t), little),
            "1 8000000000000 1797358143.123456789 le");
  EXPECT_EQ(output_record(planar_frame, planar_le), "1 36 1797358143.123456789 gbrp16le 3x2");
  EXPECT_EQ(output_record(frame, rounded), "1 48 1797358143.123456789 be round");
  struct Row {
    const char* what;
    PathInfo frame;
    std::string record;      // what the output carries
    const OutputFormat& run; // what this run asks for
    bool complete;
  };
  // Builds the record an earlier run would have left. The digest 0x1234 stands for the DPX header
  // and must be the one passed to is_complete below, or the row with the same header could not
  // match.
  const auto made = [&](const PathInfo& by, const OutputFormat& format) {
    return output_record(by, format, format.dpx ? 0x1234 : 0);
  };
  const Row rows[] = {
      {"made by this frame and these options", frame, made(frame, words), words, true},
      {"a frame replaced by one a second newer", file(48, {t.seconds + 1, t.nanoseconds}),
       made(frame, words), words, false},
      {"a second older", file(48, {t.seconds - 1, t.nanoseconds}), made(frame, words), words,
       false},
      {"a nanosecond newer", file(48, {t.seconds, t.nanoseconds + 1}), made(frame, words), words,
       false},
      {"--pix-fmt rgba64le after none", frame, made(frame, words), little, false},
      {"--size 2x3 after 3x2", frame, made(frame, sized), other_size, false},
      {"--size after none", frame, made(frame, words), sized, false},
      {"DPX, the same header", frame, made(frame, dpx), dpx, true},
      {"--dpx after none", frame, made(frame, sized), dpx, false},
      {"a record of another program", frame, "(not a record of this program)", words, false},
      {"planar, the same options", planar_frame, made(planar_frame, planar), planar, true},
      {"gbrp16le after gbrp16be", planar_frame, made(planar_frame, planar), planar_le, false},
      {"--round after none", frame, made(frame, words), rounded, false},
      {"none after --round", frame, made(frame, rounded), words, false},
      {"--round, the same options", frame, made(frame, rounded), rounded, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    OutputMarks marks;
    marks.record = row.record;
    // The output has the length this run would give it, so a wrong length can't be what refuses a
    // row. For the record of another program the output's time equals the frame's as well: a
    // record that is present but differs is not overruled by the time rule.
    const PathInfo output = file(row.run.output_bytes(row.frame.size), t);
    EXPECT_EQ(is_complete(row.frame, output, marks, row.run, row.run.dpx ? 0x1234 : 0),
              row.complete);
  }
  // A DPX header that says anything else (another code, place, time code, rate,
  // text, source name) has another digest: the record no longer matches.
  OutputMarks marks;
  // One digit of the digest differs from the one asked for below, while the frame, the options and
  // the length all agree.
  marks.record = output_record(frame, dpx, 0x1234);
  EXPECT_FALSE(is_complete(frame, file(dpx.output_bytes(48), t), marks, dpx, 0x1235));
}

TEST(Completeness, AClipsFrameIsKnownByTheClipAndItsPlaceInIt) {
  const FileTime t{1797358143, 123456789};
  const PathInfo decoded = file(36, t); // a 3 x 2 planar frame, with the clip's time
  OutputFormat planar;
  planar.planar = true;
  planar.size = FrameSize{3, 2};
  // The clip's length in bytes comes first, then the frame's place in it; the record ends with
  // both in that order.
  const ClipPlace place{5000000, 41};
  EXPECT_EQ(output_record(decoded, planar, 0, &place),
            "1 36 1797358143.123456789 gbrp16be 3x2 clip 5000000 41");
  OutputMarks marks;
  marks.record = output_record(decoded, planar, 0, &place);
  const PathInfo output = file(planar.output_bytes(36), t);
  struct Row {
    const char* what;
    ClipPlace place;
    bool complete;
  };
  const Row rows[] = {
      {"the same clip, the same frame", place, true},
      {"the next frame", {5000000, 42}, false},
      {"a clip of another length", {5000001, 41}, false},
  };
  // The decoded frame and the output stay the same for each row, so only the clip's length or the
  // frame's place can change the answer.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(is_complete(decoded, output, marks, planar, 0, &row.place), row.complete);
  }
  // Without a place the expected record has no clip part. The size, time and options are the same,
  // yet the output is not taken for one made from a frame file.
  EXPECT_FALSE(is_complete(decoded, output, marks, planar)) << "a frame file's record";
}

TEST(Completeness, WithoutARecordTheFramesTimeAsTheFileSystemStoresIt) {
  const FileTime whole{1700000000, 0};
  const FileTime t{1797358143, 123456789};
  // Two seconds and ten milliseconds, in nanoseconds like the step they are passed as.
  constexpr std::int64_t fat = 2 * second;
  constexpr std::int64_t exfat = 10000000;
  struct Row {
    const char* what;
    FileTime frame, output;
    // Zero where the kind of file system says nothing. The output's own time then shows how finely
    // it was stored: one ending in 123456700 shows 100 ns, and a frame at 123456789 cut to that
    // step agrees with it.
    std::int64_t step; // of the output's file system, where its kind tells it
    bool complete;
  };
  // The frame's time is cut to the step and must then equal the output's. With the FAT step, a
  // frame at 1700000001.999999999 is cut to 1700000000 and matches; one at 1700000002 is not.
  // Nanoseconds count forward from the seconds even before 1970, so {-2, 500000000} is 1.5 s
  // before it and is cut to -2, not to -1.
  const Row rows[] = {
      {"the frame's time", t, t, 0, true},
      {"a nanosecond newer output", t, {t.seconds, t.nanoseconds + 1}, 0, false},
      // An output on whole seconds (ext4's small inodes, many NAS): the frame's
      // time cut, never rounded, and a frame replaced since is seen.
      {"whole seconds, cut", t, {t.seconds, 0}, 0, true},
      {"whole seconds, rounded up", t, {t.seconds + 1, 0}, 0, false},
      {"replaced by one 1 s newer", {whole.seconds + 1, 0}, whole, 0, false},
      {"1 s older", {whole.seconds - 1, 0}, whole, 0, false},
      {"1.5 s newer", {whole.seconds + 1, 500000000}, whole, 0, false},
      {"0.5 s older", {whole.seconds - 1, 500000000}, whole, 0, false},
      {"an even second is no FAT step", {whole.seconds + 1, 0}, whole, 0, false},
      // FAT's 2 s and exFAT's 10 ms, known from the file system's kind.
      {"FAT, cut to 2 s", {whole.seconds + 1, 999999999}, whole, fat, true},
      {"FAT, the next step", {whole.seconds + 2, 0}, whole, fat, false},
      {"FAT, before it", {whole.seconds - 1, 0}, whole, fat, false},
      {"exFAT, cut to 10 ms", t, {t.seconds, 120000000}, exfat, true},
      {"exFAT, a step off", t, {t.seconds, 110000000}, exfat, false},
      // Windows' 100 ns against a nanosecond file system.
      {"100 ns, cut", t, {t.seconds, 123456700}, 0, true},
      {"100 ns, a step off", t, {t.seconds, 123456600}, 0, false},
      // Before 1970 the cut is still toward the past.
      {"before 1970, whole seconds", {-2, 500000000}, {-2, 0}, 0, true},
      {"before 1970, FAT", {-1, 0}, {-2, 0}, fat, true},
      {"before 1970, FAT, the later step", {-1, 0}, {0, 0}, fat, false},
      // Times past 2262 no longer fit 64 bits of nanoseconds.
      {"the year 2300", {10413792000, 5}, {10413792000, 5}, 0, true},
      {"the year 2300, a second off", {10413792000, 5}, {10413792001, 5}, 0, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(same_stored_time(row.frame, row.output, row.step), row.complete);
    // The record is left unset, which is what brings in the time rule.
    OutputMarks marks;
    marks.file_system_step = row.step;
    // 13 bytes of frame pack to 6, so the lengths agree and the time alone decides. Both functions
    // must give the same answer for each row.
    EXPECT_EQ(is_complete(file(13, row.frame), file(6, row.output), marks, OutputFormat{}),
              row.complete);
  }
}

TEST(Completeness, TheOutputsLengthAndTheFramesSize) {
  const FileTime t{1797358143, 0};
  OutputFormat sized;
  sized.size = FrameSize{3, 2}; // 48 bytes a frame, 24 packed
  OutputFormat dpx = sized;
  dpx.dpx = true;
  struct Row {
    const char* what;
    // A reference, which the OutputFormat{} temporaries in the rows can bind to because brace
    // initialization of the array keeps them alive as long as the array. Copies of the rows kept
    // longer than that would refer to destroyed formats.
    const OutputFormat& format;
    PathInfo frame, output;
    bool header_agrees;
    bool complete;
  };
  // Has the right length and time for its row, so only its kind can refuse it.
  PathInfo folder = file(6, t);
  folder.kind = FileKind::directory;
  // All files carry the same time and no record, which leaves length, kind and header to decide.
  // Output is half the frame's length, rounded down: 13 bytes give 6. DPX adds a header of 2048
  // bytes, so 48 bytes give 2048 + 24 = 2072. The frame cut short has an output of matching
  // length, 20 for 40, and is refused only because a 3x2 frame needs 48.
  const Row rows[] = {
      {"packed words", OutputFormat{}, file(13, t), file(6, t), true, true},
      {"short", OutputFormat{}, file(13, t), file(5, t), true, false},
      {"long", OutputFormat{}, file(13, t), file(7, t), true, false},
      {"a folder", OutputFormat{}, file(13, t), folder, true, false},
      {"none", OutputFormat{}, file(13, t), PathInfo{}, true, false},
      {"no frame", OutputFormat{}, PathInfo{}, file(0, t), true, false},
      {"empty", OutputFormat{}, file(0, t), file(0, t), true, true},
      {"sized", sized, file(48, t), file(24, t), true, true},
      {"a frame cut short", sized, file(40, t), file(20, t), true, false},
      {"a frame longer than the size", sized, file(56, t), file(28, t), true, false},
      {"DPX: header and words", dpx, file(48, t), file(2048 + 24, t), true, true},
      {"DPX: the words alone", dpx, file(48, t), file(24, t), true, false},
      {"DPX: a header too many", dpx, file(48, t), file(2 * 2048 + 24, t), true, false},
      {"DPX: a header of other codes", dpx, file(48, t), file(2048 + 24, t), false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    OutputMarks marks;
    marks.header_describes_format = row.header_agrees;
    EXPECT_EQ(is_complete(row.frame, row.output, marks, row.format), row.complete);
  }
  // A 3x2 frame of four 16-bit components is 3 * 2 * 8 = 48 bytes. Without a size there is nothing
  // to compare with, so even 40 bytes pass.
  EXPECT_EQ(sized.size_refusal(48), "");
  EXPECT_EQ(sized.size_refusal(40), "Input file is 40 bytes; a 3x2 frame is 48 bytes");
  EXPECT_EQ(sized.size_refusal(56), "Input file is 56 bytes; a 3x2 frame is 48 bytes");
  EXPECT_EQ(OutputFormat{}.size_refusal(40), "");
}

TEST(Completeness, TheStepATimeShows) {
  // The step is read from the nanoseconds, whatever the seconds are: 120000000 divides by 10 ms,
  // 123000000 only by 1 ms. It stops at one second, since a time can't prove a coarser file
  // system; that knowledge has to come from the file system's kind.
  const std::pair<FileTime, std::int64_t> rows[] = {
      {{1797358142, 0}, second}, // an even second is a second, not FAT's step
      {{1797358143, 0}, second},
      {{1797358143, 120000000}, 10000000},
      {{1797358143, 123000000}, 1000000},
      {{1797358143, 123456000}, 1000},
      {{1797358143, 123456700}, 100},
      {{1797358143, 123456789}, 1},
      {{0, 0}, second},
      {{-1, 0}, second},
  };
  for (const auto& [time, step] : rows) {
    SCOPED_TRACE(time.seconds);
    EXPECT_EQ(time_step(time), step);
  }
}

} // namespace
