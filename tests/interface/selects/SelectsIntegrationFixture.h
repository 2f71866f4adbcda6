#pragma once

#include "ScriptedFileSaveChooser.h"
#include "ScratchFolder.h"
#include "SelectsTestSupport.h"
#include "selects/LumraSelectsIntegration.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace lumra::testing {

// An integration in a shown stand-in for the search window (the two buttons
// on top, the panel below, hidden until the owner shows it), its owner
// callbacks recorded, bound to the fake service on request. Assemblies save
// through a scripted panel and open with an application bundle under the
// scratch folder when the test makes one.
class SelectsIntegrationFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Makes the integration; tests that need other services change
    // `services` and call it again.
    void makeIntegration();
    void bind(const std::string& workspace = SelectsLibrary::kWorkspace);
    // Pumps until the model and the integration rest.
    void settle();
    LumraSelectsCoordinator& model() { return integration->model(); }
    SelectsView& panel() { return *integration->panel(); }

    // An application bundle with `identifier` in the application folder,
    // whose program writes its arguments beside itself; returns that file.
    std::filesystem::path makeApplication(const std::string& folderName, const std::string& identifier);
    // What the program of a bundle was started with; empty until it ran.
    static std::vector<std::string> openedWith(const std::filesystem::path& record);

    SelectsLibrary library;
    ScratchFolder scratch;
    std::shared_ptr<ScriptedFileSaveChooser> chooser = std::make_shared<ScriptedFileSaveChooser>();
    LumraSelectsIntegration::Services services;
    std::unique_ptr<QWidget> window;
    std::unique_ptr<LumraSelectsIntegration> integration;
    std::vector<std::string> notices;
    std::vector<std::pair<LumraSelectsItem, std::string>> reviews;
    int shows = 0;
    int backs = 0;
};

} // namespace lumra::testing
