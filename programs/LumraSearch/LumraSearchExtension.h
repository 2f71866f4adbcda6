#pragma once

namespace lumra {

// The extension program: the extension kit runs the search window as the
// principal view controller that the extension's property list names.
class LumraSearchExtension {
public:
    LumraSearchExtension() = delete;

    // Registers the kit's classes and the search window's class, sets up the
    // search window's settings (the extension's own, apart from the
    // container application's; "-Key value" arguments override them) and
    // hands over to the kit's entry point, whose status it returns.
    static int main(int argc, char** argv);
};

} // namespace lumra
