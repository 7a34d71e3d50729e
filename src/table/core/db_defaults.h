#pragma once

// The tables' internal names and key pieces, for the process. Read these, never the message's own
// default instance: every text of it is read once at first use (see base/text_defaults.h). Any
// thread.

namespace vorn::fs {

class DBInternalDefaults;

const DBInternalDefaults& dbInternalDefaults();

}  // namespace vorn::fs
