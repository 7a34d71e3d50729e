#include "standin/net/request.h"

#include "proto/common.pb.h"

namespace vorn::standin {

bool Match::Fits(const Request& request) const {
  return (program == 0 || program == request.program) &&
         (procedure == 0 || procedure == request.procedure) &&
         (node == 0 || node == request.node) && (!condition || condition(request));
}

Match FileCall(uint16_t procedure) { return {fs::FileServerProgramId, procedure}; }

Match CldbCall(uint16_t procedure) { return {fs::CldbProgramId, procedure}; }

Match PolicyCall(uint16_t procedure) { return {fs::PolicyServerProgramId, procedure}; }

Match AuthCall(uint16_t procedure) { return {fs::SecureServerProgramId, procedure}; }

}  // namespace vorn::standin
