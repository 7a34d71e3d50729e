#pragma once

#include <memory>
#include <vector>

#include "api/table/handles.h"

namespace vorn::fs {
class VornCGet;
}

namespace vorn::db {

class ZedaZOResultHandle;

// A get of one row, or a multi-get of several rows of one table, read as one operation: a get is a
// multi-get of one row, with the single get's call-back shape at the end.
class ZedaZOGetHandle : public ZedaZOOpHandle, public hb_get_type {
 public:
  using GetCallback = void (*)(int32_t status, hb_client_t client, hb_get_t get, hb_result_t result,
                               void* extra);
  using MultiGetCallback = void (*)(int32_t status, hb_client_t client, hb_multiget_t multiget,
                                    hb_result_t* results, void* extra);

  // One get, or several (`multi`).
  ZedaZOGetHandle(std::vector<std::unique_ptr<vorn::fs::VornCGet>> rows, bool multi);
  ~ZedaZOGetHandle() override;

  void doWork() override;

  const bool isMulti;
  std::vector<std::unique_ptr<vorn::fs::VornCGet>> gets;
  GetCallback getCallback = nullptr;
  MultiGetCallback multiGetCallback = nullptr;
  void* userData = nullptr;

 private:
  // The rows' results, each sharing the reply bytes; an error destroys those made.
  int TakeResults(std::vector<ZedaZOResultHandle*>* results);
  void Complete(int status, std::vector<ZedaZOResultHandle*>& results);
};

inline ZedaZOGetHandle* Get(hb_get_t get) { return static_cast<ZedaZOGetHandle*>(get); }

}  // namespace vorn::db
