/*
 * Records failed integrity checks as events with the current user, then hands the host's argument
 * on to the saved hook.
 */
#include "norv/audit/hooks/single_text_hooks.hpp"
#include "norv/audit/hooks/record.hpp"
#include "text_rules.hpp"

namespace norv::audit::integrity_check {
using namespace events;

// The host checks the function catalog, which it does not name.
constexpr const char* kCheckedCatalog = "pg_proc";

void integrity_catalog_failure_hook(const char* dbname) {
  hooks::record_and_chain<&IntegrityCatalogFailure_hook>(
      [&] {
        // A null or non-UTF-8 dbname leaves the name absent rather than "N/A"; the catalog field
        // is filled either way.
        return hooks::with_user(
            IntegrityEvent{integrity::CatalogCheckFailure{hooks::optional_text(dbname), kCheckedCatalog}});
      },
      dbname);
}

void integrity_file_failure_hook(const char* path) {
  hooks::record_and_chain<&IntegrityFileFailure_hook>(
      [&] { return hooks::with_user(IntegrityEvent{integrity::FileCheckFailure{hooks::optional_text(path)}}); }, path);
}

}  // namespace norv::audit::integrity_check
