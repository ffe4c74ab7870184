// The sound layout of a node, the mark that remembers it, and the fixing and
// releasing of a tree's nodes through the page cache, where the mark is set,
// told and re-checked. Nothing outside engine/btree (and its tests) includes
// this header.
//
// The mark. A node is sound when bt_node_layout_sound holds for it in its
// tree's page size. Its page carries the page cache's mark only while it is
// sound, and the layer takes a marked node's layout as given: bt_node_sound
// answers at once, and the fast forms (engine/btree/README.md lists each
// with its general form) skip the bounds tests the general forms make. The
// mark
//   - is set by bt_node_sound_full once its walk found the node sound, and
//     by bt_mark_sound on a node the layer has just laid out itself (the new
//     right node of a split);
//   - is cleared by bt_clear_mark when the page stops holding a node
//     (bt_free_page: a page reached through a bad link must not take the
//     slots of the node it was as sound), by the page cache whenever the
//     buffer takes another page or reads this one from the file again, and
//     by a test that plants damage (pc_clear_mark);
//   - stays across the layer's own changes: every change the layer makes to
//     a node, finished or failed, leaves its layout sound (a node operation
//     tests what it needs before it changes a byte). So after a failed
//     change bt_find still routes marked pages in the sound form safely.
// The model test checks the whole tree after every operation. A debug-check
// build (require.h) re-checks the layout of every marked page at each
// changed release below and at bt_mark_sound, and each fast form asserts its
// Requires there.
#ifndef VORNA_ENGINE_BTREE_NODE_SOUND_H_
#define VORNA_ENGINE_BTREE_NODE_SOUND_H_

#include <cstdint>

#include "engine/btree/tree_ops.h"
#include "engine/pagecache/pagecache.h"

// True when node n keeps the layout invariants within a page of `page_size`
// bytes: a count that fits its kind (leaf >= 0, internal >= -1), the slots
// below the key-area start, the key bytes packed in slot order from the
// key-area start to the page end (a slot sharing its predecessor's bytes has
// the same offset and length), and an empty key area when there are no slots.
// Checked before whole runs of slots and key bytes move between pages.
bool bt_node_layout_sound(const uint8_t* n, int16_t page_size);

// bt_node_layout_sound for a node fixed through h, walked once while its page
// stays in its buffer: inline for a marked node (the usual case);
// bt_node_sound_full walks the others and marks those it finds sound.
bool bt_node_sound_full(BTreeHandle* h, const uint8_t* n);
inline bool bt_node_sound(BTreeHandle* h, const uint8_t* n) {
  return pc_page_marked(h->tree->file, n) == 1 || bt_node_sound_full(h, n);
}
// Marks fixed node n, which the layer has just laid out sound.
inline void bt_mark_sound(BTreeHandle* h, const uint8_t* n) {
  BT_REQUIRE(bt_node_layout_sound(n, h->tree->page_size));
  pc_set_mark(h->tree->file, n);
}
// Clears the mark of fixed page n, which no longer holds a node.
inline void bt_clear_mark(BTreeHandle* h, const uint8_t* n) { pc_clear_mark(h->tree->file, n); }

// In a debug-check build: a changed page of h about to be released that
// carries the mark is still sound. Nothing in the normal build.
inline void bt_recheck_marked(BTreeHandle* h, const uint8_t* data) {
  if (bt_debug_checks && pc_page_marked(h->tree->file, data) == 1) {
    BT_REQUIRE(bt_node_layout_sound(data, h->tree->page_size));
  }
}

// ---- Fixing and releasing nodes ---------------------------------------------------

// Called, when set, after every page the layer's operations fix (tests
// measure with it how many pages an operation holds at once). Null: off.
extern void (*bt_fix_observer)();

// Fix and release helpers around the page cache of the handle's file
// (pc_fix, pc_release, pc_peek).
inline uint8_t* bt_fix(BTreeHandle* h, int32_t page) {
  uint8_t* data = pc_fix(h->tree->file, page).data;
  if (bt_fix_observer != nullptr && data != nullptr) bt_fix_observer();
  return data;
}
inline int16_t bt_unfix(BTreeHandle* h, uint8_t* data) {
  return pc_release(h->tree->file, data, PC_UNCHANGED);
}
// A page only read: fixed and released at once (pc_peek). The bytes may be
// read until the next fix, peek or release of any page; fails as bt_fix.
// When `marked` is not null it is told whether the page carries the mark.
inline const uint8_t* bt_peek(BTreeHandle* h, int32_t page, bool* marked = nullptr) {
  return pc_peek(h->tree->file, page, marked);
}
// The release of a page as changed (when `changed`) or not, its change
// already counted in the file's changes.
inline int16_t bt_release_counted(BTreeHandle* h, uint8_t* data, bool changed,
                                  PageBuffer* held = nullptr) {
  if (changed) bt_recheck_marked(h, data);
  return pc_release(h->tree->file, data, changed ? PC_CHANGED : PC_UNCHANGED, held);
}
// Every changed release counts as a change of the file, even a failed one:
// the buffer's bytes were changed all the same.
inline int16_t bt_unfix_changed(BTreeHandle* h, uint8_t* data) {
  ++h->tree->changes;
  return bt_release_counted(h, data, true);
}
// bt_fix that also gives the page's buffer (for a release by bt_unfix_held)
// and, in `marked`, whether the page carries the mark: true only where
// bt_node_sound would answer true from the mark.
inline PcPage bt_fix_held(BTreeHandle* h, int32_t page) {
  const PcPage p = pc_fix(h->tree->file, page);
  if (bt_fix_observer != nullptr && p.data != nullptr) bt_fix_observer();
  return p;
}
// bt_unfix_changed (when `changed`) or bt_unfix of `data`, which
// bt_fix_held fixed with buffer `held` and which has stayed fixed since.
inline int16_t bt_unfix_held(BTreeHandle* h, uint8_t* data, PageBuffer* held, bool changed) {
  if (changed) ++h->tree->changes;
  return bt_release_counted(h, data, changed, held);
}

#endif  // VORNA_ENGINE_BTREE_NODE_SOUND_H_
