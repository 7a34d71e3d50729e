#pragma once

// Declares every function of function_list.h. Only the types are used: nothing links to OpenSSL.

#define OPENSSL_SUPPRESS_DEPRECATED

#include <openssl/aes.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

// Functions of older releases, which OpenSSL 3 has only as macros or not at all.
#undef EVP_MD_CTX_create
#undef EVP_MD_CTX_destroy
#undef EVP_MD_CTX_init
#undef SSL_library_init
#undef sk_num
#undef sk_pop_free
#undef sk_value

extern "C" {
EVP_MD_CTX* EVP_MD_CTX_create();
void EVP_MD_CTX_destroy(EVP_MD_CTX* context);
void EVP_MD_CTX_init(EVP_MD_CTX* context);
int EVP_MD_CTX_cleanup(EVP_MD_CTX* context);
void HMAC_CTX_init(HMAC_CTX* context);
void HMAC_CTX_cleanup(HMAC_CTX* context);
int SSL_library_init();
int sk_num(const OPENSSL_STACK* stack);
void* sk_value(const OPENSSL_STACK* stack, int index);
void sk_pop_free(OPENSSL_STACK* stack, void (*free_element)(void*));
}
