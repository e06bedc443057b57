// The comparison of a delivered output's words with those its source's
// conversion gives, fed as the chunk loop's tap feeds it: the first byte that
// differs, named by its pixel.

#include "check/payload_check.hpp"

#include "scratch_folder.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using namespace bitrell::frames;
using bitrell::File;
using bitrell::WriteTap;

class PayloadCheck : public bitrell::testing::ScratchFolder {
protected:
  // A delivered output: a 2048-byte header, then `words`.
  File delivered(const std::string& words) {
    const fs::path path = folder_ / "s.0001.dpx";
    put(path, std::string(2048, 'H') + words);
    return File::open_for_reading(path.c_str());
  }

  // What the comparison says of `given`, fed `piece` bytes at a time, against
  // `words` delivered, of a picture `width` pixels wide.
  std::optional<std::string> compared(const std::string& words, const std::string& given,
                                      std::size_t piece, std::int64_t width) {
    File file = delivered(words);
    PayloadComparison comparison(file, 2048);
    const WriteTap tap = comparison.tap();
    for (std::size_t at = 0; at < given.size(); at += piece) {
      const std::size_t length = std::min(piece, given.size() - at);
      tap(reinterpret_cast<const unsigned char*>(given.data()) + at,
          static_cast<std::int64_t>(length));
    }
    return comparison.difference(width);
  }
};

TEST_F(PayloadCheck, TheFirstByteThatDiffersIsNamedByItsPixel) {
  const std::string words = "abcdefghijklmnopqrstuvwx"; // six words: a 3 x 2 picture
  std::string other = words;
  other[13] = '!'; // in word 3: the second row's first pixel
  other[20] = '!'; // a later difference, not named
  struct Row {
    std::string given;
    std::size_t piece;
    std::int64_t width;
    std::optional<std::string> said;
  };
  const Row rows[] = {
      {words, 24, 3, std::nullopt},
      {words, 5, 3, std::nullopt},
      {other, 24, 3,
       "its picture is not its source's conversion: they differ from pixel 0,1 on (byte 2061)"},
      {other, 5, 3,
       "its picture is not its source's conversion: they differ from pixel 0,1 on (byte 2061)"},
      {other, 7, 0,
       "its picture is not its source's conversion: they differ from word 3 on (byte 2061)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.piece);
    EXPECT_EQ(compared(words, row.given, row.piece, row.width), row.said);
  }
}

TEST_F(PayloadCheck, ADeliveredFileThatEndsEarlyDiffersWhereItEnds) {
  // The conversion gives more than the file holds: what it lacks differs.
  EXPECT_EQ(compared("abcdefgh", "abcdefghijkl", 4, 3),
            "its picture is not its source's conversion: they differ from pixel 2,0 on (byte "
            "2056)");
}

} // namespace
