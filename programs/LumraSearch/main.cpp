/*
 * Returns the status of the search extension's entry point.
 */
#include "LumraSearchExtension.h"

int main(int argc, char** argv) {
    return lumra::LumraSearchExtension::main(argc, argv);
}
