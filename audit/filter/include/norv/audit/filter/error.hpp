/*
 * Gives the filter file and its shared copy a single error type, so that the functions that
 * locate, lock, read, store or load the filter can return the same Error. A factory fixes the kind
 * together with the type of its cause. The caller then reads a fixed sentence from message() and
 * follows source() for the detail.
 */
#pragma once

#include <memory>
#include <string>

#include "norv/alloc_collections/allocator.hpp"
#include "norv/audit/filter/conf.hpp"
#include "norv/audit/filter/toml_error.hpp"
#include "norv/core/error.hpp"
#include "norv/core/utf8.hpp"
#include "norv/flock_wrapper/error.hpp"
#include "norv/shmem_utils/initialization_error.hpp"

namespace norv::audit::toml_config {

// The failures of the filter file and of its shared copy. The text is the variant's message
// alone; the cause, where there is one, is the source.
class Error final : public norv::Error {
 public:
  enum class Kind {
    AllocatorInit,
    RwLockInit,
    InitializedTwice,
    ConfigOptionRead,
    ParseToml,
    DataDirUtf8,
    LockConfigFile,
    OpenConfigFile,
    WriteConfigFile,
    EncodeConfigFile,
    ReadConfigFile,
  };

  static Error allocator_init(shmem::InitializationError source);
  static Error rw_lock_init(alloc::AllocError source);
  static Error initialized_twice();
  static Error config_option_read(IoError source);
  static Error parse_toml(TomlError source);
  static Error data_dir_utf8(utf8::Utf8Error source);
  static Error lock_config_file(flock_wrapper::Error source);
  static Error open_config_file(IoError source);
  static Error write_config_file(IoError source);
  static Error encode_config_file(TomlEncodeError source);
  static Error read_config_file(IoError source);

  Kind kind() const noexcept { return kind_; }
  std::string message() const override;
  const norv::Error* source() const noexcept override { return source_.get(); }

 private:
  // Private, so a kind can be paired only with the cause type its factory takes.
  Error(Kind kind, std::shared_ptr<const norv::Error> source) : kind_(kind), source_(std::move(source)) {}

  Kind kind_;
  // Null for InitializedTwice alone; copies of an Error share the one constant cause.
  std::shared_ptr<const norv::Error> source_;
};

}  // namespace norv::audit::toml_config
