/*
 * Compares the table of event kinds with a hand-written copy, entry by entry, so that a changed
 * name, category or importance fails with the kind's name beside it. The loop reaches each
 * category text through the index the kind stores. A last check starts from an event value instead
 * and looks up its key.
 */
#include <string_view>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "norv/audit/events/model.hpp"

namespace norv::audit::events {
namespace {

struct KindRow {
  std::string_view name, category, importance;
};

// Every kind in encoding order, with the switches the filter knows it by.
TEST(EventModel, EachKindHasItsCategoryAndImportance) {
  // A row's position is the kind's encoded index, so order matters: Integrity must stay at 4 and
  // Aggregate at 16. A kind added without a row leaves an empty last row, which fails.
  const KindRow rows[kKindCount] = {
      {"Authentication", "authentication", "medium"}, {"Role", "role", "medium"},
      {"Grant", "grant", "high"},                     {"Metadata", "metadata", "high"},
      {"Integrity", "integrity", "fatal"},            {"Config", "settings", "high"},
      {"ProcedureView", "procedure-view", "critical"}, {"Instance", "instance", "high"},
      {"Recovery", "recovery", "medium"},             {"DmlRetrieve", "dml-retrieve", "low"},
      {"DmlModify", "dml-modify", "medium"},          {"DmlDelete", "dml-delete", "high"},
      {"Session", "session", "medium"},               {"Function", "function", "medium"},
      {"Index", "index", "low"},                      {"Policy", "policy", "high"},
      {"Aggregate", "aggregate", "low"},
  };
  for (std::size_t i = 0; i < kKindCount; ++i) {
    EXPECT_EQ(kKinds[i].name, rows[i].name);
    EXPECT_EQ(kCategoryKeys[kKinds[i].category], rows[i].category) << rows[i].name;
    EXPECT_EQ(importance_name(kKinds[i].importance), rows[i].importance) << rows[i].name;
  }
  // The filter's "config" switch belongs to no kind.
  for (const KindInfo& kind : kKinds) EXPECT_NE(kCategoryKeys[kind.category], "config") << kind.name;
  EXPECT_EQ(category_key(EventKind(ConfigEvent{config::Set{"set x = 1"}})), "settings");
}

}  // namespace
}  // namespace norv::audit::events
