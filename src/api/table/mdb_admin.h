/*
 * Declares the exported C functions that administer tables and that describe, change and list
 * their replicas. An admin handle is made from a connection and then passed to the administration
 * calls. A replication descriptor is filled in by its setters and handed to the calls that add,
 * set up or edit a replica, while the remaining replica calls name tables by string. With C
 * linkage the parameter types are not part of a symbol, so the linker does not notice when a
 * definition and its callers disagree; both must take them from here.
 */
#pragma once

// The mdb_ functions of table administration and replication behind the hb_ forwarders.

#include "vorn/table.h"

extern "C" {

// Table administration.
VORN_EXPORT int32_t mdb_admin_create(hb_connection_t connection, hb_admin_t* admin);
// The extra pointer is a plain void*, so the caller and its call-back must agree on what it points
// to.
VORN_EXPORT int32_t mdb_admin_destroy(hb_admin_t admin, hb_admin_disconnection_cb callback,
                                      void* extra);
// There is no out parameter and no call-back, so the answer can only come through the returned
// value. The same holds for the enabled check below.
VORN_EXPORT int32_t mdb_admin_table_exists(hb_admin_t admin, const char* name_space,
                                           const char* table);
VORN_EXPORT int32_t mdb_admin_table_enabled(hb_admin_t admin, const char* name_space,
                                            const char* table);
// An array parameter is just a pointer, so num_families is the only word on how many families
// there are and must not exceed the array's length.
VORN_EXPORT int32_t mdb_admin_table_create(hb_admin_t admin, const char* name_space,
                                           const char* table, hb_columndesc families[],
                                           size_t num_families);
// Takes a single family and no count, so several families need one call each.
VORN_EXPORT int32_t mdb_admin_table_add_column_family(hb_admin_t admin, const char* name_space,
                                                      const char* table, hb_columndesc family);
VORN_EXPORT int32_t mdb_admin_table_modify_column_family(hb_admin_t admin, const char* name_space,
                                                         const char* table, hb_columndesc family);
VORN_EXPORT int32_t mdb_admin_table_disable(hb_admin_t admin, const char* name_space,
                                            const char* table);
VORN_EXPORT int32_t mdb_admin_table_enable(hb_admin_t admin, const char* name_space,
                                           const char* table);
VORN_EXPORT int32_t mdb_admin_table_delete(hb_admin_t admin, const char* name_space,
                                           const char* table);

// Replication descriptors and their statistics.
VORN_EXPORT int32_t mdb_create_repl(hb_repl_t* repl);
// The spelling is part of the exported C symbol: changing it would break callers that link to it
// by this name.
VORN_EXPORT int32_t mdb_repl_destory_config(hb_repl_t repl);
// This setter and the two after it have the same signature, so a mix-up of source, destination and
// new replica compiles without complaint.
VORN_EXPORT int32_t mdb_repl_set_src(hb_repl_t repl, const char* table);
VORN_EXPORT int32_t mdb_repl_set_dst(hb_repl_t repl, const char* table);
VORN_EXPORT int32_t mdb_repl_set_new_replica(hb_repl_t repl, const char* table);
VORN_EXPORT int32_t mdb_repl_set_sync(hb_repl_t repl, int32_t synchronous);
VORN_EXPORT int32_t mdb_repl_set_pause(hb_repl_t repl, int32_t paused);
VORN_EXPORT int32_t mdb_repl_set_throttle(hb_repl_t repl, int32_t throttled);
VORN_EXPORT int32_t mdb_repl_set_encrypt(hb_repl_t repl, int32_t encrypted);
VORN_EXPORT int32_t mdb_repl_set_cmprs(hb_repl_t repl, int32_t compression);
VORN_EXPORT int32_t mdb_repl_set_mmaster(hb_repl_t repl, int32_t multimaster);
VORN_EXPORT int32_t mdb_repl_desc_set_use_existing_replica(hb_repl_t repl, int32_t use_existing);
// The column comes as a pointer and a length, unlike the table names above, which come as a
// pointer alone and so depend on their terminator.
VORN_EXPORT int32_t mdb_repl_add_col(hb_repl_t repl, const char* column, size_t length);
VORN_EXPORT int32_t mdb_repl_remove_col(hb_repl_t repl, const char* column, size_t length);
VORN_EXPORT int32_t mdb_repl_clear_col(hb_repl_t repl);
VORN_EXPORT int32_t mdb_repl_get_table(hb_repl_t repl, const char** table);
VORN_EXPORT int32_t mdb_repl_desc_get_replication_state(hb_repl_t repl, int32_t* state);
// Pause, throttle, encryption and synchronous are set as int32_t but read back into a bool, while
// compression is read back as int32_t, so the out variable's type has to be chosen for each
// getter.
VORN_EXPORT int32_t mdb_repl_get_pause(hb_repl_t repl, bool* paused);
VORN_EXPORT int32_t mdb_repl_get_compress(hb_repl_t repl, int32_t* compression);
VORN_EXPORT int32_t mdb_repl_get_throttle(hb_repl_t repl, bool* throttled);
VORN_EXPORT int32_t mdb_repl_desc_get_isencrpted(hb_repl_t repl, bool* encrypted);
VORN_EXPORT int32_t mdb_repl_desc_get_issynchronous(hb_repl_t repl, bool* synchronous);
// Gives an array and its count. Its elements are what the family and qualifier getters below take,
// one column at a time.
VORN_EXPORT int32_t mdb_repl_get_columns(hb_repl_t repl, hb_repl_column_t** columns, size_t* count);
VORN_EXPORT int32_t mdb_repl_desc_get_family(hb_repl_column_t column, const char** family,
                                             size_t* length);
VORN_EXPORT int32_t mdb_repl_desc_get_qualifier(hb_repl_column_t column, const char** qualifier,
                                                size_t* length);
// Takes the replication descriptor, not the statistics handle that the getters further down take.
VORN_EXPORT int32_t mdb_repl_stats_get_uuid(hb_repl_t repl, const char** uuid);
VORN_EXPORT int32_t mdb_repl_list_next_desc(hb_repl_list_t list, hb_repl_t* repl);
// The statistics handle for the getters that follow comes from here, so this call has to go first.
VORN_EXPORT int32_t mdb_repl_get_stats(hb_repl_t repl, hb_repl_stats_t* stats);
VORN_EXPORT int32_t mdb_repl_stats_get_isuptodate(hb_repl_stats_t stats, bool* up_to_date);
VORN_EXPORT int32_t mdb_repl_stats_get_minpendingts(hb_repl_stats_t stats, uint64_t* time);
VORN_EXPORT int32_t mdb_repl_stats_get_maxpendingts(hb_repl_stats_t stats, uint64_t* time);
VORN_EXPORT int32_t mdb_repl_stats_get_bucketspending(hb_repl_stats_t stats, uint64_t* buckets);
VORN_EXPORT int32_t mdb_repl_stats_get_bytespending(hb_repl_stats_t stats, uint64_t* bytes);
VORN_EXPORT int32_t mdb_repl_stats_get_putspending(hb_repl_stats_t stats, uint64_t* puts);
VORN_EXPORT int32_t mdb_repl_stats_get_copy_percentage(hb_repl_stats_t stats, uint8_t* percentage);
VORN_EXPORT int32_t mdb_repl_stats_get_error_code(hb_repl_stats_t stats, int32_t* error);

// Replication administration.
VORN_EXPORT int32_t mdb_admin_repl_add_replica(hb_admin_t admin, hb_repl_t repl,
                                               hb_repl_desc_cb callback, void* extra);
VORN_EXPORT int32_t mdb_admin_repl_auto_setup(hb_admin_t admin, hb_repl_t repl,
                                              hb_repl_desc_cb callback, void* extra);
VORN_EXPORT int32_t mdb_admin_repl_edit_replica(hb_admin_t admin, hb_repl_t repl,
                                                hb_repl_desc_cb callback, void* extra);
// From here on the tables are given as strings instead of a descriptor, and the call-back type
// changes to match. Source and replica have the same type, so swapping them compiles.
VORN_EXPORT int32_t mdb_admin_repl_add_upstream(hb_admin_t admin, const char* source,
                                                const char* replica, hb_repl_path_cb callback,
                                                void* extra);
VORN_EXPORT int32_t mdb_admin_repl_remove_replica(hb_admin_t admin, const char* source,
                                                  const char* replica, hb_repl_path_cb callback,
                                                  void* extra);
VORN_EXPORT int32_t mdb_admin_repl_remove_upstream(hb_admin_t admin, const char* source,
                                                   const char* replica, hb_repl_path_cb callback,
                                                   void* extra);
VORN_EXPORT int32_t mdb_admin_repl_pause_replica(hb_admin_t admin, const char* source,
                                                 const char* replica, hb_repl_path_cb callback,
                                                 void* extra);
VORN_EXPORT int32_t mdb_admin_repl_resume_replica(hb_admin_t admin, const char* source,
                                                  const char* replica, hb_repl_path_cb callback,
                                                  void* extra);
// Only this list has a refresh switch, and the two lists have call-backs of different types, so
// one call-back cannot serve both without an adapter.
VORN_EXPORT int32_t mdb_admin_repl_list_replica(hb_admin_t admin, const char* table,
                                                int32_t refresh_now,
                                                hb_repl_list_replica_cb callback, void* extra);
VORN_EXPORT int32_t mdb_admin_repl_list_upstream(hb_admin_t admin, const char* table,
                                                 hb_repl_list_upstream_cb callback, void* extra);

}  // extern "C"
