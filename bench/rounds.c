/* Runs commands in interleaved rounds and says, for each, the median and
 * quartiles of its whole-process time, its median minor page faults (the
 * child's ru_minflt from wait4) and its exit status. Children are started
 * with posix_spawn, standard output and error to /dev/null.
 *
 *   rounds ROUNDS RUNS COMMANDS_FILE
 *
 * Each line of COMMANDS_FILE is a label and the command's argv, separated
 * by tabs. A command that must find no output where it writes one names
 * that file after its label as "rm:FILE": the file is removed before the
 * first run and after each, outside the time. A round runs every command
 * once, RUNS times over, in turn (every other pass in the other order, so
 * that no command always follows the same one), so a change in the
 * machine's load falls on all of them alike.
 * Prints: label median_ms q1_ms q3_ms median_faults status */
#define _GNU_SOURCE
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

enum { max_commands = 16, max_args = 16 };

struct command {
    char* label;
    char* argv[max_args + 1];
    char* removed;  // after each run, or NULL
    double* times;
    long* faults;
    int status;
};

static int by_double(const void* a, const void* b)
{
    const double x = *(const double*)a, y = *(const double*)b;
    return x < y ? -1 : x > y;
}

static int by_long(const void* a, const void* b)
{
    const long x = *(const long*)a, y = *(const long*)b;
    return x < y ? -1 : x > y;
}

int main(int argc, char** argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: rounds ROUNDS RUNS COMMANDS_FILE\n");
        return 2;
    }
    const int rounds = atoi(argv[1]), runs = atoi(argv[2]), total = rounds * runs;
    FILE* f = fopen(argv[3], "r");
    if (!f) {
        perror(argv[3]);
        return 2;
    }
    struct command commands[max_commands];
    int count = 0;
    char line[4096];
    while (count < max_commands && fgets(line, sizeof line, f)) {
        line[strcspn(line, "\n")] = '\0';
        struct command* c = &commands[count];
        c->label = strdup(strtok(line, "\t"));
        c->removed = NULL;
        int n = 0;
        for (char* a; n < max_args && (a = strtok(NULL, "\t"));) {
            if (n == 0 && !c->removed && strncmp(a, "rm:", 3) == 0)
                c->removed = strdup(a + 3);
            else
                c->argv[n++] = strdup(a);
        }
        if (c->removed)
            unlink(c->removed);
        c->argv[n] = NULL;
        c->times = calloc(total, sizeof *c->times);
        c->faults = calloc(total, sizeof *c->faults);
        c->status = -1;
        ++count;
    }
    fclose(f);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    for (int i = 0; i < total; ++i) {
        for (int j = 0; j < count; ++j) {
            // Every other pass backwards, so no command always follows the same one.
            struct command* c = &commands[i % 2 ? count - 1 - j : j];
            struct timespec t0, t1;
            pid_t pid;
            clock_gettime(CLOCK_MONOTONIC, &t0);
            if (posix_spawn(&pid, c->argv[0], &actions, NULL, c->argv, environ) != 0) {
                perror(c->argv[0]);
                return 2;
            }
            int status;
            struct rusage usage;
            if (wait4(pid, &status, 0, &usage) != pid) {
                perror("wait4");
                return 2;
            }
            clock_gettime(CLOCK_MONOTONIC, &t1);
            c->times[i] = (t1.tv_sec - t0.tv_sec) * 1e3 + (t1.tv_nsec - t0.tv_nsec) / 1e6;
            c->faults[i] = usage.ru_minflt;
            if (c->removed && unlink(c->removed) != 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
                perror(c->removed);
                return 2;
            }
            const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            if (c->status == -1)
                c->status = code;
            else if (c->status != code)
                c->status = 999;  // not the same every time
        }
    }
    for (int k = 0; k < count; ++k) {
        struct command* c = &commands[k];
        qsort(c->times, total, sizeof *c->times, by_double);
        qsort(c->faults, total, sizeof *c->faults, by_long);
        printf("%s %.4f %.4f %.4f %ld %d\n", c->label, c->times[total / 2], c->times[total / 4],
               c->times[3 * total / 4], c->faults[total / 2], c->status);
    }
    return 0;
}
