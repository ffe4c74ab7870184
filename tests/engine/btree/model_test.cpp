// Randomized model test of insertion, deletion and replacement: a multiset
// ordered exactly like the tree stands beside an index file, random mixes of
// changes and cursor moves go to both through several handles, and after
// every operation the tree checker must report nothing, the leaf chain must
// equal the model and every held cursor must stand where the fix-up rules put
// it. Trees grow to height 4 and more on small pages, shrink to empty, and
// the file is flushed, closed and reopened in the middle of runs.
//
// Environment:
//   VORNA_SEED=<n>          base seed (printed by every run) to replay a run
//   VORNA_MODEL_OPS=<n>     operations per configuration (default 1500)
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/btree/btree.h"
#include "engine/btree/btree_internal.h"
#include "platform/dosfs.h"
#include "tests/support/btree_model.h"
#include "tests/support/temp_drive.h"

namespace {

int64_t env_number(const char* name, int64_t fallback) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return fallback;
  return std::strtoll(v, nullptr, 10);
}

int16_t byte_compare(const uint8_t* a, int16_t la, const uint8_t* b, int16_t lb) {
  const int16_t n = la < lb ? la : lb;
  for (int16_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  if (la == lb) return 0;
  return la < lb ? -1 : 1;
}

// The order of a database's index file, written apart from the engine's:
// free-space keys (first byte 0xFE or 0xFF) byte by byte, the rest folded.
int16_t mixed_order(const uint8_t* a, int16_t la, const uint8_t* b, int16_t lb) {
  const std::string x(reinterpret_cast<const char*>(a), static_cast<size_t>(la < 0 ? 0 : la));
  const std::string y(reinterpret_cast<const char*>(b), static_cast<size_t>(lb < 0 ? 0 : lb));
  return static_cast<int16_t>(model_mixed_compare(x, y));
}

enum class Keys {
  kDefault,  // every handle with the default comparator
  kByte,     // every handle with a byte comparator
  // Text keys in mixed letter case beside free-space-style binary keys whose
  // bytes differ as upper- and lower-case letters do; the file is opened first
  // in the database's order, then by handles with the default comparator and
  // with a byte comparator, and every kind of handle changes every kind of key.
  kMixed,
};

struct Config {
  int16_t file_page;
  int16_t layer_page;
  Keys keys;
  int16_t buffers;  // 0: 24 to 40, picked per run
};

ModelCompare model_order(Keys k) {
  switch (k) {
    case Keys::kByte: return model_byte_compare;
    case Keys::kMixed: return model_mixed_compare;
    default: return model_default_compare;
  }
}

const char* keys_name(Keys k) {
  switch (k) {
    case Keys::kByte: return "byte";
    case Keys::kMixed: return "mixed";
    default: return "default";
  }
}

struct RunStats {
  int64_t operations = 0;
  int16_t max_height = 0;
  int64_t inserts = 0, deletes = 0, replaces = 0, moves = 0, reopens = 0;
  int64_t refused_duplicate = 0, refused_exists = 0, absent_deletes = 0;
  int64_t longest_run = 0;  // most entries under one key (letter case aside)
};

const uint8_t* bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }
int16_t len16(const std::string& s) { return static_cast<int16_t>(s.size()); }

// The most pages held fixed at once so far, over every operation of a run.
int32_t peak_fixed = 0;

void note_fixed_pages() {
  int32_t fixed = 0;
  for (PageBuffer* b = bt_pool->lru; b != nullptr; b = b->more_recent) {
    if (b->fix_count != 0) ++fixed;
  }
  if (fixed > peak_fixed) peak_fixed = fixed;
}

class ModelRun {
 public:
  ModelRun(const Config& c, uint64_t seed, int64_t ops, const TempDrive& drive)
      : cfg_(c),
        rng_(seed),
        ops_(ops),
        name_(drive.dos("MODEL.IDX")),
        model_(ModelLess{model_order(c.keys)}) {
    max_key_ = static_cast<int16_t>(cfg_.file_page - 28);
    for (int i = 0; i < 24; ++i) base_keys_.push_back(random_letters(1 + pick(0, 12)));
    for (int i = 0; i < 4; ++i) base_keys_.push_back(random_letters(pick(max_key_ / 2, max_key_)));
    base_keys_.push_back("");
  }

