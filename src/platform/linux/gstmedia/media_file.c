#define _GNU_SOURCE
#include "media_file.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/* Decodes one segment; 0 for a segment that may not be used. */
static int decode_segment(const char* from, size_t length, char* out, size_t out_size) {
  size_t n = 0;
  for (size_t i = 0; i < length; ++i) {
    char c = from[i];
    if (c == '%') {
      if (i + 2 >= length) return 0;
      int hi = hex_value(from[i + 1]), lo = hex_value(from[i + 2]);
      if (hi < 0 || lo < 0) return 0;
      c = (char)(hi * 16 + lo);
      i += 2;
      if (c == '\0' || c == '/') return 0;
    }
    if (n + 1 >= out_size) return 0;
    out[n++] = c;
  }
  out[n] = '\0';
  if (n == 0 || strcmp(out, ".") == 0 || strcmp(out, "..") == 0) return 0;
  return 1;
}

int quiro_media_open(const char* root, const char* uri) {
  static const char prefix[] = QUIRO_MEDIA_SCHEME "://" QUIRO_MEDIA_HOST "/";
  if (!root || !root[0] || !uri || strncmp(uri, prefix, sizeof prefix - 1) != 0) return -1;
  const char* path = uri + sizeof prefix - 1;
  size_t length = strcspn(path, "?#");
  if (length == 0 || length > 4096) return -1;

  int dir = open(root, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return -1;
  const char* at = path;
  const char* end = path + length;
  for (;;) {
    const char* slash = memchr(at, '/', (size_t)(end - at));
    const char* stop = slash ? slash : end;
    char name[256];
    if (!decode_segment(at, (size_t)(stop - at), name, sizeof name)) break;
    if (slash) {
      int next = openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      close(dir);
      dir = next;
      if (dir < 0) return -1;
      at = slash + 1;
      continue;
    }
    /* Non-blocking so that a FIFO cannot stall the open; it is refused below. */
    int fd = openat(dir, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    close(dir);
    if (fd < 0) return -1;
    struct stat st;
    /* One name only: a hard link can make it any of the user's files. */
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
      close(fd);
      return -1;
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
  }
  close(dir);
  return -1;
}
