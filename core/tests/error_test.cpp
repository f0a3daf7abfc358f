/*
 * Checks how errors render with their causes and how Result guards its two sides. The rendering
 * tests build chains from a small Error subclass and compare whole strings, so separators and line
 * breaks count too. The Result test covers the general form and the void form.
 */
#include <cerrno>

#include <gtest/gtest.h>

#include "norv/core/error.hpp"
#include "norv/core/result.hpp"

namespace {

// Links to its cause by raw pointer without owning it, so each cause must outlive the errors that
// point to it.
class Chain final : public norv::Error {
 public:
  Chain(std::string text, const norv::Error* cause) : text_(std::move(text)), cause_(cause) {}
  std::string message() const override { return text_; }
  const norv::Error* source() const noexcept override { return cause_; }

 private:
  std::string text_;
  const norv::Error* cause_;
};

TEST(RenderWithCauses, ListsEveryCauseOnItsOwnLine) {
  Chain root("memory allocation failed", nullptr);
  Chain middle("AllocatorError: memory allocation failed", &root);
  Chain top("Allocation failed for: AllocatorError: memory allocation failed", &middle);

  // Without a cause there is no "Caused by:" heading either.
  EXPECT_EQ(norv::render_with_causes(root), "memory allocation failed");
  EXPECT_EQ(norv::render_with_causes(top),
            "Allocation failed for: AllocatorError: memory allocation failed\n"
            "Caused by:\n"
            "  -> AllocatorError: memory allocation failed\n"
            "  -> memory allocation failed");
}

TEST(IoError, ShowsOsErrorOrItsInnerError) {
  EXPECT_EQ(norv::IoError::from_errno(ENOENT).message(), "No such file or directory (os error 2)");
  EXPECT_EQ(norv::IoError::other("length doesn't fit").message(), "length doesn't fit");

  auto root = std::make_shared<Chain>("root", nullptr);
  // Only the raw pointer is stored, so the local root has to stay alive until the rendering below
  // is done.
  auto inner = std::make_shared<Chain>("inner", root.get());
  auto io = norv::IoError::other(inner);
  // The inner error speaks for the I/O error; its causes follow it.
  EXPECT_EQ(norv::render_with_causes(io), "inner\nCaused by:\n  -> root");
}

TEST(SystemError, ShowsSymbolicName) {
  EXPECT_EQ(norv::SystemError(EINTR).message(), "EINTR: Interrupted system call");
}

TEST(Result, HoldsOneSideAndRefusesTheOther) {
  // A move-only value shows that Result moves what it is given and never needs a copy.
  norv::Result<std::unique_ptr<int>, std::string> ok = std::make_unique<int>(7);
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok.value(), 7);
  EXPECT_THROW((void)ok.error(), norv::InternalFailure);

  norv::Result<int, std::string> bad = norv::err(std::string("nope"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "nope");
  EXPECT_THROW((void)bad.value(), norv::InternalFailure);

  // Default construction counts as success, and err(3) converts through Err<int>.
  norv::Result<void, int> done;
  EXPECT_TRUE(done);
  norv::Result<void, int> failed = norv::err(3);
  EXPECT_EQ(failed.error(), 3);
}

}  // namespace
