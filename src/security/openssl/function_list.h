#pragma once

// The OpenSSL functions that are bound by name, in binding order.
//
// FORWARDED(name, number of arguments) gets a generated forwarder in libVornCompat.so.
// BOUND_ONLY(name) gets none, or one written by hand that also tries another name.

// clang-format off
#define VORN_LIBSSL_FUNCTIONS(FORWARDED, BOUND_ONLY) \
  FORWARDED(SSL_CTX_get_cert_store, 1) \
  FORWARDED(TLSv1_2_client_method, 0) \
  FORWARDED(SSL_CTX_new, 1) \
  FORWARDED(SSL_CTX_use_certificate, 2) \
  FORWARDED(SSL_CTX_use_PrivateKey, 2) \
  FORWARDED(SSL_CTX_free, 1) \
  FORWARDED(SSL_ctrl, 4) \
  FORWARDED(SSL_CTX_set_verify, 3) \
  FORWARDED(BIO_new_ssl_connect, 1) \
  FORWARDED(SSL_pending, 1) \
  FORWARDED(TLS_client_method, 0) \
  FORWARDED(BIO_ssl_shutdown, 1) \
  BOUND_ONLY(OPENSSL_init_ssl) \
  BOUND_ONLY(SSL_library_init)

#define VORN_LIBCRYPTO_FUNCTIONS(FORWARDED, BOUND_ONLY) \
  FORWARDED(ASN1_TIME_print, 2) \
  FORWARDED(ASN1_INTEGER_get, 1) \
  FORWARDED(BIO_free, 1) \
  FORWARDED(BIO_free_all, 1) \
  FORWARDED(BIO_dump_fp, 3) \
  FORWARDED(BIO_gets, 3) \
  FORWARDED(BIO_new, 1) \
  FORWARDED(BIO_s_mem, 0) \
  FORWARDED(BIO_write, 3) \
  FORWARDED(EVP_aes_256_gcm, 0) \
  FORWARDED(EVP_CIPHER_CTX_new, 0) \
  FORWARDED(EVP_CIPHER_CTX_ctrl, 4) \
  FORWARDED(EVP_CIPHER_CTX_free, 1) \
  FORWARDED(EVP_DecryptInit, 4) \
  FORWARDED(EVP_DecryptInit_ex, 5) \
  FORWARDED(EVP_DecryptUpdate, 5) \
  FORWARDED(EVP_DecryptFinal, 3) \
  FORWARDED(EVP_DecryptFinal_ex, 3) \
  FORWARDED(EVP_DigestInit, 2) \
  FORWARDED(EVP_DigestFinal, 3) \
  FORWARDED(EVP_DigestUpdate, 3) \
  FORWARDED(EVP_EncryptInit, 4) \
  FORWARDED(EVP_EncryptInit_ex, 5) \
  FORWARDED(EVP_EncryptUpdate, 5) \
  FORWARDED(EVP_EncryptFinal_ex, 3) \
  FORWARDED(EVP_EncryptFinal, 3) \
  FORWARDED(AES_set_encrypt_key, 3) \
  FORWARDED(AES_set_decrypt_key, 3) \
  FORWARDED(AES_encrypt, 3) \
  FORWARDED(AES_decrypt, 3) \
  FORWARDED(AES_ecb_encrypt, 4) \
  FORWARDED(EVP_aes_256_xts, 0) \
  FORWARDED(EVP_EncodeBlock, 3) \
  FORWARDED(EVP_DecodeBlock, 3) \
  FORWARDED(EVP_DecodeInit, 1) \
  FORWARDED(EVP_DecodeUpdate, 5) \
  FORWARDED(EVP_DecodeFinal, 3) \
  FORWARDED(EVP_PKEY_free, 1) \
  FORWARDED(EVP_PKEY_new, 0) \
  FORWARDED(EVP_sha256, 0) \
  FORWARDED(EVP_sha512, 0) \
  FORWARDED(OBJ_nid2ln, 1) \
  FORWARDED(PEM_read_bio_X509, 4) \
  FORWARDED(PEM_read_bio_PrivateKey, 4) \
  FORWARDED(PEM_X509_INFO_read_bio, 4) \
  FORWARDED(PEM_read_PrivateKey, 4) \
  FORWARDED(PEM_read_X509, 4) \
  FORWARDED(PEM_write_X509, 2) \
  FORWARDED(PKCS5_PBKDF2_HMAC, 8) \
  FORWARDED(RAND_bytes, 2) \
  FORWARDED(X509_free, 1) \
  FORWARDED(X509_get_issuer_name, 1) \
  FORWARDED(X509_get_signature_nid, 1) \
  FORWARDED(X509_get_subject_name, 1) \
  FORWARDED(X509_NAME_oneline, 3) \
  FORWARDED(X509_STORE_add_cert, 2) \
  FORWARDED(ERR_peek_error, 0) \
  FORWARDED(ERR_print_errors_fp, 1) \
  FORWARDED(HMAC_CTX_init, 1) \
  FORWARDED(HMAC_Init_ex, 5) \
  FORWARDED(HMAC_Update, 3) \
  FORWARDED(HMAC_CTX_reset, 1) \
  FORWARDED(HMAC_Final, 3) \
  FORWARDED(HMAC_CTX_cleanup, 1) \
  FORWARDED(X509_INFO_free, 1) \
  FORWARDED(HMAC_CTX_new, 0) \
  FORWARDED(HMAC_CTX_free, 1) \
  FORWARDED(BIO_set_flags, 2) \
  FORWARDED(BIO_push, 2) \
  FORWARDED(BIO_new_mem_buf, 2) \
  FORWARDED(BIO_f_base64, 0) \
  FORWARDED(BIO_read, 3) \
  FORWARDED(BIO_ctrl, 4) \
  FORWARDED(SHA256_Init, 1) \
  FORWARDED(SHA256_Update, 3) \
  FORWARDED(SHA256_Final, 2) \
  FORWARDED(SHA256, 3) \
  BOUND_ONLY(EVP_MD_CTX_free) \
  BOUND_ONLY(EVP_MD_CTX_new) \
  FORWARDED(X509_get_version, 1) \
  FORWARDED(X509_getm_notBefore, 1) \
  FORWARDED(X509_getm_notAfter, 1) \
  FORWARDED(OPENSSL_sk_num, 1) \
  FORWARDED(OPENSSL_sk_value, 2) \
  FORWARDED(OPENSSL_sk_pop_free, 2) \
  FORWARDED(EVP_MD_CTX_init, 1) \
  FORWARDED(EVP_MD_CTX_cleanup, 1) \
  BOUND_ONLY(EVP_MD_CTX_create) \
  BOUND_ONLY(EVP_MD_CTX_destroy) \
  FORWARDED(d2i_ECPKParameters, 3) \
  FORWARDED(i2d_ECPKParameters, 2) \
  FORWARDED(BN_bn2bin, 2) \
  FORWARDED(BN_bin2bn, 3) \
  FORWARDED(EC_POINT_new, 1) \
  FORWARDED(EC_POINT_oct2point, 5) \
  FORWARDED(EC_POINT_point2oct, 6) \
  FORWARDED(EC_POINT_free, 1) \
  FORWARDED(i2d_ASN1_OBJECT, 2) \
  FORWARDED(d2i_ASN1_OBJECT, 3) \
  FORWARDED(OBJ_nid2obj, 1) \
  FORWARDED(OBJ_obj2nid, 1) \
  FORWARDED(EVP_DigestInit_ex, 3) \
  FORWARDED(EVP_aes_128_cbc, 0) \
  FORWARDED(EVP_aes_192_cbc, 0) \
  FORWARDED(EVP_aes_256_cbc, 0) \
  FORWARDED(EVP_aes_128_ecb, 0) \
  FORWARDED(EVP_aes_192_ecb, 0) \
  FORWARDED(EVP_aes_256_ecb, 0) \
  FORWARDED(EVP_aes_128_ctr, 0) \
  FORWARDED(EVP_aes_192_ctr, 0) \
  FORWARDED(EVP_aes_256_ctr, 0) \
  FORWARDED(EVP_aes_128_gcm, 0) \
  FORWARDED(EVP_aes_192_gcm, 0) \
  FORWARDED(OPENSSL_init_crypto, 2) \
  FORWARDED(ENGINE_init, 1) \
  FORWARDED(ENGINE_by_id, 1) \
  FORWARDED(ENGINE_set_default, 2) \
  FORWARDED(BN_set_word, 2) \
  FORWARDED(RAND_seed, 2) \
  FORWARDED(BN_free, 1) \
  FORWARDED(BN_mask_bits, 2) \
  FORWARDED(BN_is_bit_set, 2) \
  FORWARDED(BN_clear_bit, 2) \
  FORWARDED(BN_set_bit, 2) \
  FORWARDED(BN_add_word, 2) \
  FORWARDED(BN_mul_word, 2) \
  FORWARDED(BN_copy, 2) \
  FORWARDED(BN_new, 0) \
  FORWARDED(BN_cmp, 2) \
  FORWARDED(EVP_CIPHER_CTX_set_padding, 2) \
  FORWARDED(ERR_error_string, 2) \
  FORWARDED(ERR_get_error, 0) \
  FORWARDED(EVP_DigestFinal_ex, 3) \
  FORWARDED(EVP_MD_get_size, 1) \
  FORWARDED(BN_num_bits, 1) \
  BOUND_ONLY(sk_num) \
  BOUND_ONLY(sk_value) \
  BOUND_ONLY(sk_pop_free) \
  FORWARDED(BN_zero_ex, 1)
// clang-format on
