#pragma once

#include <memory>
#include <string>

class QApplication;

namespace lumra {

// The start of a program whose windows need a display. Where none can be
// reached (no display named, or one that does not answer), Qt prints a page
// of its own and aborts; the program instead says so in one sentence on
// standard error and exits with status 1.
class DisplayRequired {
public:
    DisplayRequired() = delete;

    // The program's QApplication, made with `argc` and `argv` (which must
    // outlive it). Does not return when no display can be reached. What Qt
    // reports while it starts is reported as before once it has started.
    static std::unique_ptr<QApplication> application(int& argc, char** argv);

    // What `program` says without a display.
    static std::string sentence(const std::string& program);
};

} // namespace lumra
