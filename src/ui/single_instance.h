// One program at a time: a second start hands its file (if any) to the program already
// running, over a local socket of this user and this settings folder, and ends; the
// running program brings its window to the front and opens the file as 開く would.
//
// Thread contract: GUI thread only, except `hand_over_to_running_program`, which blocks and
// may run on any thread (the second start runs it before its window exists).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace marivell::ui {

// What the command line asks: a file to open (the first argument that is not an option,
// made absolute against `working_dir`) and "--new-instance".
struct start_request {
    std::optional<std::string> file;
    bool new_instance = false;
};
start_request read_start_request(const std::vector<std::string>& arguments, const std::string& working_dir);

// The socket of this user and `settings_dir`: in $XDG_RUNTIME_DIR (the user's own folder),
// else in the temporary folder with the user id in its name.
std::string get_instance_socket_path(const std::string& settings_dir);

// True when a running program took the request (it answers once it has it).
bool hand_over_to_running_program(const std::string& socket_path, const std::optional<std::string>& file,
                                  int timeout_ms = 3000);

// Listens for later starts; `on_request` gets each one's file (nothing: just come to the
// front). A socket left by a program that ended is replaced. False when it cannot listen
// (another program listens there: a start with --new-instance).
bool listen_for_later_starts(const std::string& socket_path, std::function<void(std::optional<std::string>)> on_request);
void stop_listening_for_later_starts();

// The running program's answer to a later start: the window to the front, then (once no
// dialog is open) the file opened with the questions of 開く.
void take_later_start(std::optional<std::string> file);

// After start-up: the command line's file, opened with the questions of 開く (after the
// recovery offer, which start-up asks first).
void open_start_file(const std::optional<std::string>& file);

}  // namespace marivell::ui
