/*
 * Answers archive commands with a message and status 2, ignoring the arguments.
 */
#include <cstdio>

#include "archive/kvarnwrap.h"

namespace kvarnwrap {

int main_dispatch(int, char**) {
    fputs("kvarn-wrap: not built yet\n", stderr);
    return 2;
}

}  // namespace kvarnwrap
