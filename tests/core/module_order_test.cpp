// The modules under src/ form layers; a file may include its own layer and the layers
// below it, never one above. The order is the one the README's Layout section gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Lowest first. A file belongs to the first entry whose prefix its path (relative to
// src/) starts with, so the more specific prefixes come first.
struct layer_rule {
    const char* prefix;
    int layer;
};
const layer_rule LAYER_RULES[] = {
    {"platform/", 0},                                          // files, child processes, threads
    {"catalogue/", 1},                                         // texts
    {"shell/startup.", 7},         {"shell/shutdown.", 7},     // start-up and shutdown: the top of the core
    {"shell/", 2},                                             // records, settings, the two seams to the window
    {"media/media_library.", 6},                               // library commands (edit the timeline too)
    {"media/", 3},                                             // FFmpeg tools, probing, metadata cache
    {"timeline/item_fields.", 4},  {"timeline/project_model.", 4},
    {"timeline/position_input.", 4},                           // the model, and text to position target
    {"playback/fade_all.", 6},                                 // fade-all: the timeline's and the pon bank's sounds
    {"playback/", 5},                                          // playback
    {"timeline/", 6},              {"pon/", 6},
    {"project/", 6},                                           // editing operations, pon buttons, project files
    {"remote/", 6},                                            // OSC and MIDI in, state out (the window's operations)
    {"ui/", 8},                                                // the window
    {"main.cpp", 9},
};

// Upward includes that remain, each with its reason.
struct allowed_include {
    const char* from;
    const char* to;
    const char* reason;
};
const allowed_include EXCEPTIONS[] = {
    {"media/media_metadata.cpp", "timeline/project_model.h",
     "display names live in the project record, and looking a path up adds its missing name"},
    {"shell/app_state.cpp", "timeline/project_model.h", "the window title shows the project's name"},
    {"shell/app_state.cpp", "project/project_state.h", "the window title marks unsaved changes"},
};

std::optional<int> layer_of(const std::string& path) {
    for (const auto& rule : LAYER_RULES)
        if (path.rfind(rule.prefix, 0) == 0) return rule.layer;
    return std::nullopt;
}

struct include_line {
    std::string from;
    std::string to;
};

std::vector<include_line> read_includes(const fs::path& root) {
    std::vector<include_line> found;
    const std::regex quoted(R"re(^\s*#\s*include\s*"([^"]+)")re");
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        const std::string ext = entry.path().extension().string();
        if (ext != ".cpp" && ext != ".h" && ext != ".inc") continue;
        const std::string from = fs::relative(entry.path(), root).generic_string();
        std::ifstream in(entry.path());
        std::string line;
        std::smatch match;
        while (std::getline(in, line))
            if (std::regex_search(line, match, quoted)) found.push_back({from, match[1].str()});
    }
    return found;
}

TEST(module_order, includes_never_reach_up) {
    const fs::path root = MARIVELL_SOURCE_DIR;
    ASSERT_TRUE(fs::is_directory(root)) << root;
    const std::vector<include_line> includes = read_includes(root);
    ASSERT_FALSE(includes.empty());

    std::set<std::pair<std::string, std::string>> used_exceptions;
    for (const auto& include : includes) {
        SCOPED_TRACE(include.from + " -> " + include.to);
        const auto from_layer = layer_of(include.from);
        EXPECT_TRUE(from_layer) << "a file in no layer: give it one in LAYER_RULES";
        // Includes relative to the file's own folder (palettes.inc) stay in its layer.
        if (!fs::exists(root / include.to)) continue;
        const auto to_layer = layer_of(include.to);
        if (!from_layer || !to_layer || *to_layer <= *from_layer) continue;
        const bool allowed = std::any_of(std::begin(EXCEPTIONS), std::end(EXCEPTIONS), [&](const auto& e) {
            return include.from == e.from && include.to == e.to;
        });
        if (allowed) {
            used_exceptions.insert({include.from, include.to});
            continue;
        }
        ADD_FAILURE() << "includes a module above its own (layer " << *to_layer << " from layer " << *from_layer
                      << "); invert it through the view hooks or a callback set at start-up";
    }
    // An exception that no include needs any more is taken off the list.
    for (const auto& e : EXCEPTIONS)
        EXPECT_TRUE(used_exceptions.count({e.from, e.to})) << "unused exception: " << e.from << " -> " << e.to;
}

}  // namespace
