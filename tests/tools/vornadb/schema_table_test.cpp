// The Vorna schema (tools/writers) is the one table of the catalog's
// databases for the tools: it holds every index the converters need, keyed on
// the field they search it by, and the field counts they write; the record
// layouts vornadb decodes take their field names from it.
#include <gtest/gtest.h>

#include <string>

#include "catalog/catalog.h"
#include "tools/vornadb/layouts.h"
#include "tools/writers/vorna_schema.h"

namespace {

TEST(VornaSchema, HoldsEveryIndexTheConvertersNeedAndTheLayoutsFollowIt) {
  const RecordKind kinds[] = {RecordKind::kDescription, RecordKind::kCatalogFile,
                              RecordKind::kDisk, RecordKind::kMember};
  for (int16_t w = 0; w < 4; ++w) {
    const VornaDatabase which = static_cast<VornaDatabase>(w);
    const CatDatabaseNeeds& need = cat_database_needs(static_cast<CatDatabase>(w));
    SCOPED_TRACE(need.label);
    const char* const* fields = vorna_field_names(which);
    int16_t count = 0;
    while (fields[count] != nullptr) ++count;
    EXPECT_EQ(count, need.field_count);
    int16_t defined = 0;
    const DbIndexDefinition* defs = vorna_index_definitions(which, &defined);
    for (int16_t i = 0; i < need.index_count; ++i) {
      const CatIndexNeed& n = need.indexes[i];
      const DbIndexDefinition* d = nullptr;
      for (int16_t k = 0; k < defined; ++k) {
        if (std::string(defs[k].name) == n.name) d = &defs[k];
      }
      ASSERT_NE(d, nullptr) << n.name;
      if (n.search_field != 0) {
        EXPECT_EQ(std::string(d->key_fields[0]), fields[n.search_field - 1]) << n.name;
        EXPECT_EQ(d->key_fields[1], nullptr) << n.name;
      }
    }
    const Layout* layout = layout_of(kinds[w]);
    ASSERT_NE(layout, nullptr);
    EXPECT_EQ(layout->field_count, count);
    EXPECT_EQ(layout->names, fields);
  }
}

}  // namespace