  // Runs the operations; false after the first divergence (reported).
  bool run(RunStats* stats) {
    stats_ = stats;
    if (!start_layer() || !open_handles()) return false;
    for (int64_t n = 0; n < ops_; ++n) {
      // Every run starts growing, then builds a run of equal keys.
      if (n == 250) {
        phase_ = kRuns;
      } else if (n > 0 && n % 250 == 0) {
        phase_ = pick(0, 4);
        if (phase_ == kRuns && chance(50)) ++run_key_;
        // A bounded tree keeps every check after every operation cheap.
        if (model_.size() > 2500) phase_ = kDrain;
      }
      if (!step()) {
        ADD_FAILURE() << "diverged at operation " << n << " (" << last_op_ << ")";
        if (debug_) {
          ADD_FAILURE() << "pages before:\n" << pages_before_ << "pages after:\n"
                        << dump_pages(handles_[0]);
        }
        return false;
      }
      ++stats_->operations;
      if (tree()->height > stats_->max_height) stats_->max_height = tree()->height;
    }
    close_handles();
    bt_shutdown();
    return !::testing::Test::HasFailure();
  }

 private:
  enum Phase { kGrow, kShrink, kMixed, kRuns, kDrain };

  TreeDescriptor* tree() { return handles_[0]->tree; }

  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  bool chance(int percent) { return pick(0, 99) < percent; }

  std::string random_letters(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>((chance(50) ? 'a' : 'A') + pick(0, 25));
    return s;
  }

