// One export in a process of its own, ended abruptly at a chosen file-system step the way a
// kill -9 would end the workbench there. Every rename, unlink, rmdir and fsync that the process
// makes once the export has started is a step; the N-th one ends the process with _exit, just
// before the call or just after it. The program's own definitions of these calls stand in for
// the C library's for every library of the process (the program exports its symbols).
//
//   export_kill_child <collection file> <output> <driver> <N> <before|after>
//
// Exit status 86: ended at step N. Otherwise the export ran to its end and the program prints
// "steps <count> status <export status>" (N = 0 never ends it).
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "mivo.h"

enum { kEndedAtStep = 86 };

static int g_armed = 0;
static long g_step = 0;
static long g_endAt = 0;
static int g_endAfter = 0;

static void beforeStep(void) {
  if (!g_armed) return;
  ++g_step;
  if (g_step == g_endAt && !g_endAfter) _exit(kEndedAtStep);
}

static void afterStep(long step) {
  if (g_armed && step == g_endAt && g_endAfter) _exit(kEndedAtStep);
}

static void* real(const char* name) {
  void* fn = dlsym(RTLD_NEXT, name);
  if (!fn) _exit(3);
  return fn;
}

#define STEP(type, name, params, args)     \
  type name params {                       \
    static type(*fn) params = NULL;        \
    if (!fn) *(void**)(&fn) = real(#name); \
    beforeStep();                          \
    const long step = g_step;              \
    const type result = fn args;           \
    afterStep(step);                       \
    return result;                         \
  }

STEP(int, rename, (const char* from, const char* to), (from, to))
STEP(int, renameat, (int fromDir, const char* from, int toDir, const char* to),
     (fromDir, from, toDir, to))
STEP(int, renameat2, (int fromDir, const char* from, int toDir, const char* to, unsigned int flags),
     (fromDir, from, toDir, to, flags))
STEP(int, unlink, (const char* path), (path))
STEP(int, unlinkat, (int dir, const char* path, int flags), (dir, path, flags))
STEP(int, rmdir, (const char* path), (path))
STEP(int, remove, (const char* path), (path))
STEP(int, fsync, (int fd), (fd))
STEP(int, fdatasync, (int fd), (fd))

static char* readFile(const char* path) {
  FILE* f = fopen(path, "rb");
  if (!f) return NULL;
  size_t size = 0;
  size_t cap = 1 << 16;
  char* text = malloc(cap + 1);
  size_t n = 0;
  while (text && (n = fread(text + size, 1, cap - size, f)) > 0) {
    size += n;
    if (size == cap) {
      cap *= 2;
      text = realloc(text, cap + 1);
    }
  }
  fclose(f);
  if (text) text[size] = '\0';
  return text;
}

int main(int argc, char** argv) {
  if (argc != 6) return 2;
  char* fc = readFile(argv[1]);
  if (!fc) return 2;
  g_endAt = atol(argv[4]);
  g_endAfter = strcmp(argv[5], "after") == 0;
  g_armed = 1;
  const int status = mivo_export_vector_str(fc, argv[2], argv[3], "EPSG:4326");
  g_armed = 0;
  printf("steps %ld status %d\n", g_step, status);
  free(fc);
  return 0;
}
