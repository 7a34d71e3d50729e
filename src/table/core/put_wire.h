#pragma once

#include <string>
#include <string_view>

namespace vorn::fs {

class CompressedRow;
class PutRequest;

// A put request's rows in wire form: each row's record as the request's rows field carries it,
// tag and length included, in payload order. A flush writes them once, straight from its rows,
// and a request of some of them sends the bytes of those.
struct PutRecords {
  std::string_view wire;
  int count = 0;
  bool index_rows = false;  // One of them carries object-store index row information.
};

// Appends `rec` to `out` as one entry of a put request's rows: the same bytes as the request's
// message would write for it. The fields that a flush's rows set are written here; a record with
// any other is left to the message library.
void AppendPutRecord(const CompressedRow& rec, std::string& out);

// Makes `body` the wire form of `request` with `rows` as its rows: the request's fields before its
// rows, the rows, and its fields after them, as the message holding those rows would write it.
// `request` holds no rows of its own.
void ComposePutBody(const PutRequest& request, std::string_view rows, std::string& body);

}  // namespace vorn::fs
