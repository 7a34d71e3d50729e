#ifndef VORN_STREAMS_H
#define VORN_STREAMS_H

/* The streams calls that producers and consumers share: configurations, topic partitions, the
 * check of a topic's full name, the library's version, and where partitions begin and end.
 *
 * A topic is named in full by its stream's path, one ':' and the topic's name: /apps/s1:t1. A
 * topic name has 1 to 255 bytes of ASCII letters, digits, '-', '.' and '_', and is neither "." nor
 * "..".
 *
 * Every call returns 0 or a positive error code unless its comment says otherwise. A call given an
 * argument it cannot use (a null pointer, a handle of another kind or one already destroyed)
 * writes one line to standard error and returns EINVAL; what the operation itself fails with is
 * returned without a line. Handles belong to the caller, who destroys them with the matching call,
 * and must not destroy one that another thread is using. */

#include <stdbool.h>
#include <stdint.h>

#include "vorn/export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct streams_config_s* streams_config_t;
typedef struct streams_topic_partition_s* streams_topic_partition_t;
/* A producer or a consumer. */
typedef struct streams_client_s* streams_client_t;

/* ---- Configurations ---- */

/* A configuration with every setting at its default. */
VORN_EXPORT int32_t streams_config_create(streams_config_t* config);
/* Sets one setting by its key name ("group.id", "buffer.memory", ...) from a value text. */
VORN_EXPORT int32_t streams_config_set(streams_config_t config, const char* name,
                                       const char* value);
/* Writes the settings to standard output. */
VORN_EXPORT int32_t streams_config_print(const streams_config_t config);
VORN_EXPORT int32_t streams_config_destroy(streams_config_t config);

/* ---- Topic partitions ---- */

/* A partition of the topic `full_name` (copied). A partition id of -1 leaves the partition to the
 * producer; such a handle cannot be given to the offset calls. */
VORN_EXPORT int32_t streams_topic_partition_create(const char* full_name, int32_t partition_id,
                                                   streams_topic_partition_t* partition);
VORN_EXPORT int32_t streams_topic_partition_destroy(streams_topic_partition_t partition);
/* The topic's full name, owned by the handle and valid until it is destroyed: once a call has
 * taken the handle, with its stream's path as the default cluster's own paths are written. */
VORN_EXPORT int32_t streams_topic_partition_get_topic_name(
    const streams_topic_partition_t partition, const char** full_name);
VORN_EXPORT int32_t streams_topic_partition_get_partition_id(
    const streams_topic_partition_t partition, int32_t* partition_id);

/* Whether `full_name` is a topic's full name. With `bad_chars` given, a topic name with bytes
 * outside the allowed ones is accepted too, and `*bad_chars` says whether it had such a byte. */
VORN_EXPORT bool streams_is_full_path_valid(const char* full_name, bool* bad_chars);

/* ---- The library ---- */

/* A copy of the library's version text, to be freed with streams_vorn_build_version_destroy. */
VORN_EXPORT int32_t streams_vorn_build_version_get(char** version);
VORN_EXPORT void streams_vorn_build_version_destroy(char* version);

/* ---- Offsets ---- */

/* Offset i becomes the end of partition i, one past its last message. Waits for topics and
 * partitions that do not exist yet, and returns ETIME when `timeout_ms` passes first. */
VORN_EXPORT int32_t streams_get_end_offsets(const streams_client_t client,
                                            const streams_topic_partition_t* partitions,
                                            uint32_t count, int64_t* offsets, int32_t timeout_ms);

/* Offset i becomes the offset of the first message of partition i, error i what that partition's
 * answer failed with; -1 for a partition without messages that a producer asks about. Returns
 * ETIME when `timeout_ms` passes first, else the first error of a partition. */
VORN_EXPORT int32_t streams_get_begin_offsets(const streams_client_t client,
                                              const streams_topic_partition_t* partitions,
                                              uint32_t count, int64_t* offsets, int32_t* errors,
                                              int32_t timeout_ms);

