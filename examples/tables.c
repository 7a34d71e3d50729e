/* Connects to the default cluster, creates a table with one column family, puts a row, reads it
 * back with a get and a scan, deletes the table and disconnects. Every operation answers through a
 * call-back on the library's threads; this program waits for each one in turn. */
#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <vorn/table.h>

static const char kTable[] = "/tables-example";
static const byte_t kFamily[] = "cf";
static const byte_t kRow[] = "row1";
static const byte_t kColumn[] = "greeting";
static const byte_t kValue[] = "hello";

/* One call-back awaited by the main thread. */
struct waiter {
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  int done;
  int status;
  hb_result_t result;
  size_t rows;
};

static void waiter_init(struct waiter* w) {
  pthread_mutex_init(&w->mutex, NULL);
  pthread_cond_init(&w->cond, NULL);
  w->done = 0;
  w->status = 0;
  w->result = NULL;
  w->rows = 0;
}

static void waiter_signal(struct waiter* w, int status) {
  pthread_mutex_lock(&w->mutex);
  w->status = status;
  w->done = 1;
  pthread_cond_signal(&w->cond);
  pthread_mutex_unlock(&w->mutex);
}

static int waiter_wait(struct waiter* w) {
  pthread_mutex_lock(&w->mutex);
  while (!w->done) pthread_cond_wait(&w->cond, &w->mutex);
  w->done = 0;
  pthread_mutex_unlock(&w->mutex);
  return w->status;
}

static void on_mutation(int32_t status, hb_client_t client, hb_mutation_t mutation,
                        hb_result_t result, void* extra) {
  (void)client;
  (void)mutation;
  if (result != NULL) hb_result_destroy(result);
  waiter_signal(extra, status);
}

static void on_get(int32_t status, hb_client_t client, hb_get_t get, hb_result_t result,
                   void* extra) {
  (void)client;
  (void)get;
  ((struct waiter*)extra)->result = result;
  waiter_signal(extra, status);
}

static void on_batch(int32_t status, hb_scanner_t scanner, hb_result_t* results, size_t count,
                     void* extra) {
  struct waiter* w = extra;
  size_t i;
  for (i = 0; i < count; ++i) {
    const byte_t* key = NULL;
    size_t key_len = 0;
    hb_result_get_key(results[i], &key, &key_len);
    printf("scanned row %.*s\n", (int)key_len, (const char*)key);
    hb_result_destroy(results[i]);
  }
  w->rows += count;
  if (status == 0 && count > 0) {
    hb_scanner_next(scanner, on_batch, extra); /* Until the empty batch. */
    return;
  }
  waiter_signal(w, status);
}

static void on_scanner_closed(int32_t status, hb_scanner_t scanner, void* extra) {
  (void)scanner;
  waiter_signal(extra, status);
}

static void on_client_gone(int32_t status, hb_client_t client, void* extra) {
  (void)client;
  waiter_signal(extra, status);
}

static void on_admin_gone(int32_t status, hb_admin_t admin, void* extra) {
  (void)admin;
  waiter_signal(extra, status);
}

static int fail(const char* what, int status) {
  fprintf(stderr, "%s: %s (%d)\n", what, strerror(status), status);
  return 1;
}

int main(void) {
  struct waiter w;
  hb_connection_t connection = NULL;
  hb_admin_t admin = NULL;
  hb_client_t client = NULL;
  hb_columndesc family = NULL;
  hb_put_t put = NULL;
  hb_get_t get = NULL;
  hb_scanner_t scanner = NULL;
  const hb_cell_t* cell = NULL;
  int status;

  waiter_init(&w);
  if ((status = hb_connection_create(NULL, NULL, &connection)) != 0) {
    return fail("connect", status);
  }
  if ((status = hb_admin_create(connection, &admin)) != 0) return fail("admin", status);
  hb_coldesc_create(kFamily, sizeof kFamily - 1, &family);
  if ((status = hb_admin_table_create(admin, NULL, kTable, &family, 1)) != 0) {
    return fail("create the table", status);
  }
  hb_coldesc_destroy(family);
  if ((status = hb_client_create(connection, &client)) != 0) return fail("client", status);

  /* A put that is sent at once rather than buffered. */
  hb_put_create(kRow, sizeof kRow - 1, &put);
  hb_mutation_set_table(put, kTable, strlen(kTable));
  hb_mutation_set_bufferable(put, false);
  hb_put_add_column(put, kFamily, sizeof kFamily - 1, kColumn, sizeof kColumn - 1, kValue,
                    sizeof kValue - 1);
  hb_mutation_send(client, put, on_mutation, &w);
  if ((status = waiter_wait(&w)) != 0) return fail("put", status);
  hb_mutation_destroy(put);

  hb_get_create(kRow, sizeof kRow - 1, &get);
  hb_get_set_table(get, kTable, strlen(kTable));
  hb_get_send(client, get, on_get, &w);
  if ((status = waiter_wait(&w)) != 0) return fail("get", status);
  hb_get_destroy(get);
  if ((status = hb_result_get_cell(w.result, kFamily, sizeof kFamily - 1, kColumn,
                                   sizeof kColumn - 1, &cell)) != 0) {
    return fail("read the cell", status);
  }
  printf("got %.*s:%.*s = %.*s\n", (int)cell->family_len, (const char*)cell->family,
         (int)cell->qualifier_len, (const char*)cell->qualifier, (int)cell->value_len,
         (const char*)cell->value);
  hb_result_destroy(w.result);

  hb_scanner_create(client, &scanner);
  hb_scanner_set_table(scanner, kTable, strlen(kTable));
  hb_scanner_next(scanner, on_batch, &w);
  if ((status = waiter_wait(&w)) != 0) return fail("scan", status);
  hb_scanner_destroy(scanner, on_scanner_closed, &w);
  waiter_wait(&w);
  if (w.rows != 1) return fail("scan a row", EIO);

  hb_client_destroy(client, on_client_gone, &w);
  waiter_wait(&w);
  if ((status = hb_admin_table_delete(admin, NULL, kTable)) != 0) {
    return fail("delete the table", status);
  }
  hb_admin_destroy(admin, on_admin_gone, &w);
  waiter_wait(&w);
  hb_connection_destroy(connection);
  puts("done");
  return 0;
}
