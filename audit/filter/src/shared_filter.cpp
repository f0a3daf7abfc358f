#include "norv/audit/filter/shared_filter.hpp"

#include <atomic>
#include <memory>

#include "norv/audit/filter/file_access.hpp"
#include "read_text_file.hpp"

namespace norv::audit::toml_config {
namespace {

constexpr std::uint64_t kArenaCapacity = 131072;
constexpr std::uint64_t kArenaMinimalBlock = 4;

// Never destroyed: forked processes share the lock. `cell` is what every process sees;
// `created` the one filter ever placed, kept while a crash restart found no loadable file, so
// that a later one puts it back instead of taking another arena.
std::atomic<SharedFilter*> cell{nullptr};
SharedFilter* created = nullptr;

Result<ParsedConf, Error> read_filter_file() {
  Result<std::string, Error> path = config_file_path();
  if (!path) return err(std::move(path).error());
  Result<std::string, IoError> text = read_text_file(*path);
  if (!text) return err(Error::config_option_read(std::move(text).error()));
  Result<ConfSerialized, TomlError> serialized = deserialize(*text);
  if (!serialized) return err(Error::parse_toml(std::move(serialized).error()));
  return parse(std::move(serialized).value());
}

Result<std::unique_ptr<SharedFilter>, Error> place(const Conf& conf) {
  Result<shmem::ShmemAlloc, shmem::InitializationError> arena =
      shmem::ShmemAlloc::create(kArenaCapacity, kArenaMinimalBlock);
  if (!arena) return err(Error::allocator_init(std::move(arena).error()));
  Result<SharedFilter, alloc::AllocError> lock = SharedFilter::create(conf, *arena);
  if (!lock) return err(Error::rw_lock_init(lock.error()));
  return std::make_unique<SharedFilter>(std::move(lock).value());
}

}  // namespace

// Acquire pairs with the release in the exchange below, so a reader that sees the pointer also
// sees the finished lock.
SharedFilter* shared_filter() noexcept { return cell.load(std::memory_order_acquire); }

Result<std::vector<std::string>, Error> load_shared_filter() {
  Result<ParsedConf, Error> parsed = read_filter_file();
  if (!parsed) return err(std::move(parsed).error());
  Result<std::unique_ptr<SharedFilter>, Error> filter = place(parsed->conf);
  if (!filter) return err(std::move(filter).error());
  SharedFilter* expected = nullptr;
  // A lost race destroys the new lock here, in its creating process, and frees its block.
  if (!cell.compare_exchange_strong(expected, filter->get(), std::memory_order_acq_rel)) {
    return err(Error::initialized_twice());
  }
  created = filter->release();
  return std::move(parsed->unknown_keys);
}

Result<std::vector<std::string>, Error> reload_shared_filter() {
  Result<ParsedConf, Error> parsed = read_filter_file();
  if (!parsed) {
    cell.store(nullptr, std::memory_order_release);
    return err(std::move(parsed).error());
  }
  if (created == nullptr) {
    Result<std::unique_ptr<SharedFilter>, Error> filter = place(parsed->conf);
    if (!filter) return err(std::move(filter).error());
    created = filter->release();
  } else {
    created->reinitialize(parsed->conf);
  }
  cell.store(created, std::memory_order_release);
  return std::move(parsed->unknown_keys);
}

}  // namespace norv::audit::toml_config
