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

/* ---- Consumers ----
 *
 * A consumer reads the partitions of topics: those it subscribes to by a list of topics or a
 * pattern, which its consumer group ("group.id") shares out among its members, or those it assigns
 * itself. A poll hands out at most one record holding at most one message. Each partition is read
 * in order from its committed offset, or, without one, from where "auto.offset.reset" says
 * ("latest", "earliest" or "none"). Commits store, per partition, the offset of the next message
 * to read. Rebalance and commit call-backs run on the consumer's threads or on the calling thread;
 * the partition handles and arrays they are given are the consumer's and valid only during the
 * call. A consumer handle may be used from several threads, but the records of one poll from one
 * thread at a time. */

typedef streams_client_t streams_consumer_t;
typedef struct streams_consumer_record_s* streams_consumer_record_t;
/* The entries of a consumer-group listing: one per topic and group. */
typedef struct streams_assign_info_s* streams_assign_info_t;

/* Partitions given to the consumer (assigned) or taken from it (revoked). */
typedef void (*streams_rebalance_cb)(streams_topic_partition_t* partitions, uint32_t count,
                                     void* cb_ctx);
/* The outcome of a commit: its partitions, the offsets stored for them, and 0 or its error. */
typedef void (*streams_commit_cb)(streams_topic_partition_t* partitions, int64_t* offsets,
                                  uint32_t count, int32_t err, void* cb_ctx);

/* A consumer of the configuration's settings (copied), or of the defaults when it is NULL. Returns
 * the error, with a NULL handle, when the consumer cannot be made. */
VORN_EXPORT int32_t streams_consumer_create(const streams_config_t config,
                                            streams_consumer_t* consumer);
/* As streams_consumer_create; `commit_cb`, when given, hears of the automatic commits and of the
 * final commit of streams_consumer_destroy. */
VORN_EXPORT int32_t streams_consumer_create_v10(const streams_config_t config,
                                                streams_commit_cb commit_cb, void* cb_ctx,
                                                streams_consumer_t* consumer);
/* Commits what was read when "enable.auto.commit" is on, leaves the group and destroys the
 * consumer. Neither the handle nor a record of it may be used afterwards. */
VORN_EXPORT int32_t streams_consumer_destroy(streams_consumer_t consumer);
/* Makes a poll that waits, or the next poll, return EINTR. */
VORN_EXPORT int32_t streams_consumer_wakeup(streams_consumer_t consumer);
VORN_EXPORT int32_t streams_consumer_is_part_of_consumer_group(streams_consumer_t consumer,
                                                               bool* in_group);

/* Assignment: the consumer reads these partitions itself, outside any group. _assign_partitions
 * replaces what was assigned, _assign_more_partitions adds to it. */
VORN_EXPORT int32_t streams_consumer_assign_partitions(streams_consumer_t consumer,
                                                       const streams_topic_partition_t* partitions,
                                                       uint32_t count);
VORN_EXPORT int32_t streams_consumer_assign_more_partitions(
    streams_consumer_t consumer, const streams_topic_partition_t* partitions, uint32_t count);
VORN_EXPORT int32_t streams_consumer_unassign_partitions(
    streams_consumer_t consumer, const streams_topic_partition_t* partitions, uint32_t count);
/* Subscribes to the topics named in full, replacing an earlier subscription; a name that is not a
 * topic's full name is skipped. Either call-back may be NULL. */
VORN_EXPORT int32_t streams_consumer_subscribe_topics(streams_consumer_t consumer,
                                                      const char** topics, int32_t count,
                                                      streams_rebalance_cb assigned_cb,
                                                      streams_rebalance_cb revoked_cb,
                                                      void* cb_ctx);
/* Subscribes to every topic whose full name matches `regex` (an extended regular expression) and
 * not `blacklist` (may be NULL), now and as topics are made. An invalid pattern gives EINVAL and
 * keeps the earlier subscription. */
VORN_EXPORT int32_t streams_consumer_subscribe_regex(streams_consumer_t consumer, const char* regex,
                                                     const char* blacklist,
                                                     streams_rebalance_cb assigned_cb,
                                                     streams_rebalance_cb revoked_cb, void* cb_ctx);
VORN_EXPORT int32_t streams_consumer_unsubscribe(streams_consumer_t consumer);
/* The partitions the consumer reads now: a new array of new handles, which become the caller's
 * (each destroyed with streams_topic_partition_destroy, the array with free). */
