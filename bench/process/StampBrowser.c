/* A stand-in browser for the launch benchmark: records the monotonic time at which it
   started in the file named by CORVANE_BENCH_STAMP, then exits. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

int main(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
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
