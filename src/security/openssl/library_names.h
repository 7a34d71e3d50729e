#pragma once

#include "vorn/export.h"

extern "C" {

// The file names given to the dynamic loader, read at each attempt to load. A host may point them
// elsewhere before the first load.
VORN_EXPORT extern const char* OSSL_SSL_LIBRARY;
VORN_EXPORT extern const char* OSSL_CRYPTO_LIBRARY;

// Loads both libraries unless they are loaded. A failure is reported on standard error.
VORN_EXPORT bool initOssl();
}
