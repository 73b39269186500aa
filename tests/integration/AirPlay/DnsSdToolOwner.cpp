// Starts one browse run of the tool at argv[1] and echoes its lines; then waits to be killed. The
// tool's processes must end with it, however it ends.
#include <unistd.h>

#include <cstdio>

#include "OrvaneKit/Platform/Linux/DnsSdTool/DnsSdToolLineSource.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        return 2;
    }
    auto source = orvane::DnsSdToolLineSource::open(argv[1]);
    if (!source) {
        return 1;
    }
    auto run = source->run({"-B", "_airplay._tcp", "local."}, [](const std::string& line) {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    });
    if (!run) {
        return 1;
    }
    for (;;) {
        ::pause();
    }
}
