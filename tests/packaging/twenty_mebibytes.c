/* A C program linked against libVornClient.so alone, run under vorn-standin: it writes 20 MiB in
 * odd pieces with a block size of 1 MiB and reads them back by hdfsRead and by hdfsPread. */
#include <errno.h>
#include <hdfs.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define kBlock 1048576
#define kSize (20 * kBlock)

static int failures = 0;

/* Records a failure and lets the run go on; failures decides the exit status in main. */
static void expect(int ok, const char* what) {
  if (ok) return;
  fprintf(stderr, "FAILED: %s (errno %d)\n", what, errno);
  ++failures;
}

/* Bits 13 to 20 of the product make the byte, so the pattern repeats after 2 MiB, and bytes 1 MiB
   apart differ in their top bit: a block read in place of its neighbour is noticed. */
static char byte_at(long long offset) { return (char)((offset * 2654435761u) >> 13); }

static const char* const kPath = "/twenty/mebibytes";

/* Each of these gives 0, or 1 after a failure that ends the run. */

static int write_in_odd_pieces(hdfsFS fs, const char* data) {
  hdfsFile out = hdfsOpenFile(fs, kPath, O_WRONLY, 0, 0, kBlock);
  if (out == NULL) return perror("open for writing"), 1;
  /* Pieces run 7, 21, 63 and so on, below 200003. Neither 7 nor 3 shares a factor with 200003, so
     a piece is never 0 and the loop moves on. */
  for (long long at = 0, piece = 7; at < kSize; at += piece, piece = piece * 3 % 200003) {
    const tSize length = (tSize)(piece < kSize - at ? piece : kSize - at);
    if (hdfsWrite(fs, out, data + at, length) != length) return perror("write"), 1;
  }
  expect(hdfsCloseFile(fs, out) == 0, "close after writing");
  return 0;
}

static int check_info(hdfsFS fs) {
  hdfsFileInfo* info = hdfsGetPathInfo(fs, kPath);
  if (info == NULL) return perror("path info"), 1;
  expect(info->mKind == kObjectKindFile, "kind 'F'");
  expect(info->mSize == kSize, "size");
  expect(info->mBlockSize == kBlock, "block size");
  expect(info->mPermissions == 0755, "mode 0755");
  hdfsFreeFileInfo(info, 1);
  return 0;
}

static int read_back(hdfsFS fs, const char* data, char* back) {
  hdfsFile in = hdfsOpenFile(fs, kPath, O_RDONLY, 0, 0, 0);
  if (in == NULL) return perror("open for reading"), 1;
  long long at = 0;
  for (long long piece = 5; at < kSize; piece = piece * 7 % 300007) {
    const tSize got = hdfsRead(fs, in, back + at, (tSize)piece);
    /* A short read is fine, as at advances by what came. An end or an error before kSize leaves
       the loop and fails the check below. */
    if (got <= 0) break;
    at += got;
  }
  expect(at == kSize && memcmp(back, data, kSize) == 0, "the same bytes by hdfsRead");

  /* Starts just before and at 64 KiB, on the last byte of the first block, 70000 bytes before the
     end of the fifth, and 100 bytes before the end of the file, where 100 bytes are expected
     instead of 200000. */
  const tOffset offsets[] = {65536 - 3, 65536, kBlock - 1, 5 * kBlock - 70000, kSize - 100};
  for (size_t i = 0; i < sizeof offsets / sizeof *offsets; ++i) {
    /* Cleared so that bytes left from hdfsRead or an earlier round cannot pass for this read's. */
    memset(back, 0, 200000);
    const tSize got = hdfsPread(fs, in, offsets[i], back, 200000);
    const tSize expected = kSize - offsets[i] < 200000 ? (tSize)(kSize - offsets[i]) : 200000;
    /* The length is compared first, so a got of -1 does not reach memcmp as a huge size. */
    expect(got == expected && memcmp(back, data + offsets[i], (size_t)got) == 0,
           "the same bytes by hdfsPread");
  }
  expect(hdfsCloseFile(fs, in) == 0, "close after reading");
  return 0;
}

/* Must follow read_back, since its second open empties the file. */
static void open_again(hdfsFS fs) {
  hdfsFile append = hdfsOpenFile(fs, kPath, O_WRONLY | O_APPEND, 0, 0, 0);
  expect(append != NULL && hdfsTell(fs, append) == kSize, "an appending open starts at the end");
  if (append != NULL) hdfsCloseFile(fs, append);

  hdfsFile truncating = hdfsOpenFile(fs, kPath, O_WRONLY, 0, 0, 0);
  expect(truncating != NULL, "open for writing again");
  if (truncating != NULL) hdfsCloseFile(fs, truncating);
  hdfsFileInfo* info = hdfsGetPathInfo(fs, kPath);
  expect(info != NULL && info->mSize == 0, "a writing open without O_APPEND truncates");
  if (info != NULL) hdfsFreeFileInfo(info, 1);

  /* An EINVAL left from an earlier call would otherwise satisfy the check. */
  errno = 0;
  expect(hdfsOpenFile(fs, "/twenty/odd", O_WRONLY, 0, 0, 65535) == NULL && errno == EINVAL,
         "a block size of 65535 is EINVAL");
}

int main(void) {
  char* data = malloc(kSize);
  char* back = malloc(kSize);
  if (data == NULL || back == NULL) return 1;
  for (long long i = 0; i < kSize; ++i) data[i] = byte_at(i);

  hdfsFS fs = hdfsConnect("default", 0);
  if (fs == NULL) return perror("connect"), 1;
  if (write_in_odd_pieces(fs, data) != 0 || check_info(fs) != 0 || read_back(fs, data, back) != 0) {
    return 1;
  }
  open_again(fs);

  expect(hdfsDelete(fs, "/twenty", 1) == 0, "delete");
  expect(hdfsDisconnect(fs) == 0, "disconnect");
  free(data);
  free(back);
  if (failures == 0) puts("20 MiB written and read back");
  return failures == 0 ? 0 : 1;
}
