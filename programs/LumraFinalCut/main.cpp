/*
 * Passes the command line to the container's entry point, then ends with status 0 whatever it
 * returns.
 */
#include "LumraFinalCutContainer.h"

int main(int argc, char** argv) {
    lumra::LumraFinalCutContainer::main(argc, argv);
    return 0;
}
