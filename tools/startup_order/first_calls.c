/* Linked into a host whose C++ code is built with -finstrument-functions, for
 * scripts/startup-order.sh: the first time each function runs, its offset in the program is
 * appended to the file $QUOR_FIRST_CALLS.<pid>, as one hexadecimal number a line, so the file
 * lists the functions that have run so far in the order they first ran. Nothing is written
 * without QUOR_FIRST_CALLS. */
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#define SEEN_SLOTS (1u << 17) /* several times the functions the host has */

extern char __executable_start[];
static uintptr_t seen[SEEN_SLOTS];
static int out = -2; /* -2: not opened yet; -1: not recording */

__attribute__((no_instrument_function)) static int output(void) {
    if (__atomic_load_n(&out, __ATOMIC_ACQUIRE) != -2) return out;
    const char* prefix = getenv("QUOR_FIRST_CALLS");
    int fd = -1;
    if (prefix && *prefix) {
        char path[4096];
        snprintf(path, sizeof path, "%s.%d", prefix, (int)getpid());
        fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    }
    int expected = -2;
    if (!__atomic_compare_exchange_n(&out, &expected, fd, 0, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE) && fd >= 0)
        close(fd);
    return __atomic_load_n(&out, __ATOMIC_ACQUIRE);
}

__attribute__((no_instrument_function)) void __cyg_profile_func_enter(void* function, void* caller) {
    (void)caller;
    const uintptr_t address = (uintptr_t)function;
    /* Open addressing; a slot once filled never changes, so threads need no lock. */
    for (size_t slot = ((address >> 4) * 2654435761u) & (SEEN_SLOTS - 1);; slot = (slot + 1) & (SEEN_SLOTS - 1)) {
        uintptr_t there = __atomic_load_n(&seen[slot], __ATOMIC_ACQUIRE);
        if (there == address) return;
        if (there == 0) {
            if (__atomic_compare_exchange_n(&seen[slot], &there, address, 0, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
                break;
            if (there == address) return;
        }
    }
    const int fd = output();
    if (fd < 0) return;
    char line[32];
    const int length = snprintf(line, sizeof line, "%lx\n", (unsigned long)(address - (uintptr_t)__executable_start));
    if (write(fd, line, (size_t)length) < 0) { /* a lost line only leaves a function unplaced */ }
}

__attribute__((no_instrument_function)) void __cyg_profile_func_exit(void* function, void* caller) {
    (void)function;
    (void)caller;
}
