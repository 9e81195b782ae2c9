/*
 * Lets a later start give its file to the program that is already running. The later start reads
 * its arguments, derives a socket path from the settings folder, writes one line there and waits
 * for the answer. The listening side parses that line, answers it, and passes the optional file to
 * a callback. The listening server sits in one file-wide pointer, so listening again first stops
 * the server before it. Files are opened through the event loop, which retries while a modal
 * dialog or popup is active.
 */
#include "ui/single_instance.h"

#include "project/project_file.h"
#include "shell/app_state.h"
#include "ui/window_widgets.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QMainWindow>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace marivell::ui {

namespace {

// The lines of the hand-over: "open <path>\n" or "front\n"; the running program answers
// "ok\n" once it has the request.
constexpr char OPEN_PREFIX[] = "open ";
constexpr char FRONT_LINE[] = "front";
constexpr qint64 REQUEST_LIMIT = 64 * 1024;

// Turns null by itself when the application object, the server's parent, deletes the server, so a
// later stop does not delete it twice.
QPointer<QLocalServer> instance_server;

// The socket must be this user's own: in a shared temporary folder another user could
// have put one there to be handed our files.
bool socket_is_ours(const std::string& socket_path) {
    struct stat info {};
    // lstat does not follow links, so a symbolic link fails the S_ISSOCK test even when it points
    // at a socket of this user.
    if (::lstat(socket_path.c_str(), &info) != 0) return false;
    return S_ISSOCK(info.st_mode) && info.st_uid == ::getuid();
}

// The outer optional tells whether the line is valid, the inner one whether it names a file.
// "front" gives a valid request without a file, "open /a/b" gives "/a/b", and "open " with nothing
// behind it is refused.
std::optional<std::optional<std::string>> parse_request_line(const QByteArray& line) {
    const std::string text = line.toStdString();
    if (text == FRONT_LINE) return std::optional<std::string>{};
    if (text.rfind(OPEN_PREFIX, 0) == 0 && text.size() > sizeof(OPEN_PREFIX) - 1)
        return std::optional<std::string>{text.substr(sizeof(OPEN_PREFIX) - 1)};
    return std::nullopt;
}

void serve_connection(QLocalSocket* socket, const std::function<void(std::optional<std::string>)>& on_request) {
    QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, on_request] {
        // Part of a line stays in the socket's buffer until more arrives; only a sender that
        // passes the limit without a newline is cut off.
        if (!socket->canReadLine()) {
            if (socket->bytesAvailable() > REQUEST_LIMIT) socket->abort();
            return;
        }
        QByteArray line = socket->readLine(REQUEST_LIMIT);
        if (line.endsWith('\n')) line.chop(1);
        auto request = parse_request_line(line);
        if (!request) {
            socket->abort();
            return;
        }
        // The answer goes out before the request is acted on, because the other start blocks until
        // it reads "ok".
        socket->write("ok\n");
        socket->flush();
        socket->disconnectFromServer();
        on_request(*request);
    });
    // A start that connects and says nothing does not keep its socket for ever.
    QTimer::singleShot(5000, socket, [socket] { socket->abort(); });
}

void bring_window_to_front() {
    QMainWindow* window = window_widgets.root;
    if (!window) return;
    // showNormal would also undo a maximized window, so it is kept for a minimized one.
    if (window->isMinimized()) window->showNormal();
    window->show();
    window->raise();
    window->activateWindow();
}

// The questions of 開く wait for a dialog that is open to be answered first.
void open_when_no_dialog(const std::string& file) {
    // Tested again on each retry, so a file still waiting is dropped once the program is closing.
    if (app_state.closing.load()) return;
    if (QApplication::activeModalWidget() || QApplication::activePopupWidget()) {
        QTimer::singleShot(200, [file] { open_when_no_dialog(file); });
        return;
    }
    open_project_from_outside(file);
}

}  // namespace

start_request read_start_request(const std::vector<std::string>& arguments, const std::string& working_dir) {
    start_request request;
    for (size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--new-instance") {
            request.new_instance = true;
            continue;
        }
        // Other options, empty arguments and whatever follows the first file are passed over.
        if (argument.empty() || argument.rfind("--", 0) == 0 || request.file) continue;
        std::filesystem::path path(argument);
        if (path.is_relative()) path = std::filesystem::path(working_dir) / path;
        // Works on the text alone, so the file need not exist: "../a" started in "/w/b" becomes
        // "/w/a".
        request.file = path.lexically_normal().string();
    }
    return request;
}

// The folder's text is hashed as given, so both starts must spell it alike to meet. Sixteen hex
// digits keep the name short, as the system limits the length of socket paths.
std::string get_instance_socket_path(const std::string& settings_dir) {
    const QByteArray digest =
        QCryptographicHash::hash(QByteArray::fromStdString(settings_dir), QCryptographicHash::Sha256).toHex().left(16);
    const std::string name = "marivell-" + std::to_string(::getuid()) + "-" + digest.toStdString() + ".sock";
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string folder = runtime && *runtime ? runtime : QDir::tempPath().toStdString();
    return (std::filesystem::path(folder) / name).string();
}

// The timeout holds for each wait, not for the whole call: with 3000, connecting, writing and
// reading can each take three seconds.
bool hand_over_to_running_program(const std::string& socket_path, const std::optional<std::string>& file,
                                  int timeout_ms) {
    if (!socket_is_ours(socket_path)) return false;
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(socket_path));
    if (!socket.waitForConnected(timeout_ms)) return false;
    const std::string line = file ? std::string(OPEN_PREFIX) + *file : std::string(FRONT_LINE);
    socket.write(QByteArray::fromStdString(line + "\n"));
    if (!socket.waitForBytesWritten(timeout_ms)) return false;
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(timeout_ms)) return false;
    }
    return socket.readLine(16).startsWith("ok");
}

bool listen_for_later_starts(const std::string& socket_path, std::function<void(std::optional<std::string>)> on_request) {
    stop_listening_for_later_starts();
    const QString name = QString::fromStdString(socket_path);
    // Qt puts a socket with access options in place by a rename, which would take the name
    // from a program that listens there: look first. A socket that nobody answers on is
    // what a program that ended left behind.
    struct stat info {};
    if (::lstat(socket_path.c_str(), &info) == 0) {
        QLocalSocket probe;
        probe.connectToServer(name);
        // The order matters: an answered probe means the name is in use, and an entry that is not
        // this user's socket is left alone. Only a dead socket of our own is removed.
        if (probe.waitForConnected(500) || !socket_is_ours(socket_path)) return false;
        QLocalServer::removeServer(name);
    }
    auto* server = new QLocalServer(QCoreApplication::instance());
    // Must be set before listen(), which creates the socket with these options.
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(name)) {
        delete server;
        return false;
    }
    QObject::connect(server, &QLocalServer::newConnection, server, [server, on_request] {
        while (QLocalSocket* socket = server->nextPendingConnection()) serve_connection(socket, on_request);
    });
    // Stored only after listen() succeeded, so a failed attempt leaves the pointer null.
    instance_server = server;
    return true;
}

void stop_listening_for_later_starts() {
    if (instance_server) {
        instance_server->close();
        delete instance_server.data();
    }
}

void take_later_start(std::optional<std::string> file) {
    bring_window_to_front();
    // Runs after the socket's handler has returned, with its own copy of the path.
    if (file) QTimer::singleShot(0, [file = *file] { open_when_no_dialog(file); });
}

void open_start_file(const std::optional<std::string>& file) {
    if (file) QTimer::singleShot(0, [file = *file] { open_when_no_dialog(file); });
}

}  // namespace marivell::ui
