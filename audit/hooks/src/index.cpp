/*
 * Turns the host's index callbacks into audit events. Each hook picks its hook variable and event
 * variant at compile time and leaves the rest to record_query_text, so the hooks differ only in
 * those template arguments; the variable must match the hook, because it selects which saved hook
 * is called.
 */
#include "norv/audit/hooks/single_text_hooks.hpp"
#include "query_text_hook.hpp"

namespace norv::audit::index {
using hooks::record_query_text;
namespace ev = events;

void create_unique_index_hook(const char* query) {
  record_query_text<&IndexCreateUnique_hook, ev::IndexEvent, ev::index::CreateUnique>(query);
}
void create_index_hook(const char* query) { record_query_text<&IndexCreate_hook, ev::IndexEvent, ev::index::Create>(query); }
void reindex_index_hook(const char* query) {
  record_query_text<&IndexReindex_hook, ev::IndexEvent, ev::index::ReindexIndex>(query);
}
// A table reindex is filed as an IndexEvent too, told apart only by its variant.
void reindex_table_hook(const char* query) {
  record_query_text<&TableReindex_hook, ev::IndexEvent, ev::index::ReindexTable>(query);
}
void drop_index_hook(const char* query) { record_query_text<&IndexDrop_hook, ev::IndexEvent, ev::index::Drop>(query); }
void alter_index_hook(const char* query) { record_query_text<&IndexAlter_hook, ev::IndexEvent, ev::index::Alter>(query); }

}  // namespace norv::audit::index
