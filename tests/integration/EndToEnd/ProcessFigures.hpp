// What /proc says of a running process that long-running checks watch for leaks: its resident
// memory, open descriptors and threads.
#pragma once

#include <sys/types.h>

#include <string>

namespace orvane::test {

struct ProcessFigures {
    long residentKiB = 0;
    long descriptors = 0;
    long threads = 0;
};

ProcessFigures figuresOf(pid_t pid);
// "RSS 20 MiB, 9 descriptors, 10 threads".
std::string describe(const ProcessFigures& figures);

}  // namespace orvane::test
