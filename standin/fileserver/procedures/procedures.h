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
//
// The other programs of the file servers add theirs the same way, with a context of their own
// that is made from their state, the call and the kind.
template <typename ServerState, typename ServerContext>
class ProcedureTable {
 public:
  ProcedureTable(Service& service, ServerState& state) : service_(service), state_(state) {}

  template <typename Request, typename Reply>
  void Add(uint16_t number, Kind kind,
           Status (*procedure)(ServerContext&, const Request&, Reply*)) {
    service_.Add(number, [&state = state_, kind, procedure](Call& call, const Request& request,
                                                            Reply* reply) {
      ServerContext context(state, call, kind);
      return procedure(context, request, reply);
    });
  }

 private:
  Service& service_;
  ServerState& state_;
};

using Procedures = ProcedureTable<State, Context>;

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
