/*
 * Runs names_a_file over a table of paths and names the failing path.
 */
#include <gtest/gtest.h>

#include "rotatable_path.hpp"

namespace norv::audit::worker {
namespace {

TEST(RotatablePath, APathMustEndInAFileName) {
  // "/x/." passes because the dot is dropped and "x" remains; a lone "." has no slash before it
  // and fails.
  const std::pair<const char*, bool> cases[] = {
      {"audit.csv", true}, {"/x/audit.csv", true}, {"/x/audit.csv/", true}, {"/x/.", true},
      {"", false},         {"/", false},           {"/x/..", false},       {".", false},     {"..", false},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(names_a_file(path), expected) << path;
}

}  // namespace
}  // namespace norv::audit::worker
