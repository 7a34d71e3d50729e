/* A C program of the table interface that links the shared library alone: four threads send
 * 100,000 bufferable puts, and two flushes, a get, a scan and the client's destroy must each
 * answer after what was sent before them. Sends that find the queue full are told so with ENOBUFS
 * through their call-back. Exits 0 when every call-back came once and in order. */
#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <vorn/table.h>

enum { kThreads = 4, kPerThread = 25000, kPuts = kThreads * kPerThread };

static const char kTable[] = "/puts";
static const byte_t kFamily[] = "cf";
static const byte_t kValue[100] = {1};
/* "k%07d" gives eight characters here, so a key and its terminator take 9 of the 16 bytes. A row's
   address also serves as the call-back's extra pointer, from which on_put finds the put's number. */
static char keys[kPuts][16];
static int calls[kPuts];
static int failures;
static int putsDone;
static int storedKey = -1; /* One whose put was stored. */
static int firstFlushed;
static int secondFlushed;
static int getDone;
static int scannerClosed;
static int clientGone;
static pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
static hb_client_t client;

static void fail(const char* what) {
  fprintf(stderr, "FAIL: %s\n", what);
  ++failures;
}

/* Counts an event up under the mutex and wakes the waiters. The caller must not hold the mutex,
   which is not recursive, so the flush call-backs unlock before they call this. */
static void note(int* what) {
  pthread_mutex_lock(&mutex);
  ++*what;
  pthread_cond_broadcast(&changed);
  pthread_mutex_unlock(&mutex);
}

/* Returns at once if the event has already happened, so a call-back that runs before main waits is
   not lost. It waits for the first count only; the loop covers spurious wake-ups. */
static void await(const int* what) {
  pthread_mutex_lock(&mutex);
  while (*what == 0) pthread_cond_wait(&changed, &mutex);
  pthread_mutex_unlock(&mutex);
}

/* Destroys the put and its result whatever the status was. A put told ENOBUFS is counted like a
   stored one, so putsDone still reaches kPuts. */
static void on_put(int32_t status, hb_client_t c, hb_mutation_t put, hb_result_t result,
                   void* extra) {
  (void)c;
  /* A send finds the queue full now and then: it is told so at once, and sends nothing. */
  if (status != 0 && status != ENOBUFS) {
    fprintf(stderr, "status %d: ", status);
    fail("a put failed");
  }
  if (result != NULL) hb_result_destroy(result);
  hb_mutation_destroy(put);
  pthread_mutex_lock(&mutex);
  /* extra points at a row of keys, so the difference in rows of 16 bytes is the put's index:
     keys[3] lies 48 bytes in and gives 3. */
  ++calls[(char(*)[16])extra - keys];
  /* Only a status of 0 qualifies, since the get at the end must find this row and a put told
     ENOBUFS sent nothing. */
  if (status == 0) storedKey = (int)((char(*)[16])extra - keys);
  ++putsDone;
  pthread_mutex_unlock(&mutex);
}

/* Thread 2 fills rows 50000 to 74999; the ranges do not overlap, so writing keys needs no lock. */
static void* send_puts(void* arg) {
  const int first = *(const int*)arg * kPerThread;
  int i;
  for (i = first; i < first + kPerThread; ++i) {
    hb_put_t put = NULL;
    snprintf(keys[i], sizeof keys[i], "k%07d", i);
    hb_put_create((const byte_t*)keys[i], strlen(keys[i]), &put);
    hb_mutation_set_table(put, kTable, strlen(kTable));
    hb_put_add_column(put, kFamily, 2, (const byte_t*)"q", 1, kValue, sizeof kValue);
    if (hb_mutation_send(client, put, on_put, keys[i]) != 0) fail("a send was refused");
  }
  return NULL;
}

static void on_first_flush(int32_t status, hb_client_t c, void* extra) {
  (void)c;
  (void)extra;
  pthread_mutex_lock(&mutex);
  if (status != 0 || putsDone != kPuts) fail("the flush answered before its puts");
  pthread_mutex_unlock(&mutex);
  note(&firstFlushed);
}

static void on_second_flush(int32_t status, hb_client_t c, void* extra) {
  (void)c;
  (void)extra;
  pthread_mutex_lock(&mutex);
  if (status != 0 || firstFlushed != 1) fail("the second flush answered before the first");
  pthread_mutex_unlock(&mutex);
  note(&secondFlushed);
}

