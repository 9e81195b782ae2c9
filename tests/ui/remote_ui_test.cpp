// The window's share of remote control and of the desktop: GO from OSC with show mode's
// double-press guard and nothing while a dialog is open; the settings dialog's group
// "リモート操作"; the command line and a second start handing its file over.
#include "project/project_state.h"
#include "remote/midi_map.h"
#include "remote/osc_receiver.h"
#include "remote/remote_actions.h"
#include "remote/remote_control.h"
#include "ui/remote_settings.h"
#include "ui/single_instance.h"
#include "ui_fixture.h"

#include <lo/lo_lowlevel.h>

#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QLocalServer>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <thread>

namespace marivell::test {
namespace {

constexpr const char* DEFAULT_SETTINGS_FILE =
    "{\n  \"append_to_timeline_end\": false,\n  \"timeline_target_input_mode\": \"dialog\",\n"
    "  \"theme_mode\": \"light\"\n}";

// A message as this machine sends it, through the receiving side.
void receive_from_this_machine(const char* path) {
    lo_message message = lo_message_new();
    std::vector<std::uint8_t> bytes(lo_message_length(message, path));
    lo_message_serialise(message, path, bytes.data(), nullptr);
    lo_message_free(message);
    sockaddr_in source{};
    source.sin_family = AF_INET;
    source.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    receive_osc_datagram(bytes.data(), bytes.size(), reinterpret_cast<sockaddr*>(&source), sizeof(source));
}

class remote_window_test : public fake_player_fixture<window_fixture> {
protected:
    scripted_operator op;
    double clock = 1000.0;

