#pragma once

// Hosts see file ids too, so the type itself lives among the installed headers.
#include "vorn/fid.h"
