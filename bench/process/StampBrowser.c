/* A stand-in browser for the launch benchmarks: records the monotonic time at which it
   started in the file named by CORVANE_BENCH_STAMP, then exits. With CORVANE_BENCH_STAMP_DIR
   instead, each start adds a file of its own there, holding the time and the last argument
   (the link), for benchmarks that start many at once. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char** argv) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  const char* directory = getenv("CORVANE_BENCH_STAMP_DIR");
  if (directory) {
    char name[4096];
    snprintf(name, sizeof name, "%s/%lld-%d", directory,
             (long long)now.tv_sec * 1000000000LL + now.tv_nsec, (int)getpid());
    FILE* out = fopen(name, "w");
    if (!out) return 1;
    fprintf(out, "%lld %s\n", (long long)now.tv_sec * 1000000000LL + now.tv_nsec,
            argc > 1 ? argv[argc - 1] : "");
    return fclose(out) == 0 ? 0 : 1;
  }
  const char* path = getenv("CORVANE_BENCH_STAMP");
  if (!path) return 0;
  char text[64];
  int length =
      snprintf(text, sizeof text, "%lld\n", (long long)now.tv_sec * 1000000000LL + now.tv_nsec);
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return 1;
  ssize_t written = write(fd, text, (size_t)length);
  close(fd);
  return written == length ? 0 : 1;
}
