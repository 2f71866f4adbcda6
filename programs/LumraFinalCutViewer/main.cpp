/*
 * Returns the status that the viewer's entry point returns.
 */
#include "FinalCutViewerMain.h"

int main(int argc, char** argv) {
    return lumra::FinalCutViewerMain::run(argc, argv);
}
