#include "support/test_support.h"

#include "platform/child_process.h"
#include "platform/json_dialect.h"

#include <QThread>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <sstream>

namespace marivell::test {

temp_folder::temp_folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "marivell_test_XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!::mkdtemp(buffer.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buffer.data();
}

temp_folder::~temp_folder() {
    std::error_code error;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, error);
    std::filesystem::remove_all(path_, error);
}

std::string temp_folder::write(const std::string& name, const std::string& bytes) const {
    std::string target = file(name);
    std::filesystem::create_directories(std::filesystem::path(target).parent_path());
    std::ofstream out(target, std::ios::binary);
    out << bytes;
    return target;
}

std::string read_file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

bool process_events_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeout.count()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

void process_posted_events() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

std::string install_fake_tool(const std::string& folder, const std::string& name) {
    std::string target = folder + "/" + name;
    std::filesystem::copy_file(FAKE_TOOL_PATH, target, std::filesystem::copy_options::overwrite_existing);
    ::chmod(target.c_str(), 0755);
    return target;
}

std::vector<std::vector<std::string>> read_recorded_runs(const std::string& log_path) {
    std::vector<std::vector<std::string>> runs;
    std::ifstream in(log_path);
    std::string line;
    while (std::getline(in, line)) {
        auto parsed = parse_json_text(line);
        if (!parsed || !parsed->is_array()) continue;
        std::vector<std::string> args;
        for (const auto& arg : *parsed)
            if (arg.is_string()) args.push_back(arg.get<std::string>());
        runs.push_back(args);
    }
    return runs;
}

namespace {
template <typename T>
T take_front(std::vector<T>& answers, T fallback) {
    if (answers.empty()) return fallback;
    T value = answers.front();
    answers.erase(answers.begin());
    return value;
}
}  // namespace

void scripted_operator::show_info(const std::string& title, const std::string& text) {
    messages.push_back({"info", title, text});
}
void scripted_operator::show_warning(const std::string& title, const std::string& text) {
    messages.push_back({"warning", title, text});
}
bool scripted_operator::ask_yes_no(const std::string& title, const std::string& text) {
    messages.push_back({"yes_no", title, text});
    return take_front(yes_no_answers, false);
}
std::optional<std::string> scripted_operator::ask_string(const std::string&, const std::string&, const std::string&) {
    return take_front<std::optional<std::string>>(string_answers, std::nullopt);
}
std::optional<long long> scripted_operator::ask_integer(const std::string&, const std::string&, long long, long long,
                                                        long long) {
    return take_front<std::optional<long long>>(integer_answers, std::nullopt);
}
std::optional<double> scripted_operator::ask_real(const std::string&, const std::string&, double, double) {
    return take_front<std::optional<double>>(real_answers, std::nullopt);
}
std::vector<std::string> scripted_operator::choose_open_files(const std::string&, const std::vector<file_type_filter>&) {
    return take_front<std::vector<std::string>>(open_files_answers, {});
}
std::optional<std::string> scripted_operator::choose_open_file(const std::string&, const std::vector<file_type_filter>&) {
    return take_front<std::optional<std::string>>(path_answers, std::nullopt);
}
std::optional<std::string> scripted_operator::choose_save_file(const std::string&, const std::vector<file_type_filter>&,
                                                               const std::string&, const std::string&) {
    return take_front<std::optional<std::string>>(path_answers, std::nullopt);
}
std::optional<std::string> scripted_operator::choose_directory(const std::string&) {
    return take_front<std::optional<std::string>>(path_answers, std::nullopt);
}

bool real_ffmpeg_available() { return ::access("/usr/bin/ffmpeg", X_OK) == 0; }

bool generate_media(const std::vector<std::string>& ffmpeg_args, const std::string& output_path) {
    if (!real_ffmpeg_available()) return false;
    std::vector<std::string> argv = {"/usr/bin/ffmpeg", "-hide_banner", "-loglevel", "error", "-y"};
    argv.insert(argv.end(), ffmpeg_args.begin(), ffmpeg_args.end());
    argv.push_back(output_path);
    captured_run run = run_and_capture(argv, std::chrono::seconds(60));
    return run.started && run.exit_status == 0;
}

}  // namespace marivell::test
