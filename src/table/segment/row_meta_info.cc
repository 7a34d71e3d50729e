/*
 * Converts a value's row times between absolute values and differences. Both directions subtract
 * from a base, and doing the same subtraction twice gives the time back, so a change to one
 * function needs the same change in the other. Expand must get the segment base time that Compact
 * was given. The output is cleared first in both, so it must not be the input message.
 */
#include "table/segment/row_meta_info.h"

#include "base/trace.h"
#include "proto/dbserver.pb.h"

namespace vorn::fs {
namespace {

bool SameTime(const RowTime& a, const RowTime& b) {
  return a.time() == b.time() && a.uniq() == b.uniq();
}

// Stores `time` relative to base, or nothing when it equals base.
void CompactTime(const RowTime& base, const RowTime& time,
                 RowTime* (*mutableTime)(RowIndexNodeInfo*), RowIndexNodeInfo* stored,
                 const char* what) {
  // Returns before mutableTime is called, since that call alone would make the field present in
  // the message.
  if (SameTime(base, time)) return;
  RowTime* out = mutableTime(stored);
  // With base 1000 a time of 990 is stored as 10, and Expand gets 1000 - 10 = 990. A time above
  // the base wraps around in the unsigned difference, and the subtraction in Expand wraps it back.
  if (const uint64_t difference = base.time() - time.time(); difference != 0) {
    out->set_time(difference);
  }
  if (const uint32_t difference = base.uniq() - time.uniq(); difference != 0) {
    out->set_uniq(difference);
  }
  VORN_DEBUG(BulkLoadClient, what, static_cast<int>(out->ByteSizeLong()));
}

}  // namespace

void CompactRowIndexHeader(const RowIndexHeader& header, uint64_t segmentBaseTime,
                           RowIndexHeader* stored) {
  stored->Clear();
  const RowTime& base = header.baserowtime();
  RowTime* storedBase = stored->mutable_baserowtime();
  storedBase->set_time(segmentBaseTime - base.time());
  // There is no segment-wide uniq to subtract from, so the base's own is stored as it is.
  if (base.uniq() != 0) storedBase->set_uniq(base.uniq());
  VORN_DEBUG(BulkLoadClient, "ByteSize of baserowtime(): %d",
             static_cast<int>(storedBase->ByteSizeLong()));

  const RowIndexNodeInfo& root = header.rootinfo();
  // Without rootinfo all three times read as 0 on the way back, which expands to the base.
  if (SameTime(base, root.createtime()) && SameTime(base, root.updatetime()) &&
      SameTime(base, root.deletetime())) {
    return;
  }
  RowIndexNodeInfo* storedRoot = stored->mutable_rootinfo();
  CompactTime(
      base, root.createtime(), [](RowIndexNodeInfo* n) { return n->mutable_createtime(); },
      storedRoot, "ByteSize of create time(): %d");
  CompactTime(
      base, root.updatetime(), [](RowIndexNodeInfo* n) { return n->mutable_updatetime(); },
      storedRoot, "ByteSize of update time(): %d");
  CompactTime(
      base, root.deletetime(), [](RowIndexNodeInfo* n) { return n->mutable_deletetime(); },
      storedRoot, "ByteSize of delete time(): %d");
  VORN_DEBUG(BulkLoadClient, "ByteSize of RowIndexNodeInfo %d",
             static_cast<int>(storedRoot->ByteSizeLong()));
}

void ExpandRowIndexHeader(const RowIndexHeader& stored, uint64_t segmentBaseTime,
                          RowIndexHeader* header) {
  header->Clear();
  RowTime* base = header->mutable_baserowtime();
  // Set first, because the root times below are subtracted from it.
  base->set_time(segmentBaseTime - stored.baserowtime().time());
  base->set_uniq(stored.baserowtime().uniq());
  const RowIndexNodeInfo& root = stored.rootinfo();
  RowIndexNodeInfo* out = header->mutable_rootinfo();
  const std::pair<const RowTime*, RowTime*> times[] = {
      {&root.createtime(), out->mutable_createtime()},
      {&root.updatetime(), out->mutable_updatetime()},
      {&root.deletetime(), out->mutable_deletetime()}};
  for (const auto& [from, to] : times) {
    to->set_time(base->time() - from->time());
    to->set_uniq(base->uniq() - from->uniq());
  }
}

}  // namespace vorn::fs