/* ---- Producers ----
 *
 * A producer takes records for the partitions of topics, buffers them within "buffer.memory" and
 * writes them in batches; every record's call-back reports, once, the partition and offset it was
 * stored at, or why it was not (then partition and offset are -1). A record without a partition
 * (-1) goes by its key's hash, or without a key to one partition for 64 records and then to the
 * next. A topic that does not exist is created where its stream allows it, else EPERM. Call-backs
 * run on the library's threads; one may send again, or destroy the record it is given. */

typedef streams_client_t streams_producer_t;
typedef struct streams_producer_record_s* streams_producer_record_t;

typedef void (*streams_producer_cb)(int32_t err, streams_producer_record_t record,
                                    int32_t partition, int64_t offset, void* cb_ctx);

/* A producer of the configuration's settings (copied), or of the defaults when it is NULL. */
VORN_EXPORT int32_t streams_producer_create(const streams_config_t config,
                                            streams_producer_t* producer);
/* Writes what the producer holds, waits for its call-backs and destroys it. */
VORN_EXPORT int32_t streams_producer_destroy(streams_producer_t producer);
/* Hands a record over; 0 once it is buffered, and the call-back follows. A full buffer memory
 * makes streams_producer_send wait; streams_producer_send_v10 waits only when `blocking`, else
 * fails with ENOMEM. A record that is refused is reported to the call-back at once as well. The
 * record may be sent again, or destroyed, only once its call-back has begun. */
VORN_EXPORT int32_t streams_producer_send(streams_producer_t producer,
                                          streams_producer_record_t record,
                                          streams_producer_cb callback, void* cb_ctx);
VORN_EXPORT int32_t streams_producer_send_v10(streams_producer_t producer,
                                              streams_producer_record_t record,
                                              streams_producer_cb callback, void* cb_ctx,
                                              bool blocking);
/* Writes what every partition holds now and waits until those records are reported. */
VORN_EXPORT int32_t streams_producer_flush(streams_producer_t producer);
/* The partition count of the topic `full_name`, creating the topic where its stream allows. */
VORN_EXPORT int32_t streams_producer_get_num_partitions(streams_producer_t producer,
                                                        const char* full_name,
                                                        int32_t* num_partitions);
/* How many partitions of the first topic that holds records hold some; 0 when none does. */
VORN_EXPORT int32_t streams_producer_send_buffer_get_size(streams_producer_t producer,
                                                          int32_t* size);

/* A record for `partition` (not copied; it must outlive the record) of the key and value, which
 * are not copied either and must stay as they are until the call-back. Either may be NULL with a
 * size of 0. The _v10 form gives the record a time in milliseconds; otherwise it has none. */
VORN_EXPORT int32_t streams_producer_record_create(streams_topic_partition_t partition,
                                                   const void* key, uint32_t key_size,
                                                   const void* value, uint32_t value_size,
                                                   streams_producer_record_t* record);
VORN_EXPORT int32_t streams_producer_record_create_v10(streams_topic_partition_t partition,
                                                       const void* key, uint32_t key_size,
                                                       const void* value, uint32_t value_size,
                                                       int64_t timestamp,
                                                       streams_producer_record_t* record);
VORN_EXPORT int32_t streams_producer_record_get_key(const streams_producer_record_t record,
                                                    const void** key, uint32_t* key_size);
VORN_EXPORT int32_t streams_producer_record_get_value(const streams_producer_record_t record,
                                                      const void** value, uint32_t* value_size);
VORN_EXPORT int32_t streams_producer_record_get_topic_partition(
    const streams_producer_record_t record, streams_topic_partition_t* partition);
/* The record's time in milliseconds, -1 when it has none. */
VORN_EXPORT int32_t streams_producer_record_get_timestamp(const streams_producer_record_t record,
                                                          int64_t* timestamp);
VORN_EXPORT int32_t streams_producer_record_destroy(streams_producer_record_t record);

#ifdef __cplusplus
}
#endif

#endif /* VORN_STREAMS_H */
