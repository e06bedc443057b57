// The batch command's command line: each form of an option, and what is refused.

#include "cli/option_rules.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace bitrell::frames;

std::vector<fs::path> args(std::initializer_list<const char*> list) {
  return std::vector<fs::path>(list.begin(), list.end());
}

TEST(Options, EachFormGivesTheSameRequest) {
  // The same request three ways: values as separate arguments with the name last, values joined to
  // their options with the name first, and long options with -- before the name.
  const std::vector<std::vector<fs::path>> forms = {
      args({"-j", "4", "-o", "out", "--frames", "1-3", "--slice", "1/3", "shot.%04d.rgba16"}),
      args({"shot.%04d.rgba16", "-j4", "-oout", "--frames=1-3", "--slice=1/3"}),
      args({"--jobs=4", "--output", "out", "--frames", "1-3", "--slice", "1/3", "--",
            "shot.%04d.rgba16"}),
  };
  for (const auto& form : forms) {
    Options options;
    EXPECT_EQ(read_options(form, options), "");
    EXPECT_EQ(options.jobs, 4);
    ASSERT_TRUE(options.request.output);
    EXPECT_EQ(*options.request.output, fs::path("out"));
    EXPECT_EQ(options.request.frame_ranges, std::optional<std::string>("1-3"));
    // The slice index counts from 0, so 1/3 is the second of three slices and 3/3 is refused in
    // RefusedForms.
    EXPECT_EQ(options.slice_index, 1);
    EXPECT_EQ(options.slices, 3);
    EXPECT_EQ(options.request.names, args({"shot.%04d.rgba16"}));
  }
}

TEST(Options, FlagsAloneOrTogether) {
  Options apart;
  // The dash after --from is that option's value and goes to the lists; only f is left as a name.
  EXPECT_EQ(parse_options(args({"-n", "-0", "-q", "--redo", "--from", "-", "f"}), apart), "");
  Options together;
  EXPECT_EQ(parse_options(args({"-n0q", "--redo", "--from=-", "f"}), together), "");
  for (const Options* options : {&apart, &together}) {
    EXPECT_TRUE(options->dry_run);
    EXPECT_TRUE(options->request.null_separated);
    EXPECT_TRUE(options->redo);
    EXPECT_EQ(options->progress, Options::Show::never);
    EXPECT_EQ(options->request.lists, args({"-"}));
    EXPECT_EQ(options->request.names, args({"f"}));
  }
}

TEST(Options, LastFlagOfAClusterTakesTheRestAsItsValue) {
  Options options;
  // In -qj4 the j takes the 4 left in its own argument. In -no nothing is left after the o, so it
  // takes the next argument, out.
  EXPECT_EQ(parse_options(args({"-qj4", "-no", "out", "f"}), options), "");
  EXPECT_EQ(options.progress, Options::Show::never);
  EXPECT_EQ(options.jobs, 4);
  EXPECT_TRUE(options.dry_run);
  ASSERT_TRUE(options.request.output);
  EXPECT_EQ(*options.request.output, fs::path("out"));
  EXPECT_EQ(options.request.names, args({"f"}));
}

TEST(Options, HelpFitsEightyColumns) {
  const std::string help = help_text();
  for (std::size_t at = 0; at < help.size();) {
    const std::size_t end = help.find('\n', at);
    // This has to stop the test before the loop goes on: npos + 1 wraps to 0, and the scan would
    // start again from the top without end.
    ASSERT_NE(end, std::string::npos) << "the help ends in a line break";
    EXPECT_LE(end - at, 80U) << help.substr(at, end - at);
    at = end + 1;
  }
}

TEST(Options, NamesAfterTheEndOfOptionsAndLoneDash) {
  Options options;
  // After -- even --redo is a name, which is why the flag must still be unset below.
  EXPECT_EQ(parse_options(args({"a", "--", "-b.rgba16", "--redo", "-"}), options), "");
  EXPECT_EQ(options.request.names, args({"a", "-b.rgba16", "--redo", "-"}));
  EXPECT_FALSE(options.redo);
}

TEST(Options, RefusedForms) {
  // Each text is only the start of the expected message, and a row without text is accepted. Job
  // counts run from 1 to 4096, an empty value after = counts as none, and a bad letter in a
  // cluster is named by itself: -nx reports -x.
  const std::pair<std::vector<fs::path>, const char*> rows[] = {
      {args({"--bogus"}), "unknown option --bogus"},
      {args({"-x"}), "unknown option -x"},
      {args({"-nx"}), "unknown option -x"},
      {args({"-j"}), "-j needs"},
      {args({"-j", "0"}), "-j needs"},
      {args({"-j", "4096"}), ""},
      {args({"-j", "4097"}), "-j needs"},
      {args({"-j", "2x"}), "-j needs"},
      {args({"--jobs=-1"}), "-j needs"},
      {args({"-o"}), "-o needs"},
      {args({"--output="}), "-o needs"},
      {args({"--from"}), "--from needs"},
      {args({"--frames"}), "--frames needs"},
      {args({"--joblog"}), "--joblog needs"},
      {args({"--slice", "3/3"}), "--slice needs"},
      {args({"--slice"}), "--slice needs"},
      {args({"--redo=yes"}), "--redo takes no value"},
      {args({"--frames="}), "--frames needs"},
      {args({"--bogus=1"}), "unknown option --bogus"},
      {args({"--size", "3x2", "--dpx", "--round", "--pix-fmt=gbrp16le"}), ""},
      {args({"--dpx"}), "--dpx needs --size WIDTHxHEIGHT"},
      {args({"--stream", "-", "--dpx", "-o", "s.%04d.dpx"}), "--dpx needs --size WIDTHxHEIGHT"},
      {args({"--stream", "-", "--pix-fmt", "gbrp16le", "-o", "s.%04d"}),
       "--stream needs --size WIDTHxHEIGHT"},
  };
  for (const auto& [given, error] : rows) {
    SCOPED_TRACE(given.empty() ? "" : given[0].string());
    Options options;
    const std::string found = read_options(given, options);
    // A search from the back limited to position 0 matches only at the start. An expected text
    // that is empty matches there too, so the next check is what tells an accepted row from a
    // refused one.
    EXPECT_EQ(found.rfind(error, 0), 0U) << found;
    EXPECT_EQ(found.empty(), std::string(error).empty());
  }
}

} // namespace
