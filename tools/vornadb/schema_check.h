// The check of a Vorna catalog's schema: what the converters need of each of
// its four databases beyond a sound file, so that `vornadb check DIR` finds
// what would make a conversion end early.
#ifndef VORNA_TOOLS_VORNADB_SCHEMA_CHECK_H_
#define VORNA_TOOLS_VORNADB_SCHEMA_CHECK_H_

#include <cstdint>

#include "catalog/catalog.h"
#include "engine/db/engine.h"

// Checks the open database `db` as the Vorna database `which`: every named
// index the converters obtain (each missing one a problem, with the code a
// conversion would end with), the field count of the records they write, and
// that each index they look records up by is keyed on the field they search
// with. Reports one line per problem through `sink`; changes nothing.
// Returns the number of problems.
int32_t check_converter_needs(Database* db, CatDatabase which, DbCheckSink sink, void* context);

#endif  // VORNA_TOOLS_VORNADB_SCHEMA_CHECK_H_
