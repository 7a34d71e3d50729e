/* A tour of the C interface: make a directory, write a file, list it, read it back, rename, delete.
 *
 *   cc files.c $(pkg-config --cflags --libs vorn) -o files && ./files
 */
#include <hdfs.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char kText[] = "Hello from the Vorn client.\n";

static void check(int ok, const char* what) {
  if (ok) return;
  perror(what);
  exit(EXIT_FAILURE);
}

static void write_file(hdfsFS fs, const char* path) {
  hdfsFile file = hdfsOpenFile(fs, path, O_WRONLY, 0, 0, 0);
  check(file != NULL, "open for writing");
  tSize written = hdfsWrite(fs, file, kText, (tSize)strlen(kText));
  check(written >= 0, "write");

  /* Writes are buffered: only the close tells that they have all been stored. */
  check(hdfsCloseFile(fs, file) == 0, "close");
  printf("wrote %d bytes to %s\n", written, path);
}

static void list(hdfsFS fs, const char* path) {
  int count = 0;
  hdfsFileInfo* entries = hdfsListDirectory(fs, path, &count);
  check(entries != NULL, "list");
  printf("listing %s:\n", path);
  for (int i = 0; i < count; ++i) {
    printf("  %c %04o %5lld  %s\n", entries[i].mKind, entries[i].mPermissions,
           (long long)entries[i].mSize, entries[i].mName);
  }
  if (count > 0) hdfsFreeFileInfo(entries, count);
}

static void read_back(hdfsFS fs, const char* path) {
  char text[256] = {0};
  hdfsFile file = hdfsOpenFile(fs, path, O_RDONLY, 0, 0, 0);
  check(file != NULL, "open for reading");
  check(hdfsRead(fs, file, text, sizeof text - 1) >= 0, "read");
  check(hdfsCloseFile(fs, file) == 0, "close");

  if (strcmp(text, kText) != 0) {
    fprintf(stderr, "%s does not hold what was written\n", path);
    exit(EXIT_FAILURE);
  }
  printf("read back the same: %s", text);
}

int main(void) {
  hdfsFS fs = hdfsConnect("default", 0);
  check(fs != NULL, "connect");
  puts("connected to the default cluster");

  /* The tour ends by deleting this directory, so it must be its own. */
  if (hdfsExists(fs, "/vorn-tour") == 0) {
    fputs("/vorn-tour exists already\n", stderr);
    return EXIT_FAILURE;
  }
  check(hdfsCreateDirectory(fs, "/vorn-tour") == 0, "make directory");
  puts("made /vorn-tour");

  write_file(fs, "/vorn-tour/draft.txt");
  list(fs, "/vorn-tour");
  read_back(fs, "/vorn-tour/draft.txt");

  check(hdfsRename(fs, "/vorn-tour/draft.txt", "/vorn-tour/final.txt") == 0, "rename");
  puts("renamed draft.txt to final.txt");
  list(fs, "/vorn-tour");

  check(hdfsDelete(fs, "/vorn-tour", /*recursive=*/1) == 0, "delete");
  puts("deleted /vorn-tour");

  check(hdfsDisconnect(fs) == 0, "disconnect");
  return EXIT_SUCCESS;
}
