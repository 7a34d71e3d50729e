/*
 * Gives a row mutation its size, its encoded form, its completion and its result. A row comes in
 * one of three shapes: cells in families, families that carry bytes encoded earlier (preEncoded),
 * or a whole record in arow, and the methods branch on these. An optional index part, msiInfo, can
 * lengthen the key and add its row information to the record, so it has to be applied before the
 * key is encoded.
 */
#include "table/rows/c_put.h"

#include <cerrno>

#include "base/error_text.h"
#include "base/trace.h"
#include "proto/dbserver.pb.h"
#include "proto/msicommon.pb.h"
#include "rowfmt/rowcol_encoder.h"
#include "table/put/row_pages.h"

namespace vorn::fs {

MSIPutInfo::MSIPutInfo(uint8_t putKind, std::unique_ptr<MSIRowInfo> info)
    : rowInfo(std::move(info)), kind(putKind), defaults(&MSIDefaults::default_instance()) {
  // The other methods use rowInfo without a check, so it must exist even when none was handed in.
  if (rowInfo == nullptr) rowInfo = std::make_unique<MSIRowInfo>();
}

MSIPutInfo::~MSIPutInfo() = default;

bool MSIPutInfo::HasAction(uint64_t action) const {
  // True when at least one bit of the mask is set, not necessarily all of them.
  return rowInfo->has_actions() && (rowInfo->actions() & action) != 0;
}

void MSIPutInfo::setGenerateVersionId(bool generate, std::string_view* key) {
  // The action bit doubles as the mark that the key has been extended; without this test a second
  // call would lengthen it again.
  if (!generate || HasAction(MPTGenerateVersionId)) return;
  VORN_DEBUG(DB, "MSI: action set to generate versionId, key %s", DumpPrintableString(*key));
  rowInfo->set_actions(rowInfo->actions() | MPTGenerateVersionId);
  // For example, a key of 5 bytes with a prefix of 2 and an id length of 16 becomes 23 bytes, the
  // last 16 of them zero.
  std::string extended(*key);
  extended += defaults->versionidendprefix();
  extended.append(defaults->versionidlen(), '\0');
  // The text is moved to its final place before the caller's view is taken from it, since moving a
  // short string can move its bytes. The key is then valid only while this object lives and genKey
  // is unchanged.
  genKey = std::move(extended);
  *key = genKey;
}

void MSIPutInfo::AddMSIActionToCompressedRow(CompressedRow* rec, std::string_view key) {
  // The check fields have to be set before the row information is copied into the record, which
  // does not follow later changes of rowInfo.
  if (HasAction(MPTUpdateTags) && !HasAction(MPTGenerateVersionId)) {
    rowInfo->set_chkqual(defaults->columnkeytagversion());
    rowInfo->set_chkvalue(tagVersion);
  }
  *rec->mutable_msirowinfo() = *rowInfo;
  VORN_DEBUG(ApiCommon, "MSI: actions %lu key %s", rowInfo->actions(), DumpPrintableString(key));
}

VornCARow::VornCARow() = default;
VornCARow::~VornCARow() = default;

VornCPut::VornCPut(unsigned long long streamId, CompressedRow* row, iovec* iovs, int count,
                   bool /*unused*/, VornCARow::Done done, void* arg)
    : arow(std::make_unique<VornCARow>()) {
  // The record is copied, so the caller's may go after the constructor; of the vectors only the
  // pointers and lengths are copied.
  arow->record = std::make_unique<CompressedRow>(*row);
  arow->iovs.assign(iovs, iovs + count);
  arow->done = done;
  arow->arg = arg;
  // Filled last because it refers to the record and vectors held by arow. They live on the heap
  // with it and so keep their place.
  arow->row = {.record = arow->record.get(), .iovs = arow->iovs, .stream_id = streamId};
  // The first vector is read unconditionally, so count must be at least 1.
  key = {static_cast<const char*>(arow->iovs.front().iov_base), arow->record->keylen()};
}

VornCPut::~VornCPut() = default;

Status VornCPut::readKeyValues(RowConstraint* rc, AppendRequest* req, bool /*isJson*/) {
  for (const auto& family : families.families) {
    // Families ahead of the refused one have already been added to rc and req when EINVAL is
    // returned.
    if (family->id == 0) {
      VORN_ERROR(ApiCommon, "Error in read key values");
      return Status(EINVAL);
    }
    family->readKeyValues(rc->add_qualifiers(), req);
  }
  return Status::Ok();
}

int VornCPut::getNumCells() {
  // Families encoded earlier have no cells to count, so each counts as one.
  if (preEncoded) return getNumFamilies();
  int cells = 0;
  for (const auto& family : families.families) cells += static_cast<int>(family->getCellCount());
  return cells;
}

int VornCPut::getRowSize() {
  if (arow != nullptr) return static_cast<int>(arow->record->rowlen());
  // The size is computed once and kept. Cells added or a key extended afterwards are not counted
  // unless rowSize is set back to 0.
  if (rowSize != 0) return static_cast<int>(rowSize);
  uint64_t size = key.size();
  for (const auto& family : families.families) {
    if (preEncoded) {
      size += family->encodedData.size();
      continue;
    }
    for (const auto& kv : family->kvs) {
      // With a 4-byte key, one cell with a 3-byte qualifier and a 10-byte value gives 4 + 3 + 10 +
      // 8 = 25; an integer cell with that qualifier gives 4 + 3 + 8 + 8 = 23, whatever its
      // valueLen.
      size += kv->qualifierLen + (kv->isIntValue ? 8 : kv->valueLen) + 8;
    }
  }
  rowSize = static_cast<uint32_t>(size);
  return static_cast<int>(rowSize);
}

Status VornCPut::encodeRow(CompressedRow* rec, FamilySink* sink, RowColEncoder* enc, uint64_t start,
                           const uint64_t* written, bool /*isJson*/) {
  // prevEnd and index are carried from family to family, so the families must be encoded in list
  // order, each starting from where the one before it ended.
  uint64_t prevEnd = start;
  uint32_t index = 0;
  // Either value being nonzero sets both fields; with both 0 the record keeps what it had.
  if (preEncoded && rec != nullptr && (docTime != 0 || docUniq != 0)) {
    rec->set_timestamp(docTime);
    rec->set_uniq(docUniq);
  }
  for (const auto& family : families.families) {
    if (preEncoded) {
      if (rec == nullptr) return Status(EINVAL);
      VORN_TRY(family->getCFData(rec, enc, &prevEnd, written));
    } else {
      VORN_TRY(family->encodeColumnFamily(&index, rec, sink, enc, &prevEnd, written, getType()));
    }
  }
  return Status::Ok();
}

Status VornCPut::encodeRow(RowColEncoder* enc, RowPages* buf, CheckAndPutRequest* req,
                           bool /*isJson*/) {
  // The row is placed behind what the buffer already holds, so its first family starts at the
  // present size and not at 0.
  uint64_t prevEnd = buf->size();
  uint32_t index = 0;
  for (const auto& family : families.families) {
    VORN_TRY(family->encodeColumnFamily(&index, &prevEnd, enc, buf, req, getType()));
  }
  return Status::Ok();
}

void VornCPut::callBack(int status) {
  for (VornCPut* row = this; row != nullptr;) {
    VornCPut* const after = row->next;
    // A row without a callback is passed over and the walk goes on.
    if (row->callback != nullptr) row->callback(status, row->callbackArg);
    row = after;
  }
}

void VornCPut::gatewayCallback(int status) {
  if (arow == nullptr) {
    VORN_ERROR(ApiCommon, "A gateway completion for a row that was not encoded beforehand");
    return;
  }
  if (arow->done != nullptr) arow->done(arow->arg, status);
}

ApiCommonKeyValue* VornCPut::getKeyValue(int i) {
  if (i < 0) {
    VORN_ERROR(ApiCommon, "Incorrect index %d", i);
    return nullptr;
  }
  for (const auto& family : families.families) {
    // The index runs across all families. With families of 2 and 3 cells, index 3 is not in the
    // first, becomes 1, and finds the second cell of the second family; index 5 runs out and gives
    // null.
    if (static_cast<size_t>(i) < family->kvs.size()) return family->kvs[i].get();
    i -= static_cast<int>(family->kvs.size());
  }
  return nullptr;
}

void VornCPut::processResponse(AppendResponse* response) {
  // This interface method has no way to return a status, so a mismatch is dropped here; callers
  // that need it use takeAppendResult.
  if (response != nullptr) (void)takeAppendResult(*response);
}

Status VornCPut::takeAppendResult(const AppendResponse& response) {
  if (!needResult_) return Status::Ok();
  // Built aside and stored only once every value has been taken, so a failure leaves the earlier
  // result untouched.
  auto made = std::make_unique<VornCResult>();
  made->tableNamespace = tableNamespace;
  made->tableName = tableName;
  made->key = key;
  // setSchemaVn may have run before the reply and put the version into the result that is about to
  // be replaced.
  if (result != nullptr) made->schemaVn = result->schemaVn;
  VORN_TRY(made->populateFamilyQualifierNames(families));
  VORN_TRY(made->extractResult(response));
  result = std::move(made);
  return Status::Ok();
}

VornCResult& VornCPut::ensureResult() {
  if (result == nullptr) {
    // Names and key are taken as they are now; a key extended later does not reach a result that
    // already exists.
    result = std::make_unique<VornCResult>();
    result->tableNamespace = tableNamespace;
    result->tableName = tableName;
    result->key = key;
  }
  return *result;
}

void VornCPut::setSchemaVn(uint64_t version) { ensureResult().schemaVn = version; }

void VornCPut::AddMSIActionToCompressedRow(CompressedRow* rec, std::string_view rowKey) {
  if (msiInfo != nullptr) msiInfo->AddMSIActionToCompressedRow(rec, rowKey);
}

void VornCPut::AddMinSnapIdToCompressedRow(CompressedRow* rec, std::string_view /*key*/) {
  // 0 means that no snapshot id was set, and the record's field is then left alone.
  if (minSnapId != 0) rec->set_minsnapid(minSnapId);
}

void VornCPut::ProcessMSIPutResponse(MSIPutResponse* response, uint64_t version) {
  // A reply without a version id changes nothing, not even the schema version.
  if (response == nullptr || msiInfo == nullptr || !response->has_versionid()) return;
  VornCResult& kept = ensureResult();
  kept.schemaVn = version;
  kept.versionId = response->versionid();
}

bool VornCPut::IsMSIGenerateVersionId() {
  return msiInfo != nullptr && msiInfo->HasAction(MPTGenerateVersionId);
}

void VornCPut::PopulateMSICheckRowParams() {
  if (msiInfo == nullptr) return;
  // The same condition and fields as in MSIPutInfo::AddMSIActionToCompressedRow, but left in
  // rowInfo with no record to copy to. tagVersion must have been filled before this.
  if (msiInfo->HasAction(MPTUpdateTags) && !msiInfo->HasAction(MPTGenerateVersionId)) {
    msiInfo->rowInfo->set_chkqual(msiInfo->defaults->columnkeytagversion());
    msiInfo->rowInfo->set_chkvalue(msiInfo->tagVersion);
  }
}

void VornCPut::setGenerateVersionId(bool generate) {
  // The put's own key is redirected to the text in msiInfo, so msiInfo must stay in place for as
  // long as the key is used.
  if (msiInfo != nullptr) msiInfo->setGenerateVersionId(generate, &key);
}

}  // namespace vorn::fs