    void open_remote_window() {
        open_window();
        set_operator(&op);
        ui::show_mode_clock = [this] { return clock; };
        ui::install_remote_window_hooks();
        reset_osc_counts();
    }
    void TearDown() override {
        stop_remote_control();
        set_remote_window_hooks({});
        ui::stop_listening_for_later_starts();
        set_operator(nullptr);
        ui::show_mode_clock = nullptr;
        fake_player_fixture::TearDown();
    }
    static std::optional<int> waiting_clip() {
        std::lock_guard guard(project_guard());
        return playback_state.waiting_for_click ? playback_state.waiting_clip_id : std::nullopt;
    }
};

TEST_F(remote_window_test, go_keeps_the_double_press_guard_and_waits_for_no_dialog) {
    open_remote_window();
    set_timeline({control_item("wait_click"), control_item("wait_click")});
    receive_from_this_machine("/marivell/go");
    ASSERT_TRUE(process_events_until([] { return waiting_clip() == 1; }));
    clock += 0.1;   // the second half of a double press on the tablet
    receive_from_this_machine("/marivell/go");
    process_posted_events();
    EXPECT_EQ(waiting_clip(), 1);

    // While a dialog is open a remote GO does nothing, as Space does nothing then.
    clock += 0.5;
    QDialog question(window);
    question.setModal(true);
    question.show();
    ASSERT_TRUE(QApplication::activeModalWidget());
    receive_from_this_machine("/marivell/go");
    process_posted_events();
    EXPECT_EQ(waiting_clip(), 1);
    EXPECT_EQ(get_osc_counts().refused, 1u);
    question.close();
    receive_from_this_machine("/marivell/go");
    ASSERT_TRUE(process_events_until([] { return waiting_clip() == 2; }));
    EXPECT_EQ(get_osc_counts().accepted, 3u);   // the guarded second press was taken, and did nothing
}

TEST_F(remote_window_test, the_settings_group_saves_only_what_is_set) {
    open_remote_window();
    persist_app_settings(false);
    ASSERT_EQ(read_file_bytes(APP_SETTINGS_FILE_PATH), DEFAULT_SETTINGS_FILE);
    auto open_dialog = [this] {
        QDialog* dialog = ui::create_settings_dialog(window);
        dialog->show();
        return dialog;
    };
    auto save = [](QDialog* dialog) { dialog->findChild<QPushButton*>("button_settings_save")->click(); };

    // Saved as it opened: the file keeps its bytes.
    QDialog* dialog = open_dialog();
    save(dialog);
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(read_file_bytes(APP_SETTINGS_FILE_PATH), DEFAULT_SETTINGS_FILE);
    delete dialog;

    struct refused_row {
        const char* port;
        const char* allow;
    };
    for (const refused_row& r : {refused_row{"80000", ""}, refused_row{"port", ""}, refused_row{"-1", ""},
                                 refused_row{"9000", "192.168.1.0/24, studio-pc"}}) {
        SCOPED_TRACE(std::string(r.port) + " / " + r.allow);
        op.messages.clear();
        dialog = open_dialog();
        dialog->findChild<QLineEdit*>("entry_settings_osc_port")->setText(QString::fromUtf8(r.port));
        dialog->findChild<QLineEdit*>("entry_settings_osc_allow")->setText(QString::fromUtf8(r.allow));
        save(dialog);
        ASSERT_EQ(op.messages.size(), 1u);
        EXPECT_EQ(op.messages[0].kind, "warning");
        EXPECT_TRUE(dialog->isVisible());   // stays open for a correction
        EXPECT_EQ(read_file_bytes(APP_SETTINGS_FILE_PATH), DEFAULT_SETTINGS_FILE);
        delete dialog;
    }

    // Full-width digits as typed on a Japanese keyboard; this machine only.
    dialog = open_dialog();
    const int port = 20000 + ::getpid() % 30000;
    std::string wide;
    for (char c : std::to_string(port)) wide += "\xEF\xBC" + std::string(1, static_cast<char>('\x90' + (c - '0')));
    dialog->findChild<QLineEdit*>("entry_settings_osc_port")->setText(QString::fromStdString(wide));
    dialog->findChild<QLineEdit*>("entry_settings_osc_allow")->setText(" 127.0.0.1 , ::1");
    save(dialog);
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    delete dialog;
    EXPECT_EQ(app_settings.osc_port, port);
    EXPECT_EQ(get_osc_listening_port(), port);
    const std::string text = read_file_bytes(APP_SETTINGS_FILE_PATH);
    EXPECT_NE(text.find("\"osc_port\": " + std::to_string(port)), std::string::npos) << text;
    EXPECT_NE(text.find("\"127.0.0.1\""), std::string::npos) << text;
    EXPECT_EQ(text.find("midi"), std::string::npos) << text;

    // The dialog shows what the receiver took and dropped.
    receive_from_this_machine("/marivell/nothing");
    dialog = open_dialog();
    EXPECT_NE(dialog->findChild<QLabel*>("label_settings_osc_status")->text().toStdString().find("破棄 1"),
              std::string::npos);
    // Emptied again: the port closes and the file is the plain one again.
    dialog->findChild<QLineEdit*>("entry_settings_osc_port")->clear();
    dialog->findChild<QLineEdit*>("entry_settings_osc_allow")->clear();
    save(dialog);
    delete dialog;
    EXPECT_FALSE(get_osc_listening_port());
    EXPECT_EQ(read_file_bytes(APP_SETTINGS_FILE_PATH), DEFAULT_SETTINGS_FILE);
}

TEST_F(remote_window_test, the_midi_table_learns_into_the_dialog_and_saves_with_it) {
    open_remote_window();
    std::vector<midi_binding> map = {{"go", {midi_trigger_kind::note_on, 1, 60}}};
    QDialog* table = ui::create_midi_map_dialog(window, &map);
    table->show();
    EXPECT_EQ(table->findChild<QLabel*>("label_midi_trigger_go")->text().toStdString(), "ノート 60 (ch 1)");
    // No port open: nothing can be learned, and the table says how to get one.
    EXPECT_FALSE(table->findChild<QPushButton*>("button_midi_learn_next")->isEnabled());
    ASSERT_TRUE(table->findChild<QLabel*>("label_midi_map_closed"));
    // The learn itself, as a press from the port reaches it.
    learn_next_midi_trigger(nullptr);
    table->findChild<QPushButton*>("button_midi_clear_go")->click();
    EXPECT_TRUE(map.empty());
    EXPECT_EQ(table->findChild<QLabel*>("label_midi_trigger_go")->text().toStdString(), "-");
    table->findChild<QPushButton*>("button_midi_learn_next")->setEnabled(true);
    table->findChild<QPushButton*>("button_midi_learn_next")->click();
    EXPECT_TRUE(is_midi_learning());
    handle_midi_press({{midi_trigger_kind::control_change, 10, 64}, true});
    EXPECT_EQ(map, (std::vector<midi_binding>{{"next", {midi_trigger_kind::control_change, 10, 64}}}));
    EXPECT_EQ(table->findChild<QLabel*>("label_midi_trigger_next")->text().toStdString(), "CC 64 (ch 10)");
    // A learn still waiting when the table closes is dropped.
    table->findChild<QPushButton*>("button_midi_learn_go")->setEnabled(true);
    table->findChild<QPushButton*>("button_midi_learn_go")->click();
    table->close();
    EXPECT_FALSE(is_midi_learning());
    delete table;

    json payload = json::object();
    ui::remote_dialog_values values;
    values.midi_map = map;
    ASSERT_TRUE(ui::write_remote_dialog_values(values, payload));
    EXPECT_EQ(normalize_app_settings(payload).midi_map, map);
    EXPECT_FALSE(payload.contains("midi_input"));
    EXPECT_FALSE(payload.contains("osc_port"));
}

TEST(start_request, command_line) {
    struct row {
        std::vector<std::string> arguments;
        std::optional<std::string> file;
        bool new_instance;
    };
    const row rows[] = {
        {{"marivell"}, std::nullopt, false},
        {{"marivell", "show.mvprj"}, "/work/shows/show.mvprj", false},
        {{"marivell", "--dev", "../b.zip", "c.json"}, "/work/b.zip", false},   // the first file counts
        {{"marivell", "--new-instance"}, std::nullopt, true},
        {{"marivell", "/abs/x.mvprj", "--new-instance"}, "/abs/x.mvprj", true},
        {{"marivell", "--unknown", ""}, std::nullopt, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.arguments.size());
        const ui::start_request request = ui::read_start_request(r.arguments, "/work/shows");
        EXPECT_EQ(request.file, r.file);
        EXPECT_EQ(request.new_instance, r.new_instance);
    }
    // One socket per user and settings folder.
    const std::string a = ui::get_instance_socket_path("/opt/a/settings");
    EXPECT_NE(a, ui::get_instance_socket_path("/opt/b/settings"));
    EXPECT_EQ(a, ui::get_instance_socket_path("/opt/a/settings"));
    EXPECT_NE(a.find("marivell-" + std::to_string(::getuid()) + "-"), std::string::npos);
}

TEST_F(remote_window_test, a_second_start_hands_its_file_over) {
    open_remote_window();
    const std::string socket_path = folder.path() + "/instance.sock";
    // A socket left by a program that ended (bound, nobody listening) is taken over.
    {
        const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socket_path.c_str(), sizeof(address.sun_path) - 1);
        ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        ::close(stale);
    }
    // A program started with --new-instance beside a listening one does not listen.
    {
        QLocalServer first;
        ASSERT_TRUE(first.listen(QString::fromStdString(socket_path + ".first")));
        EXPECT_FALSE(ui::listen_for_later_starts(socket_path + ".first", ui::take_later_start));
    }
    ASSERT_TRUE(ui::listen_for_later_starts(socket_path, ui::take_later_start));

