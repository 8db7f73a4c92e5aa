// rusage_exec FILE PROGRAM [ARG...]: runs PROGRAM as its child, in the same
// terminal and process group, and once it has ended writes what wait4 says
// of it to FILE ("maxrss KiB", "utime s", "stime s", "minflt", "majflt", one
// a line); then ends as the child did. Only the C library is used, so that
// the copy made by fork before exec stays small next to the program.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: rusage_exec FILE PROGRAM [ARG...]\n", stderr);
    return 2;
  }
  const pid_t child = fork();
  if (child < 0) return 126;
  if (child == 0) {
    execv(argv[2], argv + 2);
    _exit(127);
  }
  // Keys that stop or interrupt are for the program; this one only waits.
  signal(SIGINT, SIG_IGN);
  signal(SIGQUIT, SIG_IGN);
  signal(SIGTSTP, SIG_IGN);
  int status = 0;
  rusage use{};
  while (wait4(child, &status, 0, &use) < 0) {
    if (errno != EINTR) return 126;
  }
  if (FILE* out = std::fopen(argv[1], "w")) {
    std::fprintf(out, "maxrss %ld\nutime %.6f\nstime %.6f\nminflt %ld\nmajflt %ld\n", use.ru_maxrss,
                 static_cast<double>(use.ru_utime.tv_sec) + static_cast<double>(use.ru_utime.tv_usec) * 1e-6,
                 static_cast<double>(use.ru_stime.tv_sec) + static_cast<double>(use.ru_stime.tv_usec) * 1e-6,
                 use.ru_minflt, use.ru_majflt);
    std::fclose(out);
  }
  if (WIFSIGNALED(status)) {
    signal(WTERMSIG(status), SIG_DFL);
    raise(WTERMSIG(status));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 126;
}
