// The remote-control settings: off, the settings file keeps its bytes; each key is written
// only when set and reads back as written; values that are not allowed count as off.
#include "shell/app_settings.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace marivell::test {
namespace {

TEST(remote_settings, off_leaves_the_file_as_it_was_and_each_key_reads_back) {
    const std::string defaults = build_app_settings_file_text(DEFAULT_APP_SETTINGS);
    // Values that are not allowed count as absent, so the file stays the plain one.
    for (const char* payload : {R"({})", R"({"osc_port":0})", R"({"osc_port":65536})", R"({"osc_port":"8000"})",
                                R"({"osc_port":8000.5})", R"({"osc_allow":"127.0.0.1"})", R"({"osc_allow":[]})",
                                R"({"osc_allow":["",3]})", R"({"midi_input":"true"})", R"({"midi_input":false})",
                                R"({"midi_map":{}})", R"({"midi_map":{"go":{"type":"note","channel":0,"number":1}}})",
                                R"({"midi_map":{"go":{"type":"sysex","channel":1,"number":1}}})",
                                R"({"midi_map":{"launch":{"type":"cc","channel":1,"number":1}}})"}) {
        SCOPED_TRACE(payload);
        EXPECT_EQ(build_app_settings_file_text(normalize_app_settings(*parse_json_text(payload))), defaults);
    }

    const char* set = R"({"midi_map":{"pon_2":{"type":"cc","channel":10,"number":64},
                          "go":{"type":"note","channel":1,"number":60}},
                          "midi_input":true,"osc_allow":["192.168.1.0/24","::1"],"osc_port":8000})";
    const app_settings_record settings = normalize_app_settings(*parse_json_text(set));
    EXPECT_EQ(settings.osc_port, 8000);
    EXPECT_EQ(settings.osc_allow, (std::vector<std::string>{"192.168.1.0/24", "::1"}));
    EXPECT_TRUE(settings.midi_input);
    ASSERT_EQ(settings.midi_map.size(), 2u);
    EXPECT_EQ(settings.midi_map[0], (midi_binding{"go", {midi_trigger_kind::note_on, 1, 60}}));   // the table's order
    EXPECT_EQ(settings.midi_map[1], (midi_binding{"pon_2", {midi_trigger_kind::control_change, 10, 64}}));
    const std::string text = build_app_settings_file_text(settings);
    EXPECT_EQ(normalize_app_settings(*parse_json_text(text)), settings);
    // The three keys first, as always; the remote ones after them.
    EXPECT_EQ(text.rfind(defaults.substr(0, defaults.size() - 2), 0), 0u) << text;
    EXPECT_LT(text.find("\"osc_port\": 8000"), text.find("\"osc_allow\""));
    EXPECT_LT(text.find("\"midi_input\": true"), text.find("\"midi_map\""));
}

}  // namespace
}  // namespace marivell::test
