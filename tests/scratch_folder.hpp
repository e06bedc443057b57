#pragma once

// A folder of the test's own for the tests on real files, made empty before
// each test and removed after it, with small helpers to write and read files.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace bitrell::testing {

class ScratchFolder : public ::testing::Test {
protected:
  void SetUp() override {
    const ::testing::UnitTest& test = *::testing::UnitTest::GetInstance();
    folder_ = std::filesystem::temp_directory_path() /
              ("bitrell-" + std::string(test.current_test_info()->test_suite_name()) + "-" +
               std::to_string(test.random_seed()) + "-" + test.current_test_info()->name());
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  /// A file's bytes, as a string.
  static std::string content(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  /// Writes `text` as a file's bytes, its folder made first.
  static void put(const std::filesystem::path& path, const std::string& text) {
    if (path.has_parent_path()) {
      std::filesystem::create_directories(path.parent_path());
    }
    std::ofstream(path, std::ios::binary) << text;
  }
  /// `text` (a transcript) with the folder's path, wherever it stands, as "d".
  [[nodiscard]] std::string with_folder_as_d(const std::string& text) const {
    // Built in pieces: std::string::replace trips GCC 12's -Wrestrict here.
    const std::string folder = folder_.string();
    std::string named;
    std::size_t from = 0;
    for (std::size_t at; (at = text.find(folder, from)) != std::string::npos;
         from = at + folder.size()) {
      named.append(text, from, at - from);
      named += 'd';
    }
    named.append(text, from);
    return named;
  }
  /// The entries of the folder.
  [[nodiscard]] std::size_t files() const {
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator(folder_), {}));
  }

  std::filesystem::path folder_;
};

} // namespace bitrell::testing
