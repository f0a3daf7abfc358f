#include "host/catalog.h"
#include "norv/audit/capture/catalog_names.hpp"
#include "norv/audit/hooks/record.hpp"
#include "norv/audit/hooks/statement_hooks.hpp"

namespace norv::audit::access {
namespace {
using namespace events;

// The catalog changes of one class: how its names are read and the event of each change.
template <class Create, class Drop, class Alter, class Truncate>
struct ClassEvents {
  std::string (*name_of)(Oid, bool self_snapshot);

  // The name as the command has left it is read before the change is told apart; an
  // alteration also reads the name it replaced, through the catalog snapshot.
  std::optional<EventKind> event(ObjectAccessType access, Oid object_id) const {
    std::string name = name_of(object_id, true);
    switch (access) {
      case OAT_POST_CREATE:
        return MetadataEvent{Create{std::move(name)}};
      case OAT_DROP:
        return MetadataEvent{Drop{std::move(name)}};
      case OAT_POST_ALTER:
        return MetadataEvent{Alter{name_of(object_id, false), std::move(name)}};
      case OAT_TRUNCATE:
        if constexpr (!std::is_void_v<Truncate>) return MetadataEvent{Truncate{std::move(name)}};
        return std::nullopt;
      default:
        return std::nullopt;
    }
  }
};

const ClassEvents<metadata::CreateDatabase, metadata::DropDatabase, metadata::AlterDatabase, void> kDatabases{
    helpers::get_db_name};
const ClassEvents<metadata::CreateTable, metadata::DropTable, metadata::AlterTable, metadata::TruncateTable>
    kRelations{helpers::get_relation_name};

// Other classes (types, schemas, functions, roles ...) cost no catalog access.
std::optional<EventKind> metadata_event(ObjectAccessType access, Oid class_id, Oid object_id) {
  if (class_id == DatabaseRelationId) return kDatabases.event(access, object_id);
  if (class_id == RelationRelationId) return kRelations.event(access, object_id);
  return std::nullopt;
}

}  // namespace

// The sub-object id and the extra argument are only passed on: a column's change is recorded
// as its relation's.
void access_hook(ObjectAccessType access, Oid class_id, Oid object_id, int sub_id, void* arg) {
  hooks::record_and_chain<&object_access_hook>(
      [&]() -> std::optional<Event> {
        Timestamp time = hooks::current_time();
        std::optional<EventKind> kind = metadata_event(access, class_id, object_id);
        if (!kind) return std::nullopt;
        OptionalText user = helpers::get_user_name();
        return Event{std::move(*kind), std::move(user), time};
      },
      access, class_id, object_id, sub_id, arg);
}

}  // namespace norv::audit::access
