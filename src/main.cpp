#include <unistd.h>

#include <cstdio>

#include "lib/app.h"
#include "platform/before_exit.h"

int main(int argc, char** argv) {
    app::init_process(argc, argv);
    app::run();
    platform::run_before_exit();
    // No shut-down step: worker and blocking threads may still be running, so
    // static destructors must not run under them.
    std::fflush(nullptr);
    _exit(0);
}
