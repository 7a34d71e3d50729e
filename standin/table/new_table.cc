/*
 * Builds the record of a new table and the family entries that go in it. The first tablet is
 * created as a file of its own on the way, but the record is only returned: the caller adds it to
 * the store.
 */
#include "standin/table/new_table.h"

#include "base/byte_order.h"

namespace vorn::standin::table {
namespace {

inline constexpr char kDefaultFamily[] = "default";
inline constexpr uint64_t kStampBase = 0x5ab1e00000000000;

// 16 bytes that no other table of the process has.
std::string UniqueId(const Fid& fid) {
  static std::atomic<uint64_t> count = 0;
  std::string id(16, '\0');
  // The first half holds the file's container and number, the second a count that rises with each
  // call, so even two calls for one fid differ.
  fs::StoreBE<uint64_t>(id.data(), uint64_t{fid.cid} << 32 | fid.cinum);
  fs::StoreBE<uint64_t>(id.data() + 8, ++count);
  return id;
}

}  // namespace

TableRecord NewTableRecord(Shared& shared, const fileserver::File& file, const Fid& parent,
                           const TableStart& start) {
  TableRecord table{.fid = file.fid, .parent = parent, .attr = start.attr, .aces = start.aces};
  // The low 44 bits of the base are zero, so cinum 0x10 gives 0x5ab1e00000000010.
  table.stamp = kStampBase | file.fid.cinum;
  table.uuid = UniqueId(file.fid);
  Tablet first{.fid = NewTabletFid(shared, file.fid, start.first_cid, file.volume_id),
               .end = start.first_end};
  table.tablets.emplace("", std::move(first));
  // A stream's creator makes its message family itself, the first of its four.
  if (table.attr.isjson() && !table.attr.isstream()) {
    fs::ColumnFamilyAttr root;
    root.set_jsonpath("");
    table.families.push_back(NewFamily(root, kDefaultFamily, table.next_family_id++));
  }
  return table;
}

fs::ColumnFamilyAttr NewFamily(const fs::ColumnFamilyAttr& given, const std::string& name,
                               int32_t id) {
  // An id or name that `given` carries is overwritten below.
  fs::ColumnFamilyAttr family = given;
  family.mutable_schfamily()->set_name(name);
  family.mutable_schfamily()->set_familyid(id);
  return family;
}

}  // namespace vorn::standin::table
