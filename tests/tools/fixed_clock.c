/* A wall clock that says what the test wants: preloaded into the tool, it
 * makes time(), gettimeofday() and clock_gettime(CLOCK_REALTIME...) answer
 * $APDESC_TEST_CLOCK seconds since 1970 (any other clock, and every clock
 * while the variable is unset, is the real one). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <sys/time.h>
#include <time.h>

static int fixed_seconds(time_t *out)
{
    const char *text = getenv("APDESC_TEST_CLOCK");
    char *end = NULL;
    long long v;
    if (text == NULL || *text == '\0')
        return 0;
    v = strtoll(text, &end, 10);
    if (*end != '\0')
        return 0;
    *out = (time_t)v;
    return 1;
}

time_t time(time_t *t)
{
    time_t now;
    if (!fixed_seconds(&now)) {
        struct timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        now = ts.tv_sec;
    }
    if (t != NULL)
        *t = now;
    return now;
}

int gettimeofday(struct timeval *restrict tv, void *restrict tz)
{
    time_t now;
    (void)tz;
    if (!fixed_seconds(&now)) {
        struct timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        now = ts.tv_sec;
        if (tv != NULL)
            tv->tv_usec = ts.tv_nsec / 1000;
    } else if (tv != NULL) {
        tv->tv_usec = 0;
    }
    if (tv != NULL)
        tv->tv_sec = now;
    return 0;
}

int clock_gettime(clockid_t id, struct timespec *ts)
{
    typedef int (*real_fn)(clockid_t, struct timespec *);
    static real_fn real;
    time_t now;
    if ((id == CLOCK_REALTIME || id == CLOCK_REALTIME_COARSE) && fixed_seconds(&now)) {
        ts->tv_sec = now;
        ts->tv_nsec = 0;
        return 0;
    }
    if (real == NULL)
        real = (real_fn)dlsym(RTLD_NEXT, "clock_gettime");
    return real(id, ts);
}
