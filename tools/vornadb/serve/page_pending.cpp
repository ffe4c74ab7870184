// The pages that wait on the catalog queries of the find commands (a disk's
// tree, words, duplicates).
#include "tools/vornadb/serve/pages.h"

ServeResponse page_word_search(CatalogSession&, const ServeRequest&, const Paging&, bool json) {
  return error_answer(501, "Not available", "The search by words is not built yet.", json);
}

ServeResponse page_disk_tree(CatalogSession&, const ServeRequest&, uint32_t, bool json) {
  return error_answer(501, "Not available", "The disk's tree is not built yet.", json);
}

ServeResponse page_dupes(CatalogSession&, const ServeRequest&, bool json) {
  return error_answer(501, "Not available", "The duplicate files are not built yet.", json);
}
