#pragma once

#include <cstdint>

#include "standin/fileserver/access.h"
#include "standin/fileserver/context.h"

namespace vorn::standin::fileserver {

// Set in the number of a read or write whose data lies in shared memory.
inline constexpr uint16_t kLocalRoad = 0x8000;

// Adds procedures to the file servers. A procedure is one function, whose result becomes the
// reply's `status`, and one line in the Add function of its file:
//
//   Status Readlink(Context& context, const fs::ReadlinkRequest& request,
//                   fs::ReadlinkResponse* reply);
//   procedures.Add(fs::ReadlinkProc, Kind::kQuery, Readlink);
class Procedures {
 public:
  Procedures(Service& service, State& state) : service_(service), state_(state) {}

  template <typename Request, typename Reply>
  void Add(uint16_t number, Kind kind, Status (*procedure)(Context&, const Request&, Reply*)) {
    service_.Add(number, [&state = state_, kind, procedure](Call& call, const Request& request,
                                                            Reply* reply) {
      Context context(state, call, kind);
      return procedure(context, request, reply);
    });
  }

 private:
  Service& service_;
  State& state_;
};

void AddAttributeProcedures(Procedures& procedures);
void AddChunkProcedures(Procedures& procedures);
void AddClusterScanProcedures(Procedures& procedures);
void AddContainerProcedures(Procedures& procedures);
void AddCreateProcedures(Procedures& procedures);
void AddDanglingProcedures(Procedures& procedures);
void AddKeyValueProcedures(Procedures& procedures);
void AddLookupProcedures(Procedures& procedures);
void AddReadProcedures(Procedures& procedures);
void AddRemoveProcedures(Procedures& procedures);
void AddVolumeProcedures(Procedures& procedures);
void AddWriteProcedures(Procedures& procedures);
void AddXAttrProcedures(Procedures& procedures);

}  // namespace vorn::standin::fileserver
