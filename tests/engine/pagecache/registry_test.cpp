/*
 * Checks the intrusive singly linked registry through add, contains and remove, on records held in
 * local variables. The head pointer is the whole registry: null means empty, and add and remove
 * update it in place. A walk along the next links lets the tests compare the full sequence of
 * nodes, not just membership.
 */
#include "engine/pagecache/registry.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Record {
  // Must stay the first member: registry_contains gets the record's address but registry_add the
  // link's, and the two are equal only at offset 0.
  RegistryNode link;
  int value;
};

std::vector<const RegistryNode*> order(const HandleRegistry& reg) {
  std::vector<const RegistryNode*> out;
  for (const RegistryNode* n = reg; n != nullptr; n = n->next) out.push_back(n);
  return out;
}

TEST(RegistryTest, AddPutsTheRecordAtTheHead) {
  HandleRegistry reg = nullptr;
  Record a{}, b{};
  EXPECT_EQ(registry_contains(reg, &a), 0);
  registry_add(reg, &a.link);
  registry_add(reg, &b.link);
  EXPECT_EQ(order(reg), (std::vector<const RegistryNode*>{&b.link, &a.link}));
  EXPECT_EQ(registry_contains(reg, &a), 1);
  EXPECT_EQ(registry_contains(reg, &b), 1);
  // Identity of the whole address: a pointer into a record is not the record.
  EXPECT_EQ(registry_contains(reg, &a.value), 0);
  EXPECT_EQ(registry_contains(reg, nullptr), 0);
}

TEST(RegistryTest, RemoveFromEveryPlace) {
  struct Case {
    const char* name;
    int remove;  // index into {a, b, c, stranger}
    int16_t result;
    std::vector<int> left;  // indexes, head first
  };
  // Adding r[0], r[1], r[2] in turn gives the order 2, 1, 0, so removing index 1 leaves {2, 0}.
  const Case cases[] = {
      {"head", 2, 1, {1, 0}},
      {"middle", 1, 1, {2, 0}},
      {"tail", 0, 1, {2, 1}},
      {"not registered", 3, 0, {2, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Record r[4] = {};
    HandleRegistry reg = nullptr;
    for (int i = 0; i < 3; ++i) registry_add(reg, &r[i].link);
    RegistryNode stale{};
    r[3].link.next = &stale;  // a stranger's link must be left alone

    EXPECT_EQ(registry_remove(reg, &r[c.remove].link), c.result);
    std::vector<const RegistryNode*> want;
    for (int i : c.left) want.push_back(&r[i].link);
    EXPECT_EQ(order(reg), want);
    if (c.result == 1) {
      EXPECT_EQ(r[c.remove].link.next, nullptr);
      EXPECT_EQ(registry_contains(reg, &r[c.remove]), 0);
    } else {
      EXPECT_EQ(r[3].link.next, &stale);
    }
  }
}

TEST(RegistryTest, RemoveFromAnEmptyRegistryAndTheLastRecord) {
  HandleRegistry reg = nullptr;
  Record a{};
  EXPECT_EQ(registry_remove(reg, &a.link), 0);
  registry_add(reg, &a.link);
  EXPECT_EQ(registry_remove(reg, &a.link), 1);
  // Removing the only node must reset the caller's head to null; the repeated removal then finds
  // nothing and returns 0.
  EXPECT_EQ(reg, nullptr);
  EXPECT_EQ(registry_remove(reg, &a.link), 0);
}

}  // namespace
