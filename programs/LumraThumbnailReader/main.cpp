/*
 * Starts the thumbnail reader program and exits with what run returns.
 */
#include "ThumbnailReaderMain.h"

int main(int argc, char** argv) {
    return lumra::ThumbnailReaderMain::run(argc, argv);
}
