/*
 * Binds each DML hook to the shared recording template, naming the host variable, the event class
 * and the variant; the query text is the only run-time input.
 */
#include "norv/audit/hooks/single_text_hooks.hpp"
#include "query_text_hook.hpp"

namespace norv::audit::dml {
using namespace events;
using hooks::record_query_text;

void dml_select_hook(const char* query) { record_query_text<&DmlSelect_hook, DmlRetrieveEvent, dml_retrieve::Select>(query); }
void dml_insert_hook(const char* query) { record_query_text<&DmlInsert_hook, DmlModifyEvent, dml_modify::Insert>(query); }
void dml_update_hook(const char* query) { record_query_text<&DmlUpdate_hook, DmlModifyEvent, dml_modify::Update>(query); }
void dml_delete_hook(const char* query) { record_query_text<&DmlDelete_hook, DmlDeleteEvent, dml_delete::Delete>(query); }
// Truncation is recorded as a DmlDeleteEvent, so it shares the "dml-delete" switch with deletion.
void dml_truncate_hook(const char* query) {
  record_query_text<&DmlTruncate_hook, DmlDeleteEvent, dml_delete::Truncate>(query);
}

}  // namespace norv::audit::dml
