// A settings file as a damaged disk or another program may leave it: read,
// every value looked up under every type, then one change written back.
#include "settings/SettingsStore.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::filesystem::path folder = [] {
        std::filesystem::path made =
            std::filesystem::temp_directory_path() / ("lumra-settings-fuzz-" + std::to_string(getpid()));
        std::filesystem::create_directories(made);
        return made;
    }();
    const std::filesystem::path file = folder / "settings.json";
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                 static_cast<std::streamsize>(size));
    lumra::SettingsStore store(file);
    for (const std::string& key : store.keys()) {
        store.string(key);
        store.boolean(key);
        store.number(key);
        store.data(key);
    }
    store.setString("fuzz", "changed");
    if (store.string("fuzz") != "changed") {
        __builtin_trap();
    }
    return 0;
}
