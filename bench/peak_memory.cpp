// dbm_peak_memory PROGRAM [ARGUMENTS...]: runs the program and prints its peak resident memory
// in kilobytes and its wall time in seconds (the program's standard output is discarded). The
// benchmark cannot ask the kernel itself: a child it starts inherits the benchmark's own, much
// larger, memory high-water mark, while this small program hands on only its own.
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: dbm_peak_memory PROGRAM [ARGUMENTS...]\n");
        return 2;
    }
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    pid_t pid = fork();
    if (pid < 0) return 2;
    if (pid == 0) {
        // The report goes to standard output; the program's own output does not.
        int null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, STDOUT_FILENO);
        execv(argv[1], argv + 1);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) return 2;
    timespec end{};
    clock_gettime(CLOCK_MONOTONIC, &end);
    double seconds = double(end.tv_sec - start.tv_sec) + double(end.tv_nsec - start.tv_nsec) / 1e9;
    std::printf("%ld %.6f\n", long(usage.ru_maxrss), seconds);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}
