// A delivery held to its manifest history: a file's hash against its
// original's (the md5 values from a reference implementation), and the files
// the history lists that are gone.

#include "check/history_check.hpp"

#include "scratch_folder.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using namespace bitrell::frames;

class HistoryCheck : public bitrell::testing::ScratchFolder {
protected:
  // `bytes` as the file `name`, checked against `history` as the delivery's
  // check does it: its first two bytes read, the rest left in the file.
  std::optional<std::string> checked(const History& history, const std::string& name,
                                     const std::string& bytes) {
    put(folder_ / name, bytes);
    bitrell::File file = bitrell::File::open_for_reading_now((folder_ / name).c_str());
    unsigned char start[2];
    const std::int64_t got = file.read(start, 2);
    return against_history(history, folder_ / name, file,
                           std::span<const unsigned char>(start, static_cast<std::size_t>(got)));
  }
};

TEST_F(HistoryCheck, AFileIsHeldToItsOriginalsHash) {
  History history;
  history.root = folder_;
  history.files["s.1.dpx"] = {"md5", "900150983cd24fb0d6963f7d28e17f72", 1, 3};
  history.files["s.2.dpx"] = {"", "", 0, 2}; // listed, with no original
  const struct {
    const char* name;
    const char* bytes;
    std::optional<std::string> problem;
  } cases[] = {
      {"s.1.dpx", "abc", std::nullopt},
      {"s.1.dpx", "abd",
       "md5 4911e516e5aa21d327512e0c8b197616, but the manifest history's generation 1 gives "
       "900150983cd24fb0d6963f7d28e17f72"},
      {"s.1.dpx", "ab",
       "md5 187ef4436122d1cc2f40dc2b92f0eba0, but the manifest history's "
       "generation 1 gives 900150983cd24fb0d6963f7d28e17f72"},
      {"s.2.dpx", "abc", "not in the manifest history"},
      {"s.3.dpx", "abc", "not in the manifest history"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " holding " + c.bytes);
    EXPECT_EQ(checked(history, c.name, c.bytes), c.problem);
  }
}

// A file longer than one read is hashed whole, whether it ends inside a read
// or just after one.
TEST_F(HistoryCheck, AFileOfManyReadsIsHashedWhole) {
  const struct {
    std::size_t bytes;
    const char* md5;
  } cases[] = {{2 + 1048576, "00c1bda41da3738511ce80111b603340"},
               {2 + 1048576 + 10, "e36cc304184dbbf967d6ec1072ad572d"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    std::string bytes(c.bytes, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      bytes[i] = static_cast<char>(i * 7 % 256);
    }
    History history;
    history.root = folder_;
    history.files["long.dpx"] = {"md5", c.md5, 1, 1};
    EXPECT_EQ(checked(history, "long.dpx", bytes), std::nullopt);
  }
}

TEST_F(HistoryCheck, TheFilesListedAndGoneAreNamedWithinItsRootAlone) {
  put(folder_ / "a.dpx", "here");
  History history;
  history.root = folder_;
  for (const char* name :
       {"a.dpx", "b.dpx", "c.dpx", "sub/d.dpx", "../out.dpx", "/out.dpx", "sub/../../out.dpx"}) {
    history.files[name] = {"md5", "", 1, name[0] == 's' ? 2 : 3};
  }
  Frame checked_already; // gone too, but its own check names it
  checked_already.input = folder_ / "c.dpx";
  const std::vector<std::pair<fs::path, std::int64_t>> expected = {{folder_ / "b.dpx", 3},
                                                                   {folder_ / "sub/d.dpx", 2}};
  EXPECT_EQ(listed_but_missing(history, {checked_already}), expected);
}

} // namespace
