#pragma once

// The stream tables' names, key pieces and limits, and the names of the streams' settings, for
// the process. Read these, never the messages' own default instances: every text of them is read
// once at first use (see base/text_defaults.h). Any thread.

namespace vorn::fs {

class QuorelConfigDefaults;
class QuorelInternalDefaults;

const QuorelInternalDefaults& quorelInternalDefaults();
const QuorelConfigDefaults& quorelConfigDefaults();

}  // namespace vorn::fs