VORN_EXPORT int32_t streams_consumer_get_assignment(streams_consumer_t consumer,
                                                    streams_topic_partition_t** partitions,
                                                    uint32_t* count);
/* The topics subscribed to: a new array of new texts, each and the array freed with free. */
VORN_EXPORT int32_t streams_consumer_get_subscription(streams_consumer_t consumer, char*** topics,
                                                      int32_t* count);
/* A paused partition is not handed out by polls until it is resumed; its position stays. */
VORN_EXPORT int32_t streams_consumer_pause(streams_consumer_t consumer,
                                           const streams_topic_partition_t* partitions,
                                           uint32_t count);
VORN_EXPORT int32_t streams_consumer_resume(streams_consumer_t consumer,
                                            const streams_topic_partition_t* partitions,
                                            uint32_t count);

/* Commits offset i for partition i and returns when it is stored. */
VORN_EXPORT int32_t streams_consumer_commit_sync(streams_consumer_t consumer,
                                                 streams_topic_partition_t* partitions,
                                                 int64_t* offsets, int32_t count);
/* As streams_consumer_commit_sync, returning at once; `commit_cb` hears of the outcome. On 0 the
 * two arrays, allocated by the caller with malloc, and the handles in them pass to the library,
 * which destroys the handles and frees the arrays with free once the call-back has run. On an error
 * they stay the caller's and the call-back is not called. */
VORN_EXPORT int32_t streams_consumer_commit_async(streams_consumer_t consumer,
                                                  streams_topic_partition_t* partitions,
                                                  int64_t* offsets, int32_t count,
                                                  streams_commit_cb commit_cb, void* cb_ctx);
/* Commits, for every partition read, the offset after the last message handed out. */
VORN_EXPORT int32_t streams_consumer_commit_all_sync(streams_consumer_t consumer);
VORN_EXPORT int32_t streams_consumer_commit_all_async(streams_consumer_t consumer,
                                                      streams_commit_cb commit_cb, void* cb_ctx);

/* The next poll of the partition starts at `offset`. */
VORN_EXPORT int32_t streams_consumer_seek(streams_consumer_t consumer,
                                          streams_topic_partition_t partition, int64_t offset);
VORN_EXPORT int32_t streams_consumer_seek_to_beginning(streams_consumer_t consumer,
                                                       streams_topic_partition_t* partitions,
                                                       uint32_t count);
VORN_EXPORT int32_t streams_consumer_seek_to_end(streams_consumer_t consumer,
                                                 streams_topic_partition_t* partitions,
                                                 uint32_t count);
/* The committed offset of the partition; 42 when none was committed. */
VORN_EXPORT int32_t streams_consumer_committed(streams_consumer_t consumer,
                                               streams_topic_partition_t partition,
                                               int64_t* offset);
/* The offset of the next message a poll hands out from the partition. */
VORN_EXPORT int32_t streams_consumer_position(streams_consumer_t consumer,
                                              streams_topic_partition_t partition, int64_t* offset);
/* For each partition, the first offset whose message is no older than timestamps[i] (input), its
 * time when `out_timestamps` is given, and the partition's error. Returns the first error. */
VORN_EXPORT int32_t streams_consumer_get_offsets_for_times(
    streams_consumer_t consumer, streams_topic_partition_t* partitions, uint32_t count,
    int32_t timeout_ms, int64_t* timestamps, int64_t* out_offsets, int64_t* out_timestamps,
    int32_t* out_errors);

/* Waits up to `timeout_ms` for a message and hands out at most one record: `*count` is 0 or 1. The
 * array of records is the caller's, freed with free; each record is given back with
 * streams_consumer_record_destroy. A record holds one message, or no
 * message and the error its partition met (which later polls report again). Returns EINTR after
 * streams_consumer_wakeup. */
VORN_EXPORT int32_t streams_consumer_poll(streams_consumer_t consumer, uint64_t timeout_ms,
                                          streams_consumer_record_t** records, int32_t* count);
/* The record's partition, which stays the consumer's. */
VORN_EXPORT int32_t streams_consumer_record_get_topic_partition(
    const streams_consumer_record_t record, streams_topic_partition_t* partition);
