/* The I/O floor for the many-frames benchmark: the program a C programmer would
 * write to make, in one process on N threads, the system calls that converting
 * each frame takes and nothing more: open the frame, learn its size from its
 * status, create the temporary output beside it, reserve its blocks (fallocate,
 * keeping the length), read up to 1 MiB and write half of it per pass, close
 * both, and rename the temporary to NAME.rgb10. With --unnamed, the output is
 * made as a file without a name in the frame's folder (O_TMPFILE) and linked as
 * NAME.rgb10 when whole, before it is closed. It packs nothing and prints
 * nothing, but writes its output buffer each pass, as packing does, from
 * buffers each thread keeps for its whole life, in a 2 MiB huge page as the
 * converters' are.
 *
 * Usage: bitrell_frames_floor [--unnamed] THREADS FRAME.rgba16... */

#define _GNU_SOURCE /* madvise's MADV_HUGEPAGE, fallocate */
#include <fcntl.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

enum { chunk_bytes = 1048576, block_bytes = chunk_bytes + chunk_bytes / 2 };

static char** frames;
static size_t frame_count;
static atomic_size_t next_frame;
static atomic_int failed;
static int unnamed;

/* The output: a named temporary, or with --unnamed a file without a name in
 * the folder of `output` (its name is at `name_at`). */
static int create_output(char* output, size_t name_at, const char* temporary) {
  if (!unnamed) {
    return open(temporary, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  }
  const char kept = output[name_at];
  output[name_at] = '\0';
  const int out = open(name_at > 0 ? output : ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, 0666);
  output[name_at] = kept;
  return out;
}

/* Gives the output its name, and closes it. */
static int place_output(int out, const char* output, const char* temporary) {
  if (!unnamed) {
    return close(out) != 0 || rename(temporary, output) != 0;
  }
  const int linked = linkat(out, "", AT_FDCWD, output, AT_EMPTY_PATH);
  return close(out) != 0 || linked != 0;
}

static int convert(const char* frame, char* in_buffer, char* out_buffer) {
  char output[4096];
  char temporary[4200];
  const size_t length = strlen(frame);
  if (length < 7 || length - 7 + 6 >= sizeof output) {
    return 1;
  }
  memcpy(output, frame, length - 7);
  strcpy(output + length - 7, ".rgb10");
  snprintf(temporary, sizeof temporary, "%s.partial-floor-%ld", output, (long)getpid());

  const int in = open(frame, O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    return 1;
  }
  struct stat status_of_frame;
  if (fstat(in, &status_of_frame) != 0) {
    close(in);
    return 1;
  }
  const off_t size = status_of_frame.st_size;
  const char* slash = strrchr(output, '/');
  const int out = create_output(output, slash != NULL ? (size_t)(slash - output) : 0, temporary);
  if (out < 0) {
    close(in);
    return 1;
  }
  if (size / 2 > 0) {
    (void)fallocate(out, FALLOC_FL_KEEP_SIZE, 0, size / 2);
  }
  int status = 0;
  for (off_t bytes_read = 0; bytes_read < size && status == 0;) {
    const off_t left = size - bytes_read;
    const size_t chunk = left < chunk_bytes ? (size_t)left : chunk_bytes;
    const ssize_t arrived = read(in, in_buffer, chunk);
    if (arrived != (ssize_t)chunk) {
      status = 1;
      break;
    }
    bytes_read += (off_t)chunk;
    const size_t half = chunk / 2;
    memset(out_buffer, (int)(bytes_read >> 20), half); /* where packing writes */
    if (write(out, out_buffer, half) != (ssize_t)half) {
      status = 1;
    }
  }
  if (close(in) != 0 || status != 0) {
    close(out);
    if (!unnamed) {
      unlink(temporary);
    }
    return 1;
  }
  if (place_output(out, output, temporary) != 0) {
    if (!unnamed) {
      unlink(temporary);
    }
    return 1;
  }
  return 0;
}

static void* work(void* unused) {
  (void)unused;
  const size_t huge_page = 2 << 20;
  char* block = aligned_alloc(huge_page, huge_page);
  if (block == NULL) {
    atomic_store(&failed, 1);
    return NULL;
  }
  madvise(block, huge_page, MADV_HUGEPAGE);
  memset(block, 0, block_bytes);
  for (;;) {
    const size_t i = atomic_fetch_add(&next_frame, 1);
    if (i >= frame_count) {
      break;
    }
    if (convert(frames[i], block, block + chunk_bytes) != 0) {
      atomic_store(&failed, 1);
    }
  }
  free(block);
  return NULL;
}

int main(int argc, char** argv) {
  if (argc > 1 && strcmp(argv[1], "--unnamed") == 0) {
    unnamed = 1;
    --argc;
    ++argv;
  }
  if (argc < 2) {
    return 2;
  }
  const int threads = atoi(argv[1]);
  if (threads < 1 || threads > 256) {
    return 2;
  }
  frames = argv + 2;
  frame_count = (size_t)(argc - 2);
  pthread_t workers[256];
  for (int i = 0; i < threads; ++i) {
    if (pthread_create(&workers[i], NULL, work, NULL) != 0) {
      return 1;
    }
  }
  for (int i = 0; i < threads; ++i) {
    pthread_join(workers[i], NULL);
  }
  return atomic_load(&failed);
}