  // The same letters in another mix of cases: an equal key for the default
  // comparator, a different one for the byte comparator.
  std::string recase(std::string s) {
    for (char& c : s) {
      if (chance(50)) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
      }
    }
    return s;
  }

  // A free-space-style key: 0xFE or 0xFF, then bytes that are mostly letters
  // of either case, so that neighbours are equal when folded but not as bytes.
  std::string free_space_key() {
    std::string s(1, static_cast<char>(chance(50) ? 0xFE : 0xFF));
    const int n = pick(2, 4);
    for (int i = 0; i < n; ++i) {
      const int kind = pick(0, 9);
      if (kind < 7) s += static_cast<char>((chance(50) ? 'a' : 'A') + pick(0, 3));
      else if (kind < 9) s += '\0';
      else s += static_cast<char>(pick(0, 255));
    }
    return s;
  }

  std::string random_key() {
    if (cfg_.keys == Keys::kMixed && chance(45)) return free_space_key();
    const int kind = pick(0, 99);
    if (kind < 40) return recase(base_keys_[pick(0, static_cast<int>(base_keys_.size()) - 1)]);
    if (kind < 55) {
      std::string s(pick(0, max_key_), '\0');
      for (char& c : s) c = static_cast<char>(pick(0, 255));
      return s;
    }
    if (kind < 65) {
      // Lengths at and near the limit, and the empty key.
      const int lengths[] = {max_key_, max_key_ - 1, max_key_ - 8, 0, 1};
      return random_letters(std::max(0, lengths[pick(0, 4)]));
    }
    if (kind < 85) return random_letters(pick(1, 6));
    return random_letters(pick(0, max_key_));
  }

  int32_t random_address() {
    const int kind = pick(0, 9);
    if (kind < 6) return pick(0, 400);
    if (kind < 8) return pick(-3, 3);
    return static_cast<int32_t>(rng_());
  }

  bool start_layer() {
    const int64_t forced = env_number("VORNA_MODEL_BUFFERS", cfg_.buffers);
    if (bt_setup(static_cast<int16_t>(forced > 0 ? forced : pick(24, 40)), cfg_.layer_page) != 1) {
      ADD_FAILURE() << "bt_setup failed: " << bt_error;
      return false;
    }
    if (!created_) {
      if (bt_create_file(name_.c_str(), cfg_.file_page) != 1) {
        ADD_FAILURE() << "bt_create_file failed: " << bt_error << "/" << bt_error_class;
        return false;
      }
      created_ = true;
    }
    return true;
  }

  bool open_handles() {
    handles_.clear();
    ++reopen_turn_;
    const int n = pick(2, 4);
    for (int i = 0; i < n; ++i) {
      KeyComparator compare = cfg_.keys == Keys::kByte ? byte_compare : nullptr;
      if (cfg_.keys == Keys::kMixed) {
        const KeyComparator kinds[] = {mixed_order, bt_default_compare, byte_compare};
        compare = kinds[i == 0 ? 0 : 1 + (i + reopen_turn_) % 2];
      }
      BTreeHandle* h = bt_open(name_.c_str(), compare);
      if (h == nullptr) {
        ADD_FAILURE() << "bt_open failed: " << bt_error << "/" << bt_error_class;
        return false;
      }
      handles_.push_back(h);
    }
    return refresh_walk();
  }

  bool close_handles() {
    bool ok = true;
    for (BTreeHandle* h : handles_) {
      if (bt_close(h) != 1) {
        ADD_FAILURE() << "bt_close failed: " << bt_error << "/" << bt_error_class;
        ok = false;
      }
    }
    handles_.clear();
    return ok;
  }

  bool refresh_walk() {
    if (!walk_leaves(handles_[0], &walk_)) {
      ADD_FAILURE() << "leaf walk: " << walk_.error;
      return false;
    }
    return true;
  }

  // What a held cursor stood on before an operation.
  struct Held {
    int16_t state;
    bool on_entry;
    ModelEntry entry;
  };

  std::vector<Held> snapshot() {
    std::vector<Held> held;
    for (BTreeHandle* h : handles_) {
      Held x{h->cursor_state, false, {}};
      if (h->cursor_state == BT_POSITIONED) {
        const int32_t o = walk_ordinal(walk_, h->cursor_page, h->cursor_index);
        x.on_entry = o >= 0;
        if (o >= 0) x.entry = walk_.entries[o].entry;
      }
      held.push_back(x);
    }
    return held;
  }

  bool same_entry(const ModelEntry& a, const ModelEntry& b) const {
    return model_.key_comp().compare(a.key, b.key) == 0 && a.address == b.address;
  }

  int32_t ordinal_of(const ModelEntry& e) const {
    auto it = std::lower_bound(
        walk_.entries.begin(), walk_.entries.end(), e,
        [this](const WalkEntry& w, const ModelEntry& x) { return model_.key_comp()(w.entry, x); });
    if (it == walk_.entries.end() || !same_entry(it->entry, e)) return -1;
    return static_cast<int32_t>(it - walk_.entries.begin());
  }

  // Changes seen by the held cursors: the entry removed (if any) and the
  // entry added (if any), in that order. `stepper` is the handle whose cursor
  // a same-entry replace moves on.
  struct Events {
    bool removed = false;
    ModelEntry gone;
    bool added = false;
    ModelEntry put;
    int stepper = -1;
    ModelEntry stepped;
    int skip = -1;  // a handle whose cursor the operation itself set
  };

  // The entry that followed `e` in the model before the change, or none.
  bool follower(const ModelSet& before, const ModelEntry& e, ModelEntry* out) const {
    auto it = before.upper_bound(e);
    if (it == before.end()) return false;
    *out = *it;
    return true;
  }

  std::string describe(const ModelEntry& e) const {
    return printable_key(e.key) + "/" + std::to_string(e.address);
  }

  // Checks every held cursor against the fix-up rules. A cursor stays on its
  // entry; one on the removed entry ends on the entry that followed it (or
  // past the last); when an entry was added, a cursor whose entry a left
  // shift moved may instead stand on the first entry after it that stayed in
  // the node the shift emptied from (every entry in between, but the new one,
  // now lies in the leaf of the cursor's entry).
  bool check_cursors(const std::vector<Held>& held, const ModelSet& before, const Events& ev) {
    for (size_t k = 0; k < handles_.size(); ++k) {
      BTreeHandle* h = handles_[k];
      if (static_cast<int>(k) == ev.skip) continue;
      const Held& was = held[k];
      std::ostringstream where;
      where << "handle " << k << ": ";
      if (was.state != BT_POSITIONED) {
        if (h->cursor_state != was.state || h->cursor_page != -1 || h->cursor_index != -1) {
          ADD_FAILURE() << where.str() << "cursor outside the entries changed to state "
                        << h->cursor_state << " page " << h->cursor_page;
          return false;
        }
        continue;
      }
      if (!was.on_entry) {
        ADD_FAILURE() << where.str() << "cursor stood on no entry before the operation";
        return false;
      }
      bool expect_entry = true;
      ModelEntry expect = was.entry;
      if ((ev.removed && same_entry(expect, ev.gone)) ||
          (static_cast<int>(k) == ev.stepper && same_entry(expect, ev.stepped))) {
        expect_entry = follower(before, expect, &expect);
      }
      int32_t got = -1;
      if (h->cursor_state == BT_POSITIONED) {
        got = walk_ordinal(walk_, h->cursor_page, h->cursor_index);
        if (got < 0) {
          ADD_FAILURE() << where.str() << "cursor on page " << h->cursor_page << " index "
                        << h->cursor_index << " names no entry";
          return false;
        }
      } else if (h->cursor_state != BT_PAST_LAST) {
        ADD_FAILURE() << where.str() << "cursor went to state " << h->cursor_state;
        return false;
      }
      if (!expect_entry) {
        if (h->cursor_state != BT_PAST_LAST) {
          ADD_FAILURE() << where.str() << "expected past the last entry, cursor on "
                        << describe(walk_.entries[got].entry);
          return false;
        }
        continue;
      }
      const int32_t want = ordinal_of(expect);
      if (want < 0) {
        ADD_FAILURE() << where.str() << "expected entry " << describe(expect) << " is not in the tree";
        return false;
      }
      if (got == want) continue;
      const int32_t end = static_cast<int32_t>(walk_.entries.size());
      const int32_t at = got < 0 ? end : got;
      bool shifted = ev.added && at > want;
      const int32_t leaf = walk_.entries[want].page;
      for (int32_t o = want + 1; shifted && o < at; ++o) {
        shifted = walk_.entries[o].page == leaf || same_entry(walk_.entries[o].entry, ev.put);
      }
      if (shifted && at < end) shifted = walk_.entries[at].page != leaf;
      if (!shifted) {
        ADD_FAILURE() << where.str() << "expected cursor on " << describe(expect) << ", got "
                      << (got < 0 ? std::string("past the last") : describe(walk_.entries[got].entry));
        return false;
      }
    }
    return true;
  }

  // After every operation: checker, chain, model, cursors.
  bool verify(const std::vector<Held>& held, const ModelSet& before, const Events& ev) {
    const std::string problems = tree_problems(handles_[0]);
    if (!problems.empty()) {
      ADD_FAILURE() << "tree checker:\n" << problems;
      return false;
    }
    if (!refresh_walk()) return false;
    const std::string diff = walk_matches(walk_, model_);
    if (!diff.empty()) {
      ADD_FAILURE() << "leaf chain differs from the model: " << diff;
      return false;
    }
    return check_cursors(held, before, ev);
  }

  bool has_equal_key(const std::string& key) const {
    auto it = model_.lower_bound(ModelEntry{key, INT32_MIN});
    return it != model_.end() && model_.key_comp().compare(it->key, key) == 0;
  }

  ModelEntry random_present() {
    auto it = model_.begin();
    std::advance(it, pick(0, static_cast<int>(model_.size()) - 1));
    return *it;
  }

  bool present(const ModelEntry& e) const { return model_.find(e) != model_.end(); }

  void erase_one(const ModelEntry& e) { model_.erase(model_.find(e)); }

  // ---- Operations -----------------------------------------------------------

  bool do_insert(Events* ev, const ModelEntry& e, int16_t dup) {
    std::ostringstream op;
    op << "insert " << describe(e) << " dup " << dup;
    last_op_ = op.str();
    ++stats_->inserts;
    const bool exists = present(e);
    const bool equal = has_equal_key(e.key);
    BTreeHandle* h = handles_[pick(0, static_cast<int>(handles_.size()) - 1)];
    const int16_t r = bt_insert(h, bytes(e.key), len16(e.key), e.address, dup);
    if (exists) {
      ++stats_->refused_exists;
      if (r != -1 || bt_error != BT_E_EXISTS || bt_error_class != 21) {
        ADD_FAILURE() << last_op_ << ": same entry gave " << r << " error " << bt_error;
        return false;
      }
      return true;
    }
    if (r == -1 && dup == 0 && equal && bt_error == BT_E_DUPLICATE && bt_error_class == 21) {
      ++stats_->refused_duplicate;
      return true;
    }
    if (r != 1) {
      ADD_FAILURE() << last_op_ << ": gave " << r << " error " << bt_error << "/" << bt_error_class;
      return false;
    }
    model_.insert(e);
    ev->added = true;
    ev->put = e;
    if (phase_ == kRuns) {
      const auto lo = model_.lower_bound(ModelEntry{e.key, INT32_MIN});
      const auto hi = model_.upper_bound(ModelEntry{e.key, INT32_MAX});
      stats_->longest_run = std::max<int64_t>(stats_->longest_run, std::distance(lo, hi));
    }
    return true;
  }

  bool do_delete(Events* ev, const ModelEntry& e) {
    last_op_ = "delete " + describe(e);
    ++stats_->deletes;
    BTreeHandle* h = handles_[pick(0, static_cast<int>(handles_.size()) - 1)];
    const int16_t r = bt_delete(h, bytes(e.key), len16(e.key), e.address);
    if (!present(e)) {
      ++stats_->absent_deletes;
      const int16_t code = model_.empty() ? BT_E_EMPTY : BT_E_NOT_FOUND;
      const int16_t cls = model_.empty() ? 25 : 27;
      if (r != -1 || bt_error != code || bt_error_class != cls) {
        ADD_FAILURE() << last_op_ << ": absent entry gave " << r << " error " << bt_error << "/"
                      << bt_error_class;
        return false;
      }
      return true;
    }
    if (r != 1) {
      ADD_FAILURE() << last_op_ << ": gave " << r << " error " << bt_error << "/" << bt_error_class;
      return false;
    }
    erase_one(e);
    ev->removed = true;
    ev->gone = e;
    return true;
  }

  bool do_replace(Events* ev, const ModelEntry& old_e, const ModelEntry& new_e, int16_t dup) {
    std::ostringstream op;
    op << "replace " << describe(old_e) << " by " << describe(new_e) << " dup " << dup;
    last_op_ = op.str();
    ++stats_->replaces;
    const int k = pick(0, static_cast<int>(handles_.size()) - 1);
    BTreeHandle* h = handles_[k];
    const bool old_in = present(old_e);
    const bool new_in = present(new_e);
    const bool equal = has_equal_key(new_e.key);
    const int16_t r = bt_replace(h, bytes(old_e.key), len16(old_e.key), old_e.address,
                                 bytes(new_e.key), len16(new_e.key), new_e.address, dup);
    auto fail = [&](const char* why) {
      ADD_FAILURE() << last_op_ << ": " << why << " (result " << r << ", error " << bt_error << "/"
                    << bt_error_class << ")";
      return false;
    };
    if (same_entry(old_e, new_e)) {
      const bool positioned = h->cursor_state == BT_POSITIONED;
      if (!old_in && positioned) {
        return r == -1 && bt_error == BT_E_NOT_FOUND ? true : fail("absent same entry");
      }
      if (r != 1) return fail("same entry");
      ev->stepper = k;
      ev->stepped = old_e;
      return true;
    }
    if (new_in || model_.empty()) {
      return r == -1 && bt_error == BT_E_EXISTS && bt_error_class == 21 ? (++stats_->refused_exists, true)
                                                                         : fail("new entry exists");
    }
    if (r == 1) {
      if (!old_in) return fail("absent old entry replaced");
      erase_one(old_e);
      model_.insert(new_e);
      ev->removed = true;
      ev->gone = old_e;
      ev->added = true;
      ev->put = new_e;
      return true;
    }
    if (bt_error == BT_E_DUPLICATE && dup == 0 && equal) {
      ++stats_->refused_duplicate;
      // Refused before any change, or by the insert after the old entry went.
      LeafWalk w;
      if (!walk_leaves(handles_[0], &w)) return fail(w.error.c_str());
      if (old_in) {
        bool still = false;
        for (const WalkEntry& x : w.entries) still = still || same_entry(x.entry, old_e);
        if (!still) {
          erase_one(old_e);
          ev->removed = true;
          ev->gone = old_e;
        }
      }
      return true;
    }
    if (!old_in && bt_error == BT_E_NOT_FOUND && bt_error_class == 20) return true;
    return fail("unexpected failure");
  }

  // A cursor move through one handle; the expected outcome comes from the
  // walk and the cursor state before the move.
  bool do_move(Events* ev) {
    const int k = pick(0, static_cast<int>(handles_.size()) - 1);
    BTreeHandle* h = handles_[k];
    const int16_t was_state = h->cursor_state;
    ev->skip = k;
    ++stats_->moves;
    const int kind = pick(0, 9);
    int32_t addr = 12345;
    std::ostringstream op;
    // Expected cursor: the model entry it must stand on, or a state.
    bool want_entry = false;
    ModelEntry want{};
    int16_t want_state = BT_POSITIONED;
    int16_t want_result = 0;
    int32_t cur = -1;
    if (h->cursor_state == BT_POSITIONED) cur = walk_ordinal(walk_, h->cursor_page, h->cursor_index);
    if (kind < 3) {
      std::string key = chance(70) && !model_.empty() ? recase(random_present().key) : random_key();
      if (chance(20) && !key.empty()) key.pop_back();
      op << "find " << printable_key(key) << " on handle " << k;
      last_op_ = op.str();
      const int16_t r = bt_find(h, bytes(key), len16(key), &addr);
      auto it = model_.lower_bound(ModelEntry{key, 0});
      if (it == model_.end()) {
        want_result = BT_PAST_LAST;
        want_state = BT_PAST_LAST;
      } else {
        want_entry = true;
        want = *it;
        want_result = model_.key_comp().compare(key, it->key) == 0 ? BT_FOUND : BT_NOT_FOUND;
      }
      if (r != want_result || (want_entry && addr != want.address)) {
        ADD_FAILURE() << last_op_ << ": result " << r << " address " << addr << ", expected "
                      << want_result << (want_entry ? " on " + describe(want) : "");
        return false;
      }
    } else if (kind < 4) {
      ModelEntry e = !model_.empty() && chance(60) ? random_present() : ModelEntry{random_key(), random_address()};
      if (chance(30)) e.address += 1;
      op << "find entry " << describe(e) << " on handle " << k;
      last_op_ = op.str();
      addr = e.address;
      const int16_t r = bt_find_entry(h, bytes(e.key), len16(e.key), &addr);
      auto it = model_.lower_bound(e);
      if (it == model_.end()) {
        want_result = BT_PAST_LAST;
        want_state = BT_PAST_LAST;
      } else {
        want_entry = true;
        want = *it;
        want_result = same_entry(*it, e) ? BT_FOUND : BT_NOT_FOUND;
      }
      if (r != want_result || (want_entry && addr != want.address)) {
        ADD_FAILURE() << last_op_ << ": result " << r << " address " << addr << ", expected "
                      << want_result;
        return false;
      }
    } else if (kind < 9) {
      const bool forward = kind < 7;
      op << (forward ? "next" : "previous") << " on handle " << k;
      last_op_ = op.str();
      const int16_t r = forward ? bt_next(h, &addr) : bt_previous(h, &addr);
      const int32_t n = static_cast<int32_t>(walk_.entries.size());
      int32_t target = -1;
      if (forward) {
        if (cur >= 0) target = cur + 1 < n ? cur + 1 : -1;
        else if (was_state == BT_BEFORE_FIRST) target = n > 0 ? 0 : -1;
        want_state = target >= 0 ? BT_POSITIONED : BT_PAST_LAST;
      } else {
        if (cur >= 0) target = cur - 1;
        else if (was_state == BT_PAST_LAST) target = n - 1;
        want_state = target >= 0 ? BT_POSITIONED : BT_BEFORE_FIRST;
      }
      want_result = target >= 0 ? 1 : want_state;
      if (target >= 0) {
        want_entry = true;
        want = walk_.entries[target].entry;
      }
      if (r != want_result || (want_entry && addr != want.address)) {
        ADD_FAILURE() << last_op_ << ": result " << r << ", expected " << want_result;
        return false;
      }
    } else {
      op << "last on handle " << k;
      last_op_ = op.str();
      const int16_t r = bt_last(h, &addr);
      if (model_.empty()) {
        want_result = BT_BEFORE_FIRST;
        want_state = BT_BEFORE_FIRST;
      } else {
        want_result = 1;
        want_entry = true;
        want = *model_.rbegin();
      }
      if (r != want_result || (want_entry && addr != want.address)) {
        ADD_FAILURE() << last_op_ << ": result " << r << ", expected " << want_result;
        return false;
      }
    }
    if (want_entry) {
      const int32_t o = walk_ordinal(walk_, h->cursor_page, h->cursor_index);
      if (h->cursor_state != BT_POSITIONED || o < 0 || !same_entry(walk_.entries[o].entry, want)) {
        ADD_FAILURE() << last_op_ << ": cursor not on " << describe(want);
        return false;
      }
      int16_t length = -1;
      if (bt_key_length(h, &length) != 1 || length != len16(want.key)) {
        ADD_FAILURE() << last_op_ << ": key length " << length;
        return false;
      }
    } else if (h->cursor_state != want_state || h->cursor_page != -1) {
      ADD_FAILURE() << last_op_ << ": state " << h->cursor_state << ", expected " << want_state;
      return false;
    }
    return true;
  }

  bool step() {
    if (debug_) pages_before_ = dump_pages(handles_[0]);
    const std::vector<Held> held = snapshot();
    const ModelSet before = model_;
    Events ev;
    bool ok = true;
    const int roll = pick(0, 999);
    // Weights per phase: insert, delete, replace, cursor moves; the rest of
    // the thousand goes to flush and reopen.
    int w_insert = 380, w_delete = 250, w_replace = 120;
    switch (phase_) {
      case kGrow: w_insert = 560; w_delete = 110; break;
      case kShrink: w_insert = 180; w_delete = 460; break;
      case kDrain: w_insert = 40; w_delete = 650; break;
      case kRuns: w_insert = 800; w_delete = 60; break;
      default: break;
    }
    const int w_moves = 970 - w_insert - w_delete - w_replace;
    if (roll < w_insert) {
      ModelEntry e{random_key(), random_address()};
      int16_t dup = static_cast<int16_t>(chance(50) ? 0 : 1);
      if (phase_ == kRuns) {
        // Runs of hundreds of equal keys under rising and falling addresses.
        const std::string& base = base_keys_[run_key_ % base_keys_.size()];
        e.key = cfg_.keys == Keys::kByte ? base : recase(base);
        // Grows at its top, at its bottom, or somewhere inside.
        const int where = pick(0, 9);
        e.address = where < 6 ? run_high_++ : where < 9 ? run_low_-- : pick(run_low_, run_high_);
        dup = 1;
      } else if (chance(5) && !model_.empty()) {
        e = random_present();  // the same entry again
      }
      ok = do_insert(&ev, e, dup);
    } else if (roll < w_insert + w_delete) {
      ModelEntry e;
      if (!model_.empty() && chance(90)) {
        e = random_present();
        if (chance(10)) e.address += 1;  // maybe the key with another address
      } else {
        e = ModelEntry{random_key(), random_address()};
      }
      ok = do_delete(&ev, e);
    } else if (roll < w_insert + w_delete + w_replace) {
      ModelEntry old_e = !model_.empty() && chance(90) ? random_present()
                                                        : ModelEntry{random_key(), random_address()};
      ModelEntry new_e;
      const int kind = pick(0, 9);
      if (kind < 3) {
        new_e = ModelEntry{old_e.key, old_e.address + pick(1, 3)};  // most likely the same leaf
      } else if (kind < 4) {
        new_e = old_e;  // the same entry
      } else if (kind < 5 && !model_.empty()) {
        new_e = random_present();  // an entry that exists
      } else {
        new_e = ModelEntry{random_key(), random_address()};  // most likely another leaf
      }
      ok = do_replace(&ev, old_e, new_e, static_cast<int16_t>(chance(30) ? 0 : 1));
    } else if (roll < w_insert + w_delete + w_replace + w_moves) {
      ok = do_move(&ev);
    } else if (roll < 990) {
      last_op_ = "flush";
      ok = bt_flush(handles_[pick(0, static_cast<int>(handles_.size()) - 1)]) == 1;
      if (!ok) ADD_FAILURE() << "bt_flush failed: " << bt_error;
      return ok && verify(held, before, ev);
    } else {
      ++stats_->reopens;
      last_op_ = "reopen";
      ok = close_handles();
      if (ok && chance(40)) {
        last_op_ = "restart the layer";
        ok = bt_shutdown() == 1 && start_layer();
      }
      if (!ok) return false;
      if (!open_handles()) return false;
      const std::string diff = walk_matches(walk_, model_);
      if (!diff.empty()) {
        ADD_FAILURE() << "after reopen: " << diff;
        return false;
      }
      const std::string problems = tree_problems(handles_[0]);
      if (!problems.empty()) {
        ADD_FAILURE() << "tree checker after reopen:\n" << problems;
        return false;
      }
      return true;
    }
    if (!ok) return false;
    return verify(held, before, ev);
  }

  Config cfg_;
  std::mt19937_64 rng_;
  int64_t ops_;
  std::string name_;
  ModelSet model_;
  int16_t max_key_ = 0;
  std::vector<std::string> base_keys_;
  std::vector<BTreeHandle*> handles_;
  LeafWalk walk_;
  RunStats* stats_ = nullptr;
  bool created_ = false;
  int reopen_turn_ = 0;  // varies which later handle gets which comparator
  int phase_ = kGrow;
  size_t run_key_ = 0;
  int32_t run_high_ = 1000;
  int32_t run_low_ = 999;
  std::string last_op_;
  // VORNA_MODEL_DEBUG=1 dumps every page before and after a diverging step.
  bool debug_ = env_number("VORNA_MODEL_DEBUG", 0) != 0;
  std::string pages_before_;
};

