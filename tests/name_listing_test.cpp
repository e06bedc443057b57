// A name as -n lists it: for programs as it is, for people escaped.

#include "run/name_listing.hpp"

#include "text/path_text.hpp"

#include <gtest/gtest.h>

namespace {

using namespace bitrell::frames;

TEST(NameListing, ForProgramsAsItIsForPeopleOneALine) {
  const fs::path awkward = path_of("a\nb.rgba16");
  EXPECT_EQ(listed_name(awkward, true), std::string("a\nb.rgba16") + '\0');
  EXPECT_EQ(listed_name(awkward, false), "a\\nb.rgba16\n"); // no name spans two lines
  EXPECT_EQ(listed_name(path_of("plain.rgba16"), false), "plain.rgba16\n");
}

} // namespace
