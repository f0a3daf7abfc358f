#include "norv/audit/hooks/single_text_hooks.hpp"
#include "norv/audit/hooks/record.hpp"
#include "text_rules.hpp"

namespace norv::audit::dml {
using namespace events;

void dml_select_hook(const char* query) {
  hooks::record_and_chain<&DmlSelect_hook>(
      [&] { return hooks::with_user(DmlRetrieveEvent{dml_retrieve::Select{hooks::placeholder_text(query)}}); }, query);
}

void dml_insert_hook(const char* query) {
  hooks::record_and_chain<&DmlInsert_hook>(
      [&] { return hooks::with_user(DmlModifyEvent{dml_modify::Insert{hooks::placeholder_text(query)}}); }, query);
}

void dml_update_hook(const char* query) {
  hooks::record_and_chain<&DmlUpdate_hook>(
      [&] { return hooks::with_user(DmlModifyEvent{dml_modify::Update{hooks::placeholder_text(query)}}); }, query);
}

void dml_delete_hook(const char* query) {
  hooks::record_and_chain<&DmlDelete_hook>(
      [&] { return hooks::with_user(DmlDeleteEvent{dml_delete::Delete{hooks::placeholder_text(query)}}); }, query);
}

void dml_truncate_hook(const char* query) {
  hooks::record_and_chain<&DmlTruncate_hook>(
      [&] { return hooks::with_user(DmlDeleteEvent{dml_delete::Truncate{hooks::placeholder_text(query)}}); }, query);
}

}  // namespace norv::audit::dml
