/*
 * Builds a table of errors through the factories of Error and checks the kind, the message and the
 * rendered chain of causes of each. One loop serves the whole table, so a new error needs only a
 * new row. The rows also fix the layout: the message comes first, then a "Caused by:" line, then
 * one arrow line per cause.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "norv/audit/filter/error.hpp"

namespace norv::audit::toml_config {
namespace {

TEST(FilterError, EveryVariantShowsItsMessageAndItsCause) {
  struct Case {
    Error error;
    Error::Kind kind;
    // Only the start of the expected text. Rows that end in "-> " or "EINTR: " leave the wording
    // that follows unchecked.
    const char* rendered;
  };
  const Case cases[] = {
      {Error::allocator_init(shmem::InitializationError(shmem::InitializationError::ZeroCapacity{})),
       Error::Kind::AllocatorInit, "Unable to init allocator for TOML config\nCaused by:\n  -> "},
      {Error::rw_lock_init(alloc::AllocError{}), Error::Kind::RwLockInit,
       "Unable to init RwLock for TOML config\nCaused by:\n  -> memory allocation failed"},
      {Error::initialized_twice(), Error::Kind::InitializedTwice, "Extension TOML config initalizaed twice"},
      {Error::config_option_read(IoError::from_errno(ENOENT)), Error::Kind::ConfigOptionRead,
       "Unable to build std::filesystem::path from config option\nCaused by:\n  -> No such file or directory (os error 2)"},
      {Error::parse_toml(TomlError("missing field `events`", std::nullopt)), Error::Kind::ParseToml,
       "Unable to parse TOML markup\nCaused by:\n  -> missing field `events`"},
      {Error::data_dir_utf8(utf8::Utf8Error(3, 1)), Error::Kind::DataDirUtf8, "Cannot parse DataDir\nCaused by:\n  -> "},
      {Error::lock_config_file(flock_wrapper::Error::lock_file("/proc/self/fd/7", SystemError(EINTR))),
       Error::Kind::LockConfigFile,
       "Unable to lock audit config file\nCaused by:\n  -> Could not lock file /proc/self/fd/7\n  -> EINTR: "},
      {Error::open_config_file(IoError::from_errno(EISDIR)), Error::Kind::OpenConfigFile,
       "Unable to open audit config file\nCaused by:\n  -> Is a directory (os error 21)"},
      {Error::write_config_file(IoError::from_errno(ENOSPC)), Error::Kind::WriteConfigFile,
       "Unable to write out audit config file\nCaused by:\n  -> No space left on device (os error 28)"},
      {Error::encode_config_file(TomlEncodeError("bad key")), Error::Kind::EncodeConfigFile,
       "Unable to encode audit config file\nCaused by:\n  -> bad key"},
      {Error::read_config_file(IoError::other("stream did not contain valid UTF-8")), Error::Kind::ReadConfigFile,
       "Unable to read audit config file\nCaused by:\n  -> stream did not contain valid UTF-8"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.kind(), c.kind);
    // A cause with a cause of its own adds another arrow line, as the lock row shows with the file
    // path and then EINTR.
    const std::string rendered = render_with_causes(c.error);
    // Cuts the rendering to the length of the expectation. A rendering that is too short stays
    // whole and still fails the comparison.
    EXPECT_EQ(rendered.substr(0, std::string_view(c.rendered).size()), c.rendered);
    // The message must be the first line alone. With no cause there is no newline, find gives npos
    // and substr keeps the whole text, as for InitializedTwice.
    EXPECT_EQ(c.error.message(), rendered.substr(0, rendered.find('\n')));
  }
}

}  // namespace
}  // namespace norv::audit::toml_config
