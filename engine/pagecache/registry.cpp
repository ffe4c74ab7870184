// Handle registries (see registry.h).
#include "engine/pagecache/registry.h"

// Adding pushes at the head without a search; lookup and removal walk the links until an address
// matches.
void registry_add(HandleRegistry& reg, RegistryNode* record) {
  record->next = reg;
  reg = record;
}

int16_t registry_contains(const HandleRegistry& reg, const void* handle) {
  for (const RegistryNode* n = reg; n != nullptr; n = n->next) {
    if (static_cast<const void*>(n) == handle) return 1;
  }
  return 0;
}

int16_t registry_remove(HandleRegistry& reg, RegistryNode* record) {
  if (reg == nullptr || record == nullptr) return 0;
  if (reg == record) {
    // Taken before the link is cleared, or the rest of the list would be lost.
    reg = record->next;
    record->next = nullptr;
    return 1;
  }
  // The head is ruled out, so n trails by one: removing B from A, B, C stops at A.
  for (RegistryNode* n = reg; n->next != nullptr; n = n->next) {
    if (n->next == record) {
      n->next = record->next;
      record->next = nullptr;
      return 1;
    }
  }
  return 0;
}
