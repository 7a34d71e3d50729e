/*
 * Joins the items of every kind into one list, built on the first call and kept afterwards, with
 * RpcItems first and the others in the loop's order.
 */
#include "items.h"

namespace vorn::bench {

const std::vector<Item>& Items() {
  static const std::vector<Item> items = [] {
    std::vector<Item> all = RpcItems();
    for (auto more : {FileItems, AsyncItems, NameItems, SegmentItems, BulkItems, TableItems,
                      KvItems, PutItems, RowItems, ScanItems, JsonItems, StreamItems, JavaItems,
                      HbItems, BucketItems, GatewayItems, ScaleItems}) {
      for (Item& item : more()) {
        all.push_back(std::move(item));
      }
    }
    return all;
  }();
  return items;
}

}  // namespace vorn::bench
