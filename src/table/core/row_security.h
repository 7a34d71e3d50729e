#pragma once

#include <functional>

#include "base/status.h"

namespace vorn::fs {

class VorClient;
class Table;

// Whether the rows of the table must travel encrypted: on a secure cluster, when the table's file
// attributes or its security policies ask for it.
bool WantsEncryptedRows(const VorClient& client, const Table& table);

// Reads the table's file attributes anew, with their wire-security flag, after a server refused
// rows that came in the clear. Fails with that refusal when they still do not ask for encryption,
// so that the rows are not sent again as they were.
std::function<Status()> RefreshAttributes(VorClient& client, const Table& table);

}  // namespace vorn::fs
