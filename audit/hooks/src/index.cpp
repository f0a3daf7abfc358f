#include "norv/audit/hooks/single_text_hooks.hpp"
#include "norv/audit/hooks/record.hpp"
#include "text_rules.hpp"

namespace norv::audit::index {
using namespace events;

void create_unique_index_hook(const char* query) {
  hooks::record_and_chain<&IndexCreateUnique_hook>(
      [&] { return hooks::with_user(IndexEvent{events::index::CreateUnique{hooks::placeholder_text(query)}}); },
      query);
}

void create_index_hook(const char* query) {
  hooks::record_and_chain<&IndexCreate_hook>(
      [&] { return hooks::with_user(IndexEvent{events::index::Create{hooks::placeholder_text(query)}}); }, query);
}

void reindex_index_hook(const char* query) {
  hooks::record_and_chain<&IndexReindex_hook>(
      [&] { return hooks::with_user(IndexEvent{events::index::ReindexIndex{hooks::placeholder_text(query)}}); },
      query);
}

void reindex_table_hook(const char* query) {
  hooks::record_and_chain<&TableReindex_hook>(
      [&] { return hooks::with_user(IndexEvent{events::index::ReindexTable{hooks::placeholder_text(query)}}); },
      query);
}

void drop_index_hook(const char* query) {
  hooks::record_and_chain<&IndexDrop_hook>(
      [&] { return hooks::with_user(IndexEvent{events::index::Drop{hooks::placeholder_text(query)}}); }, query);
}

void alter_index_hook(const char* query) {
  hooks::record_and_chain<&IndexAlter_hook>(
      [&] { return hooks::with_user(IndexEvent{events::index::Alter{hooks::placeholder_text(query)}}); }, query);
}

}  // namespace norv::audit::index
