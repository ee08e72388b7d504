/* Loaded into a program with LD_PRELOAD: makes its flushes of files below one folder take seconds, as
 * on a slow card. fsync, fdatasync and syncfs of a file or folder at or below SLOW_FLUSH_UNDER wait
 * SLOW_FLUSH_SECONDS (default 4) before they are done, and each writes a line to the file
 * SLOW_FLUSH_LOG as it begins and as it ends: "begin file PATH", "end folder PATH" (so that a test
 * can act during the flush). Every other flush goes on at once. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* The path of fd, when it lies at or below the watched folder; 0 otherwise. */
static int watched(int fd, char* path, size_t size, const char** kind) {
    const char* under = getenv("SLOW_FLUSH_UNDER");
    if (under == NULL || under[0] == '\0')
        return 0;
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, path, size - 1);
    if (n <= 0)
        return 0;
    path[n] = '\0';
    size_t len = strlen(under);
    if (strncmp(path, under, len) != 0 || (path[len] != '\0' && path[len] != '/'))
        return 0;
    struct stat st;
    if (fstat(fd, &st) != 0)
        return 0;
    *kind = S_ISDIR(st.st_mode) ? "folder" : "file";
    return 1;
}

static void note(const char* what, const char* kind, const char* path) {
    const char* log = getenv("SLOW_FLUSH_LOG");
    if (log == NULL || log[0] == '\0')
        return;
    int fd = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    char line[PATH_MAX + 32];
    int n = snprintf(line, sizeof line, "%s %s %s\n", what, kind, path);
    if (n > 0)
        (void)!write(fd, line, (size_t)n);
    close(fd);
}

static int slowly(int fd, const char* name) {
    int (*real)(int) = (int (*)(int))dlsym(RTLD_NEXT, name);
    if (real == NULL)
        return -1;
    char path[PATH_MAX];
    const char* kind = NULL;
    if (!watched(fd, path, sizeof path, &kind))
        return real(fd);
    note("begin", kind, path);
    const char* seconds = getenv("SLOW_FLUSH_SECONDS");
    sleep(seconds != NULL && seconds[0] != '\0' ? (unsigned)atoi(seconds) : 4u);
    int result = real(fd);
    note("end", kind, path);
    return result;
}

int fsync(int fd) {
    return slowly(fd, "fsync");
}

int fdatasync(int fd) {
    return slowly(fd, "fdatasync");
}

int syncfs(int fd) {
    return slowly(fd, "syncfs");
}
