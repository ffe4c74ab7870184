// Handle registries: intrusive singly linked lists of live handles.
//
// Every record that can be registered begins with a RegistryNode, so the
// address of the record and the address of its node are the same. A registry
// owns nothing; it only records which handles are live, and every handle that
// reaches the engine, the index layer or the page cache is validated by
// membership (address identity) before it is used.
#ifndef VORNA_ENGINE_PAGECACHE_REGISTRY_H_
#define VORNA_ENGINE_PAGECACHE_REGISTRY_H_

#include <cstdint>

struct RegistryNode {
  RegistryNode* next;
};

// Head of a registry; null when empty.
using HandleRegistry = RegistryNode*;

// Requires: `record` is not registered in `reg`.
// Guarantees: `record` is the new head; its link points to the old head.
void registry_add(HandleRegistry& reg, RegistryNode* record);

// 1 if `handle` is the address of a registered record, else 0. Never
// dereferences `handle`.
int16_t registry_contains(const HandleRegistry& reg, const void* handle);

// Unlinks `record` and sets its link to null: 1. Returns 0 and changes nothing
// when it is not registered.
int16_t registry_remove(HandleRegistry& reg, RegistryNode* record);

#endif  // VORNA_ENGINE_PAGECACHE_REGISTRY_H_
