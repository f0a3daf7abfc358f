/*
 * Builds the errors and words them. Each factory joins one kind to its cause, which cause() moves
 * onto the heap; initialized_twice() passes null, as nothing lower failed. message() looks only at
 * the kind, so a new kind needs a factory and a sentence here as well as its enumerator.
 */
#include "norv/audit/filter/error.hpp"

namespace norv::audit::toml_config {
namespace {

// Keeps the source's concrete type while handing it out as the base, so a virtual message() still
// gives the source's own text. E must derive from norv::Error.
template <class E>
std::shared_ptr<const norv::Error> cause(E source) {
  return std::make_shared<const E>(std::move(source));
}

}  // namespace

Error Error::allocator_init(shmem::InitializationError source) { return {Kind::AllocatorInit, cause(std::move(source))}; }
Error Error::rw_lock_init(alloc::AllocError source) { return {Kind::RwLockInit, cause(source)}; }
Error Error::initialized_twice() { return {Kind::InitializedTwice, nullptr}; }
Error Error::config_option_read(IoError source) { return {Kind::ConfigOptionRead, cause(std::move(source))}; }
Error Error::parse_toml(TomlError source) { return {Kind::ParseToml, cause(std::move(source))}; }
Error Error::data_dir_utf8(utf8::Utf8Error source) { return {Kind::DataDirUtf8, cause(source)}; }
Error Error::lock_config_file(flock_wrapper::Error source) { return {Kind::LockConfigFile, cause(std::move(source))}; }
Error Error::open_config_file(IoError source) { return {Kind::OpenConfigFile, cause(std::move(source))}; }
// Also covers config_store_locked() failing to seek or to read the old text before it writes.
Error Error::write_config_file(IoError source) { return {Kind::WriteConfigFile, cause(std::move(source))}; }
Error Error::encode_config_file(TomlEncodeError source) { return {Kind::EncodeConfigFile, cause(std::move(source))}; }
// For reads under the lock; load_shared_filter() reports its unlocked read as ConfigOptionRead.
Error Error::read_config_file(IoError source) { return {Kind::ReadConfigFile, cause(std::move(source))}; }

std::string Error::message() const {
  // No default label, so compilers that check enum switches can point out a kind without a
  // sentence.
  switch (kind_) {
    case Kind::AllocatorInit:
      return "Unable to init allocator for TOML config";
    case Kind::RwLockInit:
      return "Unable to init RwLock for TOML config";
    case Kind::InitializedTwice:
      return "Extension TOML config initalizaed twice";
    case Kind::ConfigOptionRead:
      return "Unable to build std::filesystem::path from config option";
    case Kind::ParseToml:
      return "Unable to parse TOML markup";
    case Kind::DataDirUtf8:
      return "Cannot parse DataDir";
    case Kind::LockConfigFile:
      return "Unable to lock audit config file";
    case Kind::OpenConfigFile:
      return "Unable to open audit config file";
    case Kind::WriteConfigFile:
      return "Unable to write out audit config file";
    case Kind::EncodeConfigFile:
      return "Unable to encode audit config file";
    case Kind::ReadConfigFile:
      return "Unable to read audit config file";
  }
  return {};
}

}  // namespace norv::audit::toml_config