class ModelTest : public ::testing::TestWithParam<Config> {
 protected:
  void SetUp() override { plat_fault_clear(); }
  void TearDown() override {
    if (bt_page_size() != 0) bt_shutdown();
  }
};

TEST_P(ModelTest, RandomChangesAgreeWithTheModel) {
  const Config c = GetParam();
  const uint64_t base = static_cast<uint64_t>(env_number("VORNA_SEED", 20261222));
  const int64_t ops = env_number("VORNA_MODEL_OPS", 1500);
  const uint64_t seed = base * 1000003u + static_cast<uint64_t>(c.file_page) * 7u +
                        static_cast<uint64_t>(c.layer_page) + static_cast<uint64_t>(c.keys) +
                        static_cast<uint64_t>(c.buffers) * 131u;
  std::printf("[ model    ] file page %d, layer page %d, %s keys, VORNA_SEED=%" PRIu64
              ", %" PRId64 " operations\n",
              c.file_page, c.layer_page, keys_name(c.keys), base, ops);
  TempDrive drive('T');
  RunStats stats;
  ModelRun run(c, seed, ops, drive);
  peak_fixed = 0;
  bt_fix_observer = note_fixed_pages;
  const bool ok = run.run(&stats);
  bt_fix_observer = nullptr;
  std::printf("[ model    ] at most %d pages fixed at once\n", peak_fixed);
  // The pool's minimum must cover the deepest operation.
  EXPECT_LE(peak_fixed, BT_MIN_BUFFERS);
  std::printf("[ model    ] %s: %" PRId64 " operations, max height %d, inserts %" PRId64
              ", deletes %" PRId64 ", replaces %" PRId64 ", moves %" PRId64 ", reopens %" PRId64
              ", refused 17: %" PRId64 ", 18: %" PRId64 ", absent deletes %" PRId64
              ", longest run of equal keys %" PRId64 "\n",
              ok ? "agreed" : "DIVERGED", stats.operations, stats.max_height, stats.inserts,
              stats.deletes, stats.replaces, stats.moves, stats.reopens, stats.refused_duplicate,
              stats.refused_exists, stats.absent_deletes, stats.longest_run);
  EXPECT_TRUE(ok);
  // The default run must reach the depths where every path runs; a replay
  // under another seed only has to agree with the model.
  if (std::getenv("VORNA_SEED") == nullptr && c.file_page <= 128 && ops >= 1500) {
    EXPECT_GE(stats.max_height, 4);
  }
}

