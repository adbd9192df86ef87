/*
 * Checks a condition that must hold and, when it does not, reports its text and place on standard
 * error before aborting.
 */
#pragma once
// A broken invariant ends the process at once; nothing unwinds.

#include <cstdio>
#include <cstdlib>

// The condition is evaluated once, in every build, as NDEBUG plays no part. The do/while form
// makes the macro one statement, so it can stand unbraced before an else.
#define CHECK(cond)                                                                           \
    do {                                                                                      \
        if (!(cond)) {                                                                        \
            std::fprintf(stderr, "[tessarond-sql] invariant broken at %s:%d: %s\n", __FILE__, \
                         __LINE__, #cond);                                                    \
            std::fflush(stderr);                                                              \
            std::abort();                                                                     \
        }                                                                                     \
    } while (0)
