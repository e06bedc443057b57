/* The I/O floor for the end-to-end benchmark: the program a C programmer would
 * write to make the tool's system calls and nothing more. It opens both files,
 * learns the size by seeking to the end and asking for the position, reserves
 * the output's blocks as the tool does (fallocate, keeping the length), then
 * reads up to 1 MiB and writes half of it per pass, asking for the read position
 * each pass as the tool does, from buffers placed as the tool places them. It
 * packs nothing and prints nothing, but writes its output buffer each pass, as
 * packing does, so that it touches the pages the tool touches.
 *
 * Built twice: linked statically as the tool is (the fair floor), and linked
 * dynamically, which adds the dynamic loader's start-up to every run.
 *
 * Usage: bitrell_io_floor [--no-reserve] <input file> <output file>
 * (--no-reserve: no fallocate, to measure what the reservation is worth) */

#define _GNU_SOURCE /* madvise's MADV_HUGEPAGE, fallocate */
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

enum { chunk_bytes = 1048576, block_bytes = chunk_bytes + chunk_bytes / 2 };

int main(int argc, char** argv) {
  int reserve = 1;
  if (argc > 1 && strcmp(argv[1], "--no-reserve") == 0) {
    reserve = 0;
    ++argv;
    --argc;
  }
  if (argc < 3) {
    return 1;
  }
  const int in = open(argv[1], O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    return 1;
  }
  const int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out < 0) {
    return 1;
  }
  (void)lseek(in, 0, SEEK_END);
  const off_t size = lseek(in, 0, SEEK_CUR);
  if (size < 0 || lseek(in, 0, SEEK_SET) != 0) {
    return 1;
  }

  /* As the tool: one block for both buffers, in a 2 MiB huge page for large inputs. */
  const size_t huge_page = 2 << 20;
  char* block = NULL;
  if (size >= chunk_bytes && (block = aligned_alloc(huge_page, huge_page)) != NULL) {
    madvise(block, huge_page, MADV_HUGEPAGE);
    memset(block, 0, block_bytes);
  }
  if (block == NULL && (block = calloc(block_bytes, 1)) == NULL) {
    return 1;
  }
  char* const in_buffer = block;
  char* const out_buffer = block + chunk_bytes;
  if (reserve && size / 2 > 0) {
    (void)fallocate(out, FALLOC_FL_KEEP_SIZE, 0, size / 2);
  }

  int status = 0;
  for (off_t bytes_read = 0; status == 0;) {
    (void)lseek(in, 0, SEEK_CUR); /* the tool asks for the position every pass */
    const off_t left = size - bytes_read;
    if (left <= 0) {
      break;
    }
    const size_t length = left < chunk_bytes ? (size_t)left : chunk_bytes;
    const ssize_t arrived = read(in, in_buffer, length);
    if (arrived < 0) {
      status = 1;
      break;
    }
    bytes_read += (off_t)length;
    const size_t half = (size_t)arrived / 2;
    memset(out_buffer, (int)(bytes_read >> 20), half); /* where packing writes */
    if (write(out, out_buffer, half) != (ssize_t)half || (size_t)arrived < length) {
      status = 1;
    }
  }
  free(block);
  if (close(in) != 0 || close(out) != 0) {
    status = 1;
  }
  return status;
}
