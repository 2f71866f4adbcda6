#pragma once

#include "dialogs/FolderChooser.h"

#include <functional>
#include <vector>

namespace lumra::testing {

// Answers in place of the user and keeps every request it was shown.
class FakeFolderChooser : public FolderChooser {
public:
    // The user's answer; without one the user closes the dialog.
    std::function<std::optional<std::filesystem::path>(const Request&)> answer;

    std::optional<std::filesystem::path> chooseFolder(const Request& request) override {
        requests.push_back(request);
        return answer ? answer(request) : std::nullopt;
    }

    std::vector<Request> requests;
};

} // namespace lumra::testing
