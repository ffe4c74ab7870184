// db_index_addresses: the record addresses of a keyed view's entries, read
// leaf by leaf (engine/btree/prefix_walk.h) instead of one db_next and one
// db_current_address per entry.
//
// The entries of index k are the run of keys that begin with the byte k: the
// walk starts where db_find with no values puts the cursor (the one-byte key
// k, address 0) and ends at the first entry whose key begins otherwise, as
// the belongs-to test of db_next ends a view (db_belongs).
#include "engine/btree/prefix_walk.h"
#include "engine/db/db_internal.h"

namespace {

struct Forward {
  DbAddressSink sink;
  void* context;
  bool no_record;  // an entry's value was 0
};

bool forward(void* context, const int32_t* addresses, int32_t count) {
  Forward* f = static_cast<Forward*>(context);
  // A value of 0 names no record; the stepping walk would end the view
  // there without a word, so the walk reports it instead.
  for (int32_t i = 0; i < count; ++i) {
    if (addresses[i] == 0) {
      f->no_record = true;
      return false;
    }
  }
  return f->sink(f->context, addresses, count);
}

}  // namespace

int16_t db_index_addresses(Database* db, IndexView* view, DbAddressSink sink, void* context) {
  if (!db_prologue(db, view)) return -1;
  if (view->number == 0) {
    db_error = DB_NOT_KEYED;
    return -1;
  }
  const uint8_t prefix[1] = {static_cast<uint8_t>(view->number)};
  Forward f{sink, context, false};
  const int16_t r = bt_prefix_addresses(view->tree, prefix, 1, forward, &f);
  if (r == 1) return 1;
  if (f.no_record) {
    db_error = DB_INDEX_LAYER_ERROR;
    return -1;
  }
  if (r == 0) return 0;
  db_error = bt_error == BT_E_NO_MEMORY ? DB_NO_MEMORY : DB_INDEX_LAYER_ERROR;
  return -1;
}