VORN_EXPORT int32_t
streams_consumer_record_get_message_count(const streams_consumer_record_t record, int32_t* count);
VORN_EXPORT int32_t streams_consumer_record_get_error(const streams_consumer_record_t record,
                                                      int32_t* err);
/* Gives the record back; what was read from it is no longer valid. */
VORN_EXPORT int32_t streams_consumer_record_destroy(streams_consumer_record_t record);

/* Of message `index` of a record: pointers into the record, valid until it is destroyed. A key or
 * value of length 0 is NULL. */
VORN_EXPORT int32_t streams_msg_get_key(const streams_consumer_record_t record, uint32_t index,
                                        const void** key, uint32_t* key_size);
VORN_EXPORT int32_t streams_msg_get_value(const streams_consumer_record_t record, uint32_t index,
                                          const void** value, uint32_t* value_size);
VORN_EXPORT int32_t streams_msg_get_offset(const streams_consumer_record_t record, uint32_t index,
                                           int64_t* offset);
/* The time in milliseconds and, with `type` given, its kind: 2 made by the producer, 3 stored by
 * the server. */
VORN_EXPORT int32_t streams_msg_get_timestamp(const streams_consumer_record_t record,
                                              uint32_t index, int64_t* timestamp, int32_t* type);
/* Always NULL: polls through this interface keep no producer names. */
VORN_EXPORT int32_t streams_msg_get_producer(const streams_consumer_record_t record, uint32_t index,
                                             const char** producer);

/* The partition count of the topic `full_name`. */
VORN_EXPORT int32_t streams_consumer_get_num_partitions(streams_consumer_t consumer,
                                                        const char* full_name,
                                                        int32_t* num_partitions);
/* The topics of the stream (NULL: "streams.consumer.default.stream") and their partition counts:
 * new arrays and texts, each freed with free. */
VORN_EXPORT int32_t streams_consumer_list_topics(streams_consumer_t consumer, const char* stream,
                                                 char*** topics, int32_t** num_partitions,
                                                 int32_t* num_topics);
/* The consumer groups of the stream (NULL: the default stream), or only `group_id`: one entry per
 * topic and group, with the group's consumers and the partitions of each. Reads for at most
 * `timeout_ms`. The list is given back with streams_assign_info_destroy_all, also when the call
 * fails: it then holds the entries read before the failure. */
VORN_EXPORT int32_t streams_consumer_list_groups(streams_consumer_t consumer, const char* stream,
                                                 const char* group_id, int32_t timeout_ms,
                                                 uint32_t* num_groups, uint32_t* num_entries,
                                                 streams_assign_info_t* list);

/* Of entry `index` of a listing: texts owned by the entry. An index outside the list gives
 * EINVAL. */
VORN_EXPORT int32_t streams_assign_info_get_stream(const streams_assign_info_t list, int32_t index,
                                                   const char** stream, uint32_t* length);
VORN_EXPORT int32_t streams_assign_info_get_topic(const streams_assign_info_t list, int32_t index,
                                                  const char** topic, uint32_t* length);
VORN_EXPORT int32_t streams_assign_info_get_groupid(const streams_assign_info_t list, int32_t index,
                                                    const char** group, uint32_t* length);
/* 0, or 5 (EIO) when the entry's assignment could not be read. */
VORN_EXPORT int32_t streams_assign_info_get_error(const streams_assign_info_t list, int32_t index,
                                                  int32_t* err);
VORN_EXPORT int32_t streams_assign_info_get_num_consumers(const streams_assign_info_t list,
                                                          int32_t index, int32_t* num_consumers);
/* The entry's own array of consumer ids (client ids). */
VORN_EXPORT int32_t streams_assign_info_list_consumers(const streams_assign_info_t list,
                                                       int32_t index, const char*** consumers,
                                                       int32_t* num_consumers);
/* The partitions of consumer `consumer` of the entry: a new array, freed with free. */
VORN_EXPORT int32_t streams_assign_info_get_assignment(const streams_assign_info_t list,
                                                       int32_t index, int32_t consumer,
                                                       int32_t** partitions, int32_t* count);
/* Frees one entry; the others keep their index. */
VORN_EXPORT int32_t streams_assign_info_destroy(streams_assign_info_t list, int32_t index);
VORN_EXPORT int32_t streams_assign_info_destroy_all(streams_assign_info_t list);

#ifdef __cplusplus
}
#endif

#endif /* VORN_STREAMS_H */