    auto hand_over = [&socket_path](std::optional<std::string> file) {
        bool taken = false;
        std::thread second([&] { taken = ui::hand_over_to_running_program(socket_path, file); });
        process_events_until([&] { return taken; }, std::chrono::seconds(10));
        second.join();
        return taken;
    };
    const std::string show = folder.write("handed.mvprj", R"({"name": "handed"})");
    ASSERT_TRUE(hand_over(show));
    ASSERT_TRUE(process_events_until([] { return project.name == "handed"; }));
    EXPECT_EQ(project_state.current_project_path, show);
    // Without a file: only to the front.
    ASSERT_TRUE(hand_over(std::nullopt));
    process_posted_events();
    EXPECT_EQ(project.name, "handed");
    // A file that is no project: the open error, as 開く shows it.
    ASSERT_TRUE(hand_over(folder.write("broken.mvprj", "{")));
    ASSERT_TRUE(process_events_until([this] { return !op.messages.empty(); }));
    EXPECT_EQ(op.messages[0].title, "読み込みエラー");

    // Nobody listening: the second start goes on by itself.
    ui::stop_listening_for_later_starts();
    EXPECT_FALSE(ui::hand_over_to_running_program(socket_path, show, 500));
}

}  // namespace
}  // namespace marivell::test
