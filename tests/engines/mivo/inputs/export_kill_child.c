// One export in a process of its own, ended abruptly at a chosen file-system step the way a
// kill -9 would end the workbench there. Every rename, unlink, rmdir, fsync and flock that the
// process makes once the export has started is a step, and so is every file the engine creates
// with openat (its marker, its record: ended just after, the file is there and still empty);
// the N-th one ends the process with _exit, just before the call or just after it. The program's
// own definitions of these calls stand in for the C library's for every library of the process (the
// program exports its symbols).
//
//   export_kill_child <collection file> <output> <driver> <N> <before|after> [swap <folder>]
//
// Exit status 86: ended at step N. Otherwise the export ran to its end and the program prints
// "steps <count> status <export status>" (N = 0 never ends it).
//
// With "swap", step N does not end the process: there it plays another account of a shared
// folder, which exchanges every staging folder of the output's folder with a link to <folder>
// (the link takes the staging folder's name, the staging folder the name ".swapped<name>"), and
// the export goes on. The driver "recover" runs the recovery of the folder <output> in place of
// an export.
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "mivo.h"

enum { kEndedAtStep = 86 };

static int g_armed = 0;
static long g_step = 0;
static long g_endAt = 0;
static int g_endAfter = 0;
static const char* g_folder = NULL;
static const char* g_swapTo = NULL;  // swap in place of ending

static void* real(const char* name) {
  void* fn = dlsym(RTLD_NEXT, name);
  if (!fn) _exit(3);
  return fn;
}

static void swapStagingFolders(void) {
  int (*exchange)(int, const char*, int, const char*, unsigned int) = NULL;
  *(void**)(&exchange) = real("renameat2");
  DIR* dir = opendir(g_folder);
  if (!dir) _exit(4);
  const int dirFd = dirfd(dir);
  const struct dirent* e;
  while ((e = readdir(dir))) {
    struct stat st;
    if (strncmp(e->d_name, ".mivo-export-", 13) != 0 ||
        fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
      continue;
    char link[512];
    snprintf(link, sizeof link, ".swapped%s", e->d_name);
    if (symlinkat(g_swapTo, dirFd, link) != 0 ||
        exchange(dirFd, link, dirFd, e->d_name, RENAME_EXCHANGE) != 0)
      _exit(5);
  }
  closedir(dir);
}

static void atStep(void) {
  if (!g_swapTo) _exit(kEndedAtStep);
  g_armed = 0;
  swapStagingFolders();
  g_armed = 1;
}

static void beforeStep(void) {
  if (!g_armed) return;
  ++g_step;
  if (g_step == g_endAt && !g_endAfter) atStep();
}

static void afterStep(long step) {
  if (g_armed && step == g_endAt && g_endAfter) atStep();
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
STEP(int, flock, (int fd, int operation), (fd, operation))

static int createAt(const char* name, int dir, const char* path, int flags, mode_t mode) {
  static int (*fn)(int, const char*, int, ...) = NULL;
  if (!fn) *(void**)(&fn) = real(name);
  if (!(flags & O_CREAT)) return fn(dir, path, flags, mode);
  beforeStep();
  const long step = g_step;
  const int result = fn(dir, path, flags, mode);
  afterStep(step);
  return result;
}

int openat(int dir, const char* path, int flags, ...) {
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list args;
    va_start(args, flags);
    mode = va_arg(args, mode_t);
    va_end(args);
  }
  return createAt("openat", dir, path, flags, mode);
}

int openat64(int dir, const char* path, int flags, ...) {
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list args;
    va_start(args, flags);
    mode = va_arg(args, mode_t);
    va_end(args);
  }
  return createAt("openat64", dir, path, flags, mode);
}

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
  if (argc != 6 && !(argc == 8 && strcmp(argv[6], "swap") == 0)) return 2;
  const int recover = strcmp(argv[3], "recover") == 0;
  char* fc = recover ? NULL : readFile(argv[1]);
  if (!recover && !fc) return 2;
  char* folder = strdup(argv[2]);
  if (!recover) {
    char* slash = strrchr(folder, '/');
    if (!slash) return 2;
    *slash = '\0';
  }
  g_folder = folder;
  g_swapTo = argc == 8 ? argv[7] : NULL;
  g_endAt = atol(argv[4]);
  g_endAfter = strcmp(argv[5], "after") == 0;
  g_armed = 1;
  const int status = recover ? mivo_recover_exports(argv[2])
                             : mivo_export_vector_str(fc, argv[2], argv[3], "EPSG:4326");
  g_armed = 0;
  printf("steps %ld status %d\n", g_step, status);
  free(fc);
  free(folder);
  return 0;
}
