// The database checker's walk over the index entries: entries are read in
// leaf-chain order, the entries of keyed indexes are checked against their
// records in batches that read the data file in file order, and every
// result is reported in walk order (see check_internal.h).
#include <cstring>

#include "engine/btree/check_scan.h"
#include "engine/btree/walk.h"
#include "engine/db/check_internal.h"

namespace db_check_internal {
namespace {

// Splits the first `wanted` fields of a record's n bytes (buffer[n] is 0) as
// a record read by the engine is split: fields the bytes do not reach, and
// every entry from `wanted` on, are null.
void split_record(char* buffer, int32_t n, int16_t wanted, int16_t field_count, char** fields) {
  int32_t pos = 0;
  int16_t i = 0;
  while (i < wanted && pos < n) {
    fields[i++] = buffer + pos;
    pos += static_cast<int32_t>(std::strlen(buffer + pos)) + 1;
  }
  while (i <= field_count) fields[i++] = nullptr;
}

// The outcome of keyed entry e against the record at stretch r, whose bytes
// start at `bytes` (or null when they could not be read). Marks the record as
// having its entry.
uint8_t entry_outcome(Checker& c, const PendingEntry& e, int32_t r, const uint8_t* bytes) {
  if (bytes == nullptr) return kUnreadable;
  const int32_t n = c.stretches.size(r);
  std::memcpy(c.record_buffer, bytes, static_cast<size_t>(n));
  c.record_buffer[n] = '\0';
  split_record(c.record_buffer, n, c.fields_needed[e.view], c.db->field_count, c.fields);
  // Adjacent keys that are equal under the comparator share one copy of
  // their bytes, so a stored key matches its record up to letter case.
  const uint8_t* key = c.key_area + e.key_at;
  const int32_t built = db_build_record_key(c.views[e.view], c.fields, c.expected, c.key_size - 1);
  if (built != e.length ||
      bt_default_compare(c.expected, static_cast<int16_t>(built), key, e.length) != 0) {
    return kMismatch;
  }
  const size_t bit = static_cast<size_t>(e.view) * static_cast<size_t>(c.stretches.count) +
                     static_cast<size_t>(r);
  uint8_t& byte = c.seen[bit / 8];
  const uint8_t mask = static_cast<uint8_t>(1u << (bit % 8));
  if ((byte & mask) != 0) return kSecondEntry;
  byte = static_cast<uint8_t>(byte | mask);
  return kMatch;
}

// Resolves the keyed entries of the batch, span by span of the data file.
void resolve_keyed(Checker& c) {
  int32_t* start = c.span_start;
  std::memset(start, 0, sizeof(int32_t) * (static_cast<size_t>(c.spans) + 1));
  for (int32_t i = 0; i < c.pending_count; ++i) {
    PendingEntry& e = c.pending[i];
    if (e.kind != kKeyedEntry) continue;
    if (e.value < 0 || e.value >= c.data.end) {
      e.outcome = kNoRecord;
      continue;
    }
    ++start[(e.value >> kSpanBits) + 1];
  }
  for (int32_t s = 0; s < c.spans; ++s) start[s + 1] += start[s];
  // Group by span, keeping walk order inside a group (the first of two
  // entries of one record is the one that counts).
  for (int32_t i = 0; i < c.pending_count; ++i) {
    const PendingEntry& e = c.pending[i];
    if (e.kind != kKeyedEntry || e.value < 0 || e.value >= c.data.end) continue;
    c.order[start[e.value >> kSpanBits]++] = i;
  }
  // start[s] is now the end of group s; group s begins at start[s - 1].
  for (int32_t s = 0, begin = 0; s < c.spans; begin = start[s], ++s) {
    const int32_t end = start[s];
    if (begin == end) continue;
    // One read for the group: from its lowest address to past the longest
    // record that may start at its highest.
    int32_t low = c.pending[c.order[begin]].value;
    int32_t high = low;
    for (int32_t k = begin + 1; k < end; ++k) {
      const int32_t address = c.pending[c.order[k]].value;
      if (address < low) low = address;
      if (address > high) high = address;
    }
    int64_t read_to = static_cast<int64_t>(high) + 2 + c.span_longest[s];
    if (read_to > c.data.end) read_to = c.data.end;
    const int32_t span_bytes = static_cast<int32_t>(read_to - low);
    const uint8_t* bytes = c.data.get(low, span_bytes, span_bytes);
    for (int32_t k = begin; k < end; ++k) {
      PendingEntry& e = c.pending[c.order[k]];
      const int32_t r = c.stretches.record_at(e.value);
      if (r < 0) {
        e.outcome = kNoRecord;
      } else {
        const uint8_t* record = bytes == nullptr ? nullptr : bytes + (e.value + 2 - low);
        e.outcome = entry_outcome(c, e, r, record);
      }
    }
  }
}

// Resolves the batch and reports its entries in walk order; empties it.
void flush(Checker& c) {
  if (c.pending_count == 0) return;
  resolve_keyed(c);
  for (int32_t i = 0; i < c.pending_count; ++i) {
    const PendingEntry& e = c.pending[i];
    switch (e.kind) {
      case kKeyedEntry: {
        const char* name = c.views[e.view]->name;
        switch (e.outcome) {
          case kNoRecord:
            c.report("index \"%.40s\": entry points at %d, where no record begins", name, e.value);
            break;
          case kUnreadable:
            c.report("index \"%.40s\": record at %d cannot be read", name, e.value);
            break;
          case kMismatch:
            c.report(
                "index \"%.40s\": entry for the record at %d does not match the record's fields",
                name, e.value);
            break;
          case kSecondEntry:
            c.report("index \"%.40s\": the record at %d has more than one entry", name, e.value);
            break;
          default:
            break;
        }
        break;
      }
      case kUndefinedIndex:
        c.report("index: entry of index number %d, which the catalog does not define (record %d)",
                 e.view, e.value);
        break;
      case kCatalogEntry:
      case kFreeEntry:
        std::memcpy(c.key, c.key_area + e.key_at, static_cast<size_t>(e.length));
        c.key[e.length] = 0;
        if (e.kind == kCatalogEntry) {
          check_catalog_entry(c, e.length, e.value);
        } else {
          check_free_entry(c, e.length, e.value);
        }
        break;
      case kBadLength:
        c.report("index: entry with a key of %d bytes", e.length);
        break;
      case kStrayEntry:
        c.report("index: entry with the first key byte %d belongs to nothing", e.view);
        break;
      default:
        break;
    }
  }
  c.pending_count = 0;
  c.key_area_used = 0;
}

// Adds an entry to the batch (flushing it first when full).
void add_entry(Checker& c, const uint8_t* key, int16_t length, int32_t value) {
  const bool keep_key = length > 0 && length < c.key_size;
  if (c.pending_count == kBatchEntries ||
      (keep_key && c.key_area_used + length > kBatchKeyBytes)) {
    flush(c);
  }
  PendingEntry& e = c.pending[c.pending_count++];
  e.value = value;
  e.key_at = c.key_area_used;
  e.length = length;
  e.view = 0;
  e.outcome = kMatch;
  if (!keep_key) {
    e.kind = kBadLength;
    return;
  }
  const uint8_t first = key[0];
  if (first == 0) {
    e.kind = kCatalogEntry;
  } else if (first <= 127) {
    int32_t v = 0;
    while (v < c.view_count && c.views[v]->number != first) ++v;
    if (v == c.view_count) {
      e.kind = kUndefinedIndex;
      e.view = first;
      return;
    }
    e.kind = kKeyedEntry;
    e.view = static_cast<uint8_t>(v);
  } else if (first >= DB_FREE_BY_ADDRESS) {
    e.kind = kFreeEntry;
  } else {
    e.kind = kStrayEntry;
    e.view = first;
    return;
  }
  std::memcpy(c.key_area + c.key_area_used, key, static_cast<size_t>(length));
  c.key_area_used += length;
}

}  // namespace

// A leaf chain that leads back to a leaf already walked is reported once and
// ends the walk (the index layer stops such a walk itself, though not always
// at the first leaf met again).
bool check_entries(Checker& c, BTreeHandle* h) {
  BtPageSet leaves;
  const int32_t pages = bt_file_pages(h->tree);
  if (!bt_page_set_init(&leaves, pages)) {
    c.report("check: out of memory; the index entries were not checked");
    return false;
  }
  BtEntryScan scan;
  bt_scan_begin(&scan, h);
  bool complete = false;
  int32_t leaf = 0;
  for (;;) {
    int32_t value = 0;
    const uint8_t* key = nullptr;
    int16_t length = 0;
    const int16_t r = bt_scan_next(&scan, &value, &key, &length);
    if (r == BT_PAST_LAST) {
      complete = true;
      break;
    }
    if (r == 1 && h->cursor_page != leaf) {
      leaf = h->cursor_page;
      if (bt_page_set_add(&leaves, leaf) == 0) {
        flush(c);
        c.report("index: the leaf chain returns to page %d; the walk stopped", leaf);
        break;
      }
    }
    if (r != 1) {
      flush(c);
      if (r == -1 && bt_error == BT_E_DAMAGED && bt_error_class == 16) {
        c.report("index: the leaf chain returns to a leaf after page %d; the walk stopped",
                 h->cursor_page);
      } else {
        c.report("index: walk stopped, the index layer failed (error %d, class %d)", bt_error,
                 bt_error_class);
      }
      break;
    }
    add_entry(c, key, length, value);
  }
  bt_scan_end(&scan);
  flush(c);
  bt_page_set_release(&leaves);
  return complete;
}

}  // namespace db_check_internal