/* One cell is expected because a put adds one column. The get itself is not destroyed here: main
   does that once the client is gone. */
static void on_get(int32_t status, hb_client_t c, hb_get_t get, hb_result_t result, void* extra) {
  size_t count = 0;
  (void)c;
  (void)get;
  (void)extra;
  if (status != 0 || result == NULL || hb_result_get_cell_count(result, &count) != 0 ||
      count != 1) {
    fail("the get did not find its row");
  }
  if (result != NULL) hb_result_destroy(result);
  note(&getDone);
}

static void on_scanner_closed(int32_t status, hb_scanner_t scanner, void* extra) {
  (void)scanner;
  (void)extra;
  if (status != 0) fail("the scanner did not close");
  note(&scannerClosed);
}

static void on_batch(int32_t status, hb_scanner_t scanner, hb_result_t* results, size_t count,
                     void* extra) {
  size_t i;
  (void)extra;
  if (status != 0 || count == 0) fail("the scan found no rows");
  for (i = 0; i < count; ++i) hb_result_destroy(results[i]);
  /* The scan ends after its first batch. The close starts from this call-back, by which time main
     may already have asked for the client's destroy. */
  hb_scanner_destroy(scanner, on_scanner_closed, NULL);
}

static void on_client_gone(int32_t status, hb_client_t c, void* extra) {
  (void)c;
  (void)extra;
  pthread_mutex_lock(&mutex);
  if (status != 0 || getDone != 1 || scannerClosed != 1) {
    fail("the client's destroy answered before its get and its scanner");
  }
  pthread_mutex_unlock(&mutex);
  note(&clientGone);
}

static void on_admin_gone(int32_t status, hb_admin_t admin, void* extra) {
  (void)status;
  (void)admin;
  note(extra);
}

int main(void) {
  hb_connection_t connection = NULL;
  hb_admin_t admin = NULL;
  hb_columndesc family = NULL;
  hb_get_t get = NULL;
  hb_scanner_t scanner = NULL;
  pthread_t threads[kThreads];
  int ids[kThreads];
  int adminGone = 0;
  int i;

  if (hb_connection_create(NULL, NULL, &connection) != 0) return 1;
  if (hb_admin_create(connection, &admin) != 0) return 1;
  hb_coldesc_create(kFamily, 2, &family);
  if (hb_admin_table_create(admin, NULL, kTable, &family, 1) != 0) return 1;
  hb_coldesc_destroy(family);
  hb_admin_destroy(admin, on_admin_gone, &adminGone);
  await(&adminGone);
  if (hb_client_create(connection, &client) != 0) return 1;

  for (i = 0; i < kThreads; ++i) {
    /* A slot per thread: the address of i would show a later value to a thread that starts late. */
    ids[i] = i;
    pthread_create(&threads[i], NULL, send_puts, &ids[i]);
  }
  /* Joining first puts the 100,000 sends ahead of both flushes. */
  for (i = 0; i < kThreads; ++i) pthread_join(threads[i], NULL);
  hb_client_flush(client, on_first_flush, NULL);
  hb_client_flush(client, on_second_flush, NULL);
  /* The first flush is not awaited: on_second_flush checks that it came before. */
  await(&secondFlushed);
  for (i = 0; i < kPuts; ++i) {
    if (calls[i] != 1) {
      fail("a put did not call back exactly once");
      break;
    }
  }

  if (storedKey < 0) fail("no put was stored");
  /* Leaving here also keeps a storedKey of -1 from being used as an index below. */
  if (failures != 0) return 1;
  hb_get_create((const byte_t*)keys[storedKey], strlen(keys[storedKey]), &get);
  hb_get_set_table(get, kTable, strlen(kTable));
  hb_get_send(client, get, on_get, NULL);
  hb_scanner_create(client, &scanner);
  hb_scanner_set_table(scanner, kTable, strlen(kTable));
  hb_scanner_next(scanner, on_batch, NULL);
  /* Sent without waiting for the get or the scan, which is what puts the order checked by
     on_client_gone to the test. */
  hb_client_destroy(client, on_client_gone, NULL);
  await(&clientGone);
  hb_get_destroy(get);
  hb_connection_destroy(connection);
  if (failures == 0) puts("ok: 100000 puts, two flushes, a get and a scan answered in order");
  return failures == 0 ? 0 : 1;
}
