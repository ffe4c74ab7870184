// Bounds on walks over the pages of an index file: the size of the file in
// pages, the state of the cursor walks across leaves, and page sets for the
// checkers.
//
// A cursor walk keeps no page between calls, so its state lives here, one
// entry per handle that is walking. Every leaf a step enters is compared with
// the leaf it leaves, the leaf the step before left and the leaf the walk
// began on, so that a leaf linked to itself, back to its neighbour or back to
// the start is caught at the first revisit. Any other cycle is found with
// Brent's method: the walk remembers one more leaf it has passed, and after
// 1, 2, 4, 8 ... steps the remembered leaf moves up to the current one; a
// chain that runs into a cycle meets it again within twice the cycle's
// length. A leaf met again is damage only when its link back does not name
// the leaf just left (a page freed and taken again between two steps is met
// again in a sound chain). The count of steps, bounded by the pages of the
// file, ends the walk in any case.
#include "engine/btree/walk.h"

#include <cstring>

#include "engine/btree/btree_internal.h"
#include "platform/dosfs.h"

int32_t bt_file_pages(const TreeDescriptor* t) {
  if (t->page_size < BT_HEADER_FIELDS) return -1;
  const int32_t size = plat_seek_end(t->file->descriptor);
  if (size < 0) return -1;
  const int32_t pages = size / t->page_size - 1;
  return pages > 0 ? pages : 0;
}

namespace {

struct CursorWalk {
  BTreeHandle* handle;   // null: the entry is unused
  uint32_t file_serial;  // the cache file the walk ran on (never reused)
  int16_t direction;
  int32_t at;            // the leaf the last step entered
  int32_t left;          // the leaf the last step left
  int32_t start;         // the leaf the walk began on
  int32_t page_count;    // the tree's shape after that step
  int32_t free_head;
  int32_t remembered;    // the leaf entered steps are compared with
  int32_t span;          // steps until the remembered leaf moves up
  int32_t since;         // steps since it last moved
  int32_t steps;         // steps of the walk
  int32_t bound;         // pages of the file when the walk began
  bool stopped;          // the walk met damage; its cursor has not moved since
  uint32_t used;         // when the entry was last used (for replacement)
};

constexpr int kWalks = 64;
CursorWalk walks[kWalks];
uint32_t walk_clock = 0;

// The link of leaf `page` that leads back the way a walk in `direction` came
// (its previous link for a forward walk): 1 with *link set, or -1 when the
// page cannot be fixed.
int16_t back_link(BTreeHandle* h, int32_t page, int16_t direction, int32_t* link) {
  uint8_t* n = bt_fix(h, page);
  if (n == nullptr) return -1;
  *link = direction == BT_WALK_FORWARD ? node_prev(n) : node_next(n);
  return bt_unfix(h, n) == 1 ? 1 : -1;
}

// The entry of `h`, or a cleared one for it: an unused entry, else the one
// used longest ago.
CursorWalk* walk_of(BTreeHandle* h) {
  CursorWalk* pick = nullptr;
  for (CursorWalk& w : walks) {
    if (w.handle == h) return &w;
    if (pick == nullptr || (pick->handle != nullptr && (w.handle == nullptr || w.used < pick->used))) {
      pick = &w;
    }
  }
  std::memset(pick, 0, sizeof *pick);
  return pick;
}

}  // namespace

int16_t bt_walk_cross(BTreeHandle* h, int16_t direction, int32_t from, int32_t to,
                      int16_t error_class) {
  TreeDescriptor* t = h->tree;
  CursorWalk* w = walk_of(h);
  const bool goes_on = w->handle == h && w->file_serial == t->file->serial &&
                       w->direction == direction && w->at == from &&
                       w->page_count == t->page_count && w->free_head == t->free_head;
  if (!goes_on) {
    const int32_t pages = bt_file_pages(t);
    if (pages < 0) {
      std::memset(w, 0, sizeof *w);
      bt_fail(BT_E_FIX, error_class);
      return -1;
    }
    w->handle = h;
    w->file_serial = t->file->serial;
    w->direction = direction;
    w->at = from;
    w->remembered = from;
    w->start = from;
    w->left = from;
    w->span = 1;
    w->since = 0;
    w->steps = 0;
    w->bound = pages;
    w->stopped = false;
  }
  w->used = ++walk_clock;
  w->page_count = t->page_count;
  w->free_head = t->free_head;
  bool revisit = to == from || to == w->left || to == w->start || to == w->remembered;
  if (revisit && !w->stopped) {
    // A leaf met again that links back to the leaf just left stands in a
    // chain that is sound here: its page was freed and taken again by a
    // change between two steps (a merge and a split that leave the free-list
    // head as it was). The walk forgets the leaves it passed, but not its
    // count of steps, which still ends a cycle that is linked both ways.
    int32_t link = 0;
    if (back_link(h, to, direction, &link) != 1) {
      bt_fail(BT_E_FIX, error_class);
      return -1;
    }
    if (link == from) {
      revisit = false;
      w->start = from;
      w->remembered = from;
      w->span = 1;
      w->since = 0;
    }
  }
  if (w->stopped || revisit || ++w->steps > w->bound) {
    // The walk stays stopped while its cursor stays where it is: stepping
    // again from the same leaf meets the same damage.
    w->stopped = true;
    bt_fail(BT_E_DAMAGED, error_class);
    return -1;
  }
  w->left = from;
  w->at = to;
  if (++w->since == w->span) {
    w->remembered = to;
    w->since = 0;
    if (w->span < (1 << 30)) w->span *= 2;
  }
  return 1;
}

bool bt_page_set_init(BtPageSet* set, int32_t pages) {
  set->pages = pages > 0 ? pages : 0;
  const size_t bytes = static_cast<size_t>(set->pages) / 8 + 1;
  set->bits = static_cast<uint8_t*>(plat_alloc(bytes));
  if (set->bits == nullptr) {
    set->pages = 0;
    return false;
  }
  std::memset(set->bits, 0, bytes);
  return true;
}

void bt_page_set_release(BtPageSet* set) {
  plat_free(set->bits);
  set->bits = nullptr;
  set->pages = 0;
}

int16_t bt_page_set_add(BtPageSet* set, int32_t page) {
  if (page < 1 || page > set->pages) return -1;
  uint8_t& byte = set->bits[page / 8];
  const uint8_t bit = static_cast<uint8_t>(1u << (page % 8));
  if ((byte & bit) != 0) return 0;
  byte = static_cast<uint8_t>(byte | bit);
  return 1;
}