INSTANTIATE_TEST_SUITE_P(PageSizes, ModelTest,
                         ::testing::Values(Config{64, 64, Keys::kDefault, 0},
                                           Config{128, 128, Keys::kDefault, 0},
                                           Config{256, 256, Keys::kDefault, 0},
                                           Config{512, 512, Keys::kDefault, 0},
                                           Config{1024, 1024, Keys::kDefault, 0},
                                           Config{2048, 2048, Keys::kDefault, 0},
                                           Config{64, 2048, Keys::kDefault, 0},
                                           Config{256, 256, Keys::kByte, 0},
                                           Config{128, 128, Keys::kMixed, 0},
                                           Config{2048, 2048, Keys::kMixed, 0},
                                           Config{128, 128, Keys::kMixed, BT_MIN_BUFFERS}),
                         [](const ::testing::TestParamInfo<Config>& i) {
                           std::string name = "File" + std::to_string(i.param.file_page) +
                                              "Layer" + std::to_string(i.param.layer_page);
                           if (i.param.keys == Keys::kByte) name += "Bytes";
                           if (i.param.keys == Keys::kMixed) name += "Mixed";
                           if (i.param.buffers != 0) {
                             name += "Pool" + std::to_string(i.param.buffers);
                           }
                           return name;
                         });

}  // namespace
