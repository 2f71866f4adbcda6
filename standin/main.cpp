/*
 * Hands the command line to LumraStandin::run and exits with its status.
 */
#include "LumraStandin.h"

int main(int argc, char** argv) {
    return lumra::standin::LumraStandin::run(argc, argv);
}
