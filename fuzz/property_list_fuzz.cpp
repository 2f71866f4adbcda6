// A bundle's Info.plist.
#include "apps/PropertyList.h"
#include "apps/PropertyListError.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

// A PropertyListError from parsing or from either lookup ends the run quietly; any other exception
// or crash escapes to the fuzzer as a finding.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        const lumra::PropertyList list =
            lumra::PropertyList::parse(std::string_view(reinterpret_cast<const char*>(data), size));
        // What the locator reads of it.
        list.find("CFBundleIdentifier");
        list.find("CFBundleExecutable");
    } catch (const lumra::PropertyListError&) {
    }
    return 0;
}
