/*
 * Checks the text built for a libc error: description plus number, or the number alone when the
 * description is not valid UTF-8.
 */
#include "norv/shmem_utils/libc_error.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace norv::shmem {
namespace {

TEST(LibcError, TextIsThePlatformDescriptionAndTheNumber) {
  EXPECT_EQ(LibcError(22).message(), std::string(std::strerror(22)) + " (#22)");
  EXPECT_EQ(libc_error_text(22, "Invalid argument"), "Invalid argument (#22)");
  EXPECT_EQ(libc_error_text(11, "Ressource temporairement non disponible \xc3\xa9"),
            "Ressource temporairement non disponible \xc3\xa9 (#11)");
}

TEST(LibcError, DescriptionThatIsNotUtf8GivesTheNumberOnly) {
  EXPECT_EQ(libc_error_text(22, "Argument \xe9 invalide"), "error #22");
  // A lead byte with no continuation byte after it: a truncated sequence counts as invalid too.
  EXPECT_EQ(libc_error_text(22, "\xc3"), "error #22");
}

}  // namespace
}  // namespace norv::shmem
