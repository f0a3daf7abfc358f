/*
 * Pins down how paths are split, joined and compared, mostly through tables of spellings with
 * their expected results. The split and the comparison must agree on which separators and dots
 * count, so similar spellings appear in both tables. Each case is traced by its path, which tells
 * the rows apart when one fails.
 */
#include "norv/audit/rotation/paths.hpp"

#include <gtest/gtest.h>

#include "norv/core/failure.hpp"

namespace norv::audit::helpers {
namespace {

using std::nullopt;
using Opt = std::optional<std::string_view>;

struct DisjoinCase {
  std::string_view path;
  std::string_view stem;
  Opt parent;
  Opt extension;
};

// Doubled slashes, a trailing "/" and a trailing "/." all lead to the same parts, while "/x/.."
// stays whole as a parent because ".." is not folded.
TEST(Paths, DisjoinTakesStemParentAndExtension) {
  const DisjoinCase cases[] = {
      {"/var/log/audit.csv", "audit", "/var/log", "csv"},
      {"audit.csv", "audit", nullopt, "csv"},
      {"/audit.csv", "audit", "/", "csv"},
      {"//audit.csv", "audit", "/", "csv"},
      {"./audit.csv", "audit", ".", "csv"},
      {"../audit.csv", "audit", "..", "csv"},
      {"x/./audit.csv", "audit", "x", "csv"},
      {"/x//audit.csv", "audit", "/x", "csv"},
      {"/x/audit.csv/", "audit", "/x", "csv"},
      {"/x/audit.csv/.", "audit", "/x", "csv"},
      {"/x/audit.tar.gz", "audit.tar", "/x", "gz"},
      {"/x/audit", "audit", "/x", nullopt},
      {"/x/.audit", ".audit", "/x", nullopt},
      {"/x/.audit.csv", ".audit", "/x", "csv"},
      {"/x/audit.", "audit", "/x", ""},
      {"/x/../audit.csv", "audit", "/x/..", "csv"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    PathParts parts = disjoin_path(c.path);
    EXPECT_EQ(parts.stem, c.stem);
    EXPECT_EQ(parts.parent, c.parent);
    // Comparing optionals keeps "none" apart from "empty": "/x/audit" must give nullopt,
    // "/x/audit." an empty text.
    EXPECT_EQ(parts.extension, c.extension);
    // Views into the given text, not copies.
    EXPECT_GE(parts.stem.data(), c.path.data());
    EXPECT_LE(parts.stem.data() + parts.stem.size(), c.path.data() + c.path.size());
  }
}

TEST(Paths, PathsWithoutAFileNameAreAnInternalFailure) {
  // "x/../" belongs here because its trailing slash does not count, which leaves ".." as the last
  // component.
  for (std::string_view path : {"", "/", "//", ".", "./", "..", "/x/..", "x/../"}) {
    SCOPED_TRACE(path);
    try {
      disjoin_path(path);
      // Reached only when the call returns; without it a path that is wrongly accepted would pass
      // the test.
      ADD_FAILURE() << "no failure";
    } catch (const InternalFailure& failure) {
      EXPECT_EQ(failure.text(), "missing filename");
    }
  }
}

TEST(Paths, JoinAddsSeparatorAndNonEmptyExtension) {
  EXPECT_EQ(join_path("/x", "audit_07h_of_day", "csv"), "/x/audit_07h_of_day.csv");
  // The root already ends with a slash, so a second one must not be added.
  EXPECT_EQ(join_path("/", "audit", "csv"), "/audit.csv");
  EXPECT_EQ(join_path("/x/", "audit", nullopt), "/x/audit");
  EXPECT_EQ(join_path(nullopt, "audit", ""), "audit");
  EXPECT_EQ(join_path(nullopt, "audit.main", "csv"), "audit.main.csv");
  // An empty directory adds no slash; otherwise the relative name would turn into "/audit.csv", a
  // file in the root.
  EXPECT_EQ(join_path("", "audit", "csv"), "audit.csv");
}

// A leading "." is a component of its own, so "x/audit.csv" and "./x/audit.csv" count as
// different. So do "/x/../audit.csv" and "/audit.csv", since only the text is compared.
TEST(Paths, SameComponentsIgnoreSeparatorsAndInnerDots) {
  struct Case {
    std::string_view a, b;
    bool same;
  };
  const Case cases[] = {
      {"/x/audit.csv", "/x/audit.csv", true},
      {"/x//audit.csv", "/x/audit.csv", true},
      {"/x/audit.csv/", "/x/audit.csv", true},
      {"/x/./audit.csv", "/x/audit.csv", true},
      {"x/audit.csv", "./x/audit.csv", false},
      {"./x", "./x/.", true},
      {"/x/audit.csv", "x/audit.csv", false},
      {"/x/../audit.csv", "/audit.csv", false},
      {"/x/audit.csv", "/x/audit.CSV", false},
      {"/x", "/x/audit.csv", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + std::string(c.b));
    EXPECT_EQ(same_path_components(c.a, c.b), c.same);
    // The swapped call catches a comparison that stops at the end of its first path: "/x" against
    // "/x/audit.csv" would pass in one direction only.
    EXPECT_EQ(same_path_components(c.b, c.a), c.same);
  }
}

}  // namespace
}  // namespace norv::audit::helpers
