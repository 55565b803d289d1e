/*
 * Writes the full sample set into the folder given as the only argument; exits with 2 on wrong
 * usage, 1 on failure.
 */
#include <cstdio>
#include <exception>

#include "tools/sample_firmware.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make-sample-firmware OUTDIR\n");
        return 2;
    }
    try {
        sample_firmware::write_set(argv[1]);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "make-sample-firmware: %s\n", error.what());
        return 1;
    }
    return 0;
}
