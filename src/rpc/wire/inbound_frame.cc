/*
 * Splits the header's progproc into 16-bit halves: 0x00030005 is program 3, procedure 5.
 */
#include "rpc/wire/inbound_frame.h"

#include "proto/rpcheader.pb.h"

namespace vorn::fs {

uint16_t InboundFrame::program_id() const { return header.progproc() >> 16; }

uint16_t InboundFrame::procedure() const { return header.progproc() & 0xffff; }

}  // namespace vorn::fs
