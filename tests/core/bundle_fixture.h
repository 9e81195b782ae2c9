// A fixture for the tests that open bundles: the system's temporary folder is one of the
// test's own, so a test sees every "pa_bundle_" folder it leaves behind.
#pragma once

#include "core/edit_fixture.h"

#include "project/project_state.h"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace marivell::test {

class bundle_test : public edit_test {
public:
    void SetUp() override {
        edit_test::SetUp();
        create_window_variables();
        if (const char* old = std::getenv("TMPDIR")) saved_tmpdir = old;
        ::setenv("TMPDIR", temp_root.path().c_str(), 1);
    }
    void TearDown() override {
        replace_project_bundle_temp_dir(std::nullopt);
        if (saved_tmpdir) {
            ::setenv("TMPDIR", saved_tmpdir->c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }
        edit_test::TearDown();
    }

    std::vector<std::string> bundle_folders() const {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(temp_root.path()))
            if (entry.path().filename().string().rfind("pa_bundle_", 0) == 0) found.push_back(entry.path().string());
        return found;
    }

    temp_folder temp_root;   // the system temporary folder of these tests
    temp_folder folder;
    std::optional<std::string> saved_tmpdir;
};

}  // namespace marivell::test
